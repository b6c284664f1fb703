// The settings whose values the library checks before it uses them. Each read* function reads
// its property once per call (the component that uses the value calls it when it starts) and
// returns the value to use. A value that is not used as given gets one WARN line under the tag of
// that component, in the form "<key>=<given> is out of range; using <used>", so a misconfigured
// device says what it runs with. A value that keeps a meaning of its own (a mode of 0, a maxkb
// or hookne of 0) is taken without a word.
//
// Threading: any thread; the property layer has its own lock, and the log takes none of ours.
// Not for event paths: every call reads the property table and may log.
#pragma once

#include <cstdint>

#include "jog/Jogger.h"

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

// True for the modes of the mode table (0, 1, 2, 8, 16, 17, 18, 24).
bool isKnownMode(uint32_t mode);

// "vendor.debug.camera.jog.mode" (default 1), returned as given, compared as unsigned: an
// unknown mode runs as mode 1 (the platform log) and is reported, but its bits still choose the
// level default.
uint32_t readMode();

// "vendor.debug.camera.jog.level" with the mode's default, held to DETAILS_ERROR (1) ..
// DETAILS_VERBOSE (6): a level above 6 lets nothing more through.
int32_t readDetailsLevel(int32_t defaultLevel);

// "vendor.debug.camera.jog.flushms" (default 1000), held to 1 .. kFlushMaxMs; 0 or less would
// make the flush thread spin and means the default.
int32_t readFlushMs();

// "vendor.debug.camera.jog.maxkb": 0 (the default) is one sixteenth of the RAM; the result is at
// least kPassiveMinKb, and a given value is held to a quarter of the RAM when the RAM is known.
int32_t readPassiveMaxKb();

// "vendor.debug.camera.jog.contmaxmb" (default 128): the MiB of buffers the continuous sink may
// hold, 0 for no bound. A negative value means the default; a value is held to at least
// kContMaxMinMb and at most a quarter of the RAM.
int32_t readContinuousMaxMb();

// "vendor.debug.camera.jog.hookne" (default 2): below 1 no crash hook is installed, 1 a limited
// dump, 2 or more a full one. A negative value is reported and read as 0.
int32_t readHookMode();

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
