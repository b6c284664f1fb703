#include "JogSettings.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "JogGuardLog.h"
#include "file/FileJogConstants.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr const char* kJogTag = "Jog";

constexpr const char* kPropMode = "vendor.debug.camera.jog.mode";
constexpr const char* kPropFolder = "vendor.debug.camera.jog.folder";
constexpr const char* kPropPlatformLogLevel = "persist.vendor.zel.camera.log_level";
constexpr const char* kPropMasks[] = {
    "vendor.debug.camera.jog.filter",
    "vendor.debug.camera.jog.func",
    "vendor.debug.camera.jog.func2",
    "vendor.debug.camera.jog.details",
};
static_assert(sizeof(kPropMasks) / sizeof(kPropMasks[0]) ==
                  static_cast<size_t>(MaskSetting::Details) + 1,
              "one key per mask setting");

constexpr int32_t kDefaultMode = 1;
constexpr size_t kPropertyValueChars = PROPERTY_VALUE_MAX - 1;
// Bytes of RAM per KiB of history: the default keeps one sixteenth of the RAM, and no setting
// may keep more than a quarter of it.
constexpr uint64_t kDefaultRamShare = 16 * 1024;
constexpr uint64_t kMaxRamShare = 4 * 1024;

// What a value outside a setting's range becomes.
enum class Outside : uint8_t {
  Clamp,    // the nearer bound
  Default,  // the setting's default
  Kept,     // used as given, but hardly what was meant: reported with whyBelow
};

// What 0 means when it is outside the range, without a word.
enum class Zero : uint8_t {
  Ranged,   // 0 is a value like any other
  Default,  // the default
  Kept,     // a meaning of its own: used as given
};

// One integer setting: its key, the tag of its warning, its default and the values used as
// given; min and max may be narrowed at the read (a share of the RAM).
struct IntSetting {
  const char* key;
  const char* tag;
  int32_t defaultValue;
  int32_t min;
  int32_t max;
  Outside negative;  // below min and below 0
  Outside below;     // below min, 0 or above
  Outside above;     // above max
  Zero zero;
  const char* whyBelow;             // the warning's reason for 0 <= value < min; null: out of range
  const char* (*meaning)(int32_t);  // said after the value used; null: nothing
};

const char* hookMeaning(int32_t used) {
  return used == kHookNone ? " (no crash hook)" : used == kHookFull ? " (a full dump)" : "";
}
const char* megabytes(int32_t used) { return used == 0 ? "" : " MB"; }
const char* trackerOn(int32_t) { return " (the tracker on)"; }
const char* realTimeClock(int32_t) { return " (the real-time clock)"; }

enum SettingId {
  kLevel,
  kRuntimeDiag,
  kMonoClock,
  kFlushMs,
  kContMaxMb,
  kContReserveMb,
  kMaxKb,
  kHookMode,
  kGuardReset,
  kFuncAbortMs,
  kReqAbortMs,
  kReqWarnMs,
  kIntervalMs,
  kSettingCount,
};

constexpr Outside C = Outside::Clamp;
constexpr Outside D = Outside::Default;
constexpr Outside K = Outside::Kept;

