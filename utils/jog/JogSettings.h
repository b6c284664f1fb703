// Every system property the library reads, each through the one reader below. A reader reads its
// property once per call (the component that uses the value calls it when it starts) and returns
// the value to use. The integer settings share one table of bounds (JogSettings.cpp): a value that
// is not used as given, or that is used but does something the setter hardly meant, gets one WARN
// line under the tag of the component that reads it, in the form
// "<key>=<given> <why>; using <used>[ <meaning>]", so a misconfigured device says what it runs
// with. A value that keeps a meaning of its own (a mode of 0, a maxkb or hookne of 0, a flushms
// of 0 or less) is taken without a word.
//
// Threading: any thread; the property layer has its own lock, and the log takes none of ours.
// Not for event paths: every call reads the property table and may log.
#pragma once

#include <cstdint>

#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

namespace Optik {
namespace Utils {
namespace Jog {

// The modes beside the single bits of Jogger.h that the initializer knows.
constexpr uint32_t kModeNone = 0;                                    // errors only, no events
constexpr uint32_t kModeTracePlatform = kModeTrace | kModePlatform;  // 17
constexpr uint32_t kModeTraceFile = kModeTrace | kModeFile;          // 18
constexpr uint32_t kModeTracePassive = kModeTrace | kModePassive;    // 24

// The passive history's bounds in KiB; 0 asks for a share of the RAM.
constexpr int32_t kPassiveMinKb = 2048;
// The continuous sink's flush interval; a longer one would hold records in memory for minutes.
constexpr int32_t kFlushDefaultMs = 1000;
constexpr int32_t kFlushMaxMs = 60000;

// The continuous sink's memory bound in MiB: room for every lane's current buffer and a few
// queued at least, so that an idle flush thread does not make it drop events.
constexpr int32_t kContMaxDefaultMb = 128;
constexpr int32_t kContMaxMinMb = 8;
// Spare buffers, in MiB, the continuous sink keeps mapped ahead: producers never map, so a burst
// that fills buffers faster than the flush thread maps new ones is kept whole up to this much.
// At most half the bound, so that the lanes' own buffers always fit beside it.
constexpr int32_t kContReserveDefaultMb = 4;
constexpr int32_t kContReserveMinMb = 1;

// Crash-hook modes: none, a limited dump, everything in memory.
constexpr int32_t kHookNone = 0;
constexpr int32_t kHookFull = 2;

// The watchdog's thresholds. A function guard warns after its own time or kFuncWarnDefaultMs;
// the function abort default may not be below that warning time, or a guard without times of
// its own would be stopped without a warning first.
constexpr int32_t kFuncWarnDefaultMs = 1000;
constexpr int32_t kFuncAbortDefaultMs = 4500;
constexpr int32_t kReqAbortDefaultMs = 30000;
constexpr int32_t kReqWarnDefaultMs = 10000;
constexpr int32_t kIntervalDefaultMs = 1000;
constexpr int32_t kIntervalMinMs = 5;
constexpr int32_t kIntervalMaxMs = 10000;  // longer would all but switch the watchdog off
constexpr int32_t kGuardResetDefault = 7;

// The log folder when none is configured.
constexpr const char* kDefaultLogFolder = "/sdcard/cam_jog";

// True for the modes of the mode table (0, 1, 2, 8, 16, 17, 18, 24).
bool isKnownMode(uint32_t mode);

// "vendor.debug.camera.jog.mode" (default 1), returned as given, compared as unsigned: an
// unknown mode runs as mode 1 (the platform log) and is reported, but its bits still choose the
// level default.
uint32_t readMode();

// The mask properties, read with 64 bits so that values up to 0xFFFFFFFF are accepted; the low
// 32 bits are returned as given (the initializer applies the short form and the copy rule).
enum class MaskSetting { Filter, Func, Func2, Details };
uint32_t readMask(MaskSetting which, uint32_t defaultValue);

// "vendor.debug.camera.jog.level" with the mode's default, held to DETAILS_ERROR (1) ..
// DETAILS_VERBOSE (6): a level above 6 lets nothing more through.
int32_t readDetailsLevel(int32_t defaultLevel);

// "vendor.debug.camera.jog.rtdiag" (default 1): whether the active-request tracker runs. Any
// value but 0 switches it on; one other than 1 is reported.
bool readRuntimeDiag();

// "persist.vendor.zel.camera.log_level" as given, kPlatformLogLevelUnset when unset: the
// platform's own level, which the library maps to its default details level.
constexpr int32_t kPlatformLogLevelUnset = -1;
int32_t readPlatformLogLevel();

// "vendor.debug.camera.jog.folder" (default kDefaultLogFolder) into folder. The property service
// cuts a value at its limit, and a cut path names a folder nobody asked for: a longer value is
// refused and the default given instead, with a warning when report is set (the folder choice
// reports; a check that only asks where the choice would go does not repeat it).
void readLogFolder(char (&folder)[PROPERTY_VALUE_MAX], bool report);

// "vendor.debug.camera.jog.monoclock" (default 0): true when record time stamps come from the
// monotonic clock (the value 1); any other value but 0 is reported and means the real-time clock.
bool readMonoClock();

// "vendor.debug.camera.jog.flushms" (default 1000): the continuous sink's flush interval, held to
// at most kFlushMaxMs. 0 or less means "write as soon as possible" and is returned as given.
int32_t readFlushMs();

// "vendor.debug.camera.jog.maxkb": 0 (the default) is one sixteenth of the RAM; the result is at
// least kPassiveMinKb, and a given value is held to a quarter of the RAM when the RAM is known.
int32_t readPassiveMaxKb();

// "vendor.debug.camera.jog.contmaxmb" (default 128): the MiB of buffers the continuous sink may
// hold, 0 for no bound. A negative value means the default; a value is held to at least
// kContMaxMinMb and at most a quarter of the RAM.
int32_t readContinuousMaxMb();

// "vendor.debug.camera.jog.contreservemb" (default 4): the MiB of spare buffers the continuous
// sink keeps mapped ahead of its producers. 0 or a negative value means the default; a value is
// held to at least kContReserveMinMb and at most half of boundMb (a quarter of the RAM when
// boundMb is 0, no bound).
int32_t readContinuousReserveMb(int32_t boundMb);

// "vendor.debug.camera.jog.hookne" (default 2): kHookNone (0) installs no crash hook, 1 a
// limited dump, kHookFull everything in memory. A value outside 0..2 is reported and held to it.
int32_t readHookMode();

// The watchdog's settings, read once at the patrol's start.
// "vendor.debug.camera.jog.guardreset" (default 7): the reset flags, as given.
int32_t readGuardReset();
// "persist.vendor.debug.camera.jog.apiabortms": 0 (the default) or a negative value gives
// kFuncAbortDefaultMs; a value is held to at least kFuncWarnDefaultMs.
int32_t readFuncAbortMs();
// "persist.vendor.debug.camera.jog.reqabortms": 0 (the default) or a negative value gives
// kReqAbortDefaultMs.
int32_t readReqAbortMs();
// "vendor.debug.camera.jog.rwarnms" (default 10000): a negative value gives the default; 0 is
// used as given (every watched request is reported at the first pass) and reported.
int32_t readReqWarnMs();
// "vendor.debug.camera.jog.intms" (default 1000), held to kIntervalMinMs .. kIntervalMaxMs.
int32_t readPatrolIntervalMs();

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