// The bounds of every integer setting, in SettingId order. Level's default is the mode's and
// maxkb's a share of the RAM: both are given at the read.
const IntSetting kIntSettings[] = {
    {"vendor.debug.camera.jog.level", kJogTag, 0, DETAILS_ERROR, DETAILS_VERBOSE, C, C, C,
     Zero::Ranged, nullptr, nullptr},
    {"vendor.debug.camera.jog.rtdiag", kJogTag, 1, 0, 1, D, D, D, Zero::Ranged, nullptr, trackerOn},
    {"vendor.debug.camera.jog.monoclock", File::kTag, 0, 0, 1, D, D, D, Zero::Ranged, nullptr,
     realTimeClock},
    {"vendor.debug.camera.jog.flushms", File::kTag, kFlushDefaultMs, INT32_MIN, kFlushMaxMs, C, C,
     C, Zero::Ranged, nullptr, nullptr},
    {"vendor.debug.camera.jog.contmaxmb", File::kTag, kContMaxDefaultMb, kContMaxMinMb, INT32_MAX,
     D, C, C, Zero::Kept, nullptr, megabytes},
    {"vendor.debug.camera.jog.contreservemb", File::kTag, kContReserveDefaultMb, kContReserveMinMb,
     INT32_MAX, D, C, C, Zero::Default, nullptr, megabytes},
    {"vendor.debug.camera.jog.maxkb", File::kTag, 0, kPassiveMinKb, INT32_MAX, C, C, C,
     Zero::Default, nullptr, nullptr},
    {"vendor.debug.camera.jog.hookne", File::kTag, kHookFull, kHookNone, kHookFull, C, C, C,
     Zero::Ranged, nullptr, hookMeaning},
    {"vendor.debug.camera.jog.guardreset", kGuardTag, kGuardResetDefault, INT32_MIN, INT32_MAX, C,
     C, C, Zero::Ranged, nullptr, nullptr},
    // A guard without times of its own is overdue at the larger of its warning and abort times.
    {"persist.vendor.debug.camera.jog.apiabortms", kGuardTag, kFuncAbortDefaultMs,
     kFuncWarnDefaultMs, INT32_MAX, D, K, C, Zero::Default,
     "is below the 1000 ms warning time: a function guard without times of its own is stopped at "
     "1000 ms, unwarned",
     nullptr},
    {"persist.vendor.debug.camera.jog.reqabortms", kGuardTag, kReqAbortDefaultMs, 1, INT32_MAX, D,
     C, C, Zero::Default, nullptr, nullptr},
    {"vendor.debug.camera.jog.rwarnms", kGuardTag, kReqWarnDefaultMs, 1, INT32_MAX, D, K, C,
     Zero::Ranged, "reports every watched request as too long at the first pass", nullptr},
    {"vendor.debug.camera.jog.intms", kGuardTag, kIntervalDefaultMs, kIntervalMinMs, kIntervalMaxMs,
     C, C, C, Zero::Ranged, nullptr, nullptr},
};
static_assert(sizeof(kIntSettings) / sizeof(kIntSettings[0]) == kSettingCount,
              "one row per integer setting, in SettingId order");
static_assert(kFuncWarnDefaultMs == 1000, "the apiabortms warning names the warning time");

// The rule for given outside min .. max (min <= max); null when given is in range or is a 0
// of a meaning of its own.
const Outside* ruleFor(const IntSetting& s, int32_t given, int32_t min, int32_t max) {
  if (given >= min && given <= max) return nullptr;
  if (given == 0 && s.zero != Zero::Ranged) return nullptr;
  if (given > max) return &s.above;
  return given < 0 ? &s.negative : &s.below;
}

// Reads setting id with its bounds narrowed to min .. max; warns when the value is not used as
// given, or is used but hardly what was meant.
int32_t readInt(SettingId id, int32_t defaultValue, int32_t min, int32_t max) {
  const IntSetting& s = kIntSettings[id];
  max = std::max(min, max);
  const int32_t given = Properties::property_get_int32(s.key, defaultValue);
  if (given == 0 && s.zero == Zero::Default) return defaultValue;
  const Outside* rule = ruleFor(s, given, min, max);
  if (rule == nullptr) return given;
  int32_t used = given;
  if (*rule == Outside::Clamp) used = std::clamp(given, min, max);
  if (*rule == Outside::Default) used = std::clamp(defaultValue, min, max);
  const bool belowReason = given >= 0 && given < min && s.whyBelow != nullptr;
  __android_log_print(ANDROID_LOG_WARN, s.tag, "%s=%d %s; using %d%s", s.key, given,
                      belowReason ? s.whyBelow : "is out of range", used,
                      s.meaning != nullptr ? s.meaning(used) : "");
  return used;
}

int32_t readInt(SettingId id) {
  const IntSetting& s = kIntSettings[id];
  return readInt(id, s.defaultValue, s.min, s.max);
}

// The RAM divided by share, in KiB that fit 32 bits; 0 when the RAM cannot be read.
int32_t ramKb(uint64_t share) {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  // Widened first, so that a 32-bit totalram cannot overflow in the product. With 8 GiB and a
  // share of 4096 the result is 2097152 KiB, a quarter of the RAM.
  const uint64_t kb = static_cast<uint64_t>(info.totalram) * info.mem_unit / share;
  return static_cast<int32_t>(std::min<uint64_t>(kb, INT32_MAX));
}

// At most a quarter of the RAM, when the RAM is known.
int32_t ramCap(int32_t capOrZero) { return capOrZero > 0 ? capOrZero : INT32_MAX; }

// Copies text bounded by size, the last byte of the buffer always NUL.
void copyBounded(char* buffer, size_t size, const char* text) {
  strncpy(buffer, text, size);
  buffer[size - 1] = '\0';
}

}  // namespace

bool isKnownMode(uint32_t mode) {
  switch (mode) {
    case kModeNone:
    case kModePlatform:
    case kModeFile:
    case kModePassive:
    case kModeTrace:
    case kModeTracePlatform:
    case kModeTraceFile:
    case kModeTracePassive:
      return true;
    default:
      return false;
  }
}

uint32_t readMode() {
  const int32_t given = Properties::property_get_int32(kPropMode, kDefaultMode);
  const uint32_t mode = static_cast<uint32_t>(given);
  if (!isKnownMode(mode)) {
    __android_log_print(ANDROID_LOG_WARN, kJogTag,
                        "%s=%d is not one of 0 1 2 8 16 17 18 24; using %u (the platform log)",
                        kPropMode, given, kModePlatform);
  }
  return mode;
}

uint32_t readMask(MaskSetting which, uint32_t defaultValue) {
  return static_cast<uint32_t>(
      Properties::property_get_int64(kPropMasks[static_cast<size_t>(which)], defaultValue));
}

int32_t readDetailsLevel(int32_t defaultLevel) {
  const IntSetting& s = kIntSettings[kLevel];
  return readInt(kLevel, defaultLevel, s.min, s.max);
}

bool readRuntimeDiag() { return readInt(kRuntimeDiag) != 0; }

int32_t readPlatformLogLevel() {
  return Properties::property_get_int32(kPropPlatformLogLevel, kPlatformLogLevelUnset);
}

void readLogFolder(char (&folder)[PROPERTY_VALUE_MAX], bool report) {
  property_get(kPropFolder, folder, kDefaultLogFolder);
  // (A device never holds a longer value; a host properties file can.)
  const size_t length = Host::propertyValueLength(kPropFolder);
  // Said once for a value, however many readers (the flush thread, the crash hook, each retry)
  // look it up: the length tells a changed value well enough.
  static std::atomic<size_t> sReportedLength{0};
  if (length <= kPropertyValueChars) {
    sReportedLength.store(0, std::memory_order_relaxed);
    return;
  }
  if (report && sReportedLength.exchange(length, std::memory_order_relaxed) != length) {
    __android_log_print(ANDROID_LOG_WARN, kJogTag,
                        "%s=\"%s...\" (%zu characters) is longer than %zu characters; using the "
                        "default %s",
                        kPropFolder, folder, length, kPropertyValueChars, kDefaultLogFolder);
  }
  copyBounded(folder, sizeof(folder), kDefaultLogFolder);
}

bool readMonoClock() { return readInt(kMonoClock) == 1; }

int32_t readFlushMs() { return readInt(kFlushMs); }

int32_t readPassiveMaxKb() {
  const IntSetting& s = kIntSettings[kMaxKb];
  const int32_t shareKb = std::max(ramKb(kDefaultRamShare), kPassiveMinKb);
  return readInt(kMaxKb, shareKb, s.min, ramCap(ramKb(kMaxRamShare)));
}

int32_t readContinuousMaxMb() {
  const IntSetting& s = kIntSettings[kContMaxMb];
  return readInt(kContMaxMb, s.defaultValue, s.min, ramCap(ramKb(kMaxRamShare) / 1024));
}

int32_t readContinuousReserveMb(int32_t boundMb) {
  const IntSetting& s = kIntSettings[kContReserveMb];
  const int32_t most = boundMb > 0 ? boundMb / 2 : ramCap(ramKb(kMaxRamShare) / 1024);
  return readInt(kContReserveMb, s.defaultValue, s.min, most);
}

int32_t readHookMode() { return readInt(kHookMode); }

int32_t readGuardReset() { return readInt(kGuardReset); }

int32_t readFuncAbortMs() { return readInt(kFuncAbortMs); }

int32_t readReqAbortMs() { return readInt(kReqAbortMs); }

int32_t readReqWarnMs() { return readInt(kReqWarnMs); }

int32_t readPatrolIntervalMs() { return readInt(kIntervalMs); }

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
