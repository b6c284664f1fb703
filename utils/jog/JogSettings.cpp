/*
 * Turns the library's tuning properties into values ready for use. The numeric readers share one
 * path: fetch the property with its default, bound it, then pass both the given and the bounded
 * value to used(), which logs only when they differ. The mode is the exception: it is checked and
 * reported, but goes back as given. The two memory limits also depend on the RAM size, which ramKb
 * asks for again on each call. No state is kept here between calls, so the readers can run in any
 * order.
 */
#include "JogSettings.h"

#include <sys/sysinfo.h>

#include <algorithm>

#include "file/FileJogConstants.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr const char* kJogTag = "Jog";

constexpr const char* kPropMode = "vendor.debug.camera.jog.mode";
constexpr const char* kPropLevel = "vendor.debug.camera.jog.level";
constexpr const char* kPropFlushMs = "vendor.debug.camera.jog.flushms";
constexpr const char* kPropMaxKb = "vendor.debug.camera.jog.maxkb";
constexpr const char* kPropHookMode = "vendor.debug.camera.jog.hookne";
constexpr const char* kPropContMaxMb = "vendor.debug.camera.jog.contmaxmb";

constexpr int32_t kDefaultMode = 1;
constexpr int32_t kDefaultHookMode = 2;
constexpr int32_t kNoHook = 0;
// Bytes of RAM per KiB of history: the default keeps one sixteenth of the RAM, and no setting
// may keep more than a quarter of it.
constexpr uint64_t kDefaultRamShare = 16 * 1024;
constexpr uint64_t kMaxRamShare = 4 * 1024;

// Reports a value not used as given; returns the one used.
int32_t used(const char* tag, const char* key, int32_t given, int32_t value,
             const char* meaning = "") {
  if (value != given) {
    __android_log_print(ANDROID_LOG_WARN, tag, "%s=%d is out of range; using %d%s", key, given,
                        value, meaning);
  }
  return value;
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

int32_t readDetailsLevel(int32_t defaultLevel) {
  const int32_t given = Properties::property_get_int32(kPropLevel, defaultLevel);
  return used(kJogTag, kPropLevel, given,
              std::clamp<int32_t>(given, DETAILS_ERROR, DETAILS_VERBOSE));
}

int32_t readFlushMs() {
  const int32_t given = Properties::property_get_int32(kPropFlushMs, kFlushDefaultMs);
  // The two ends differ: 0 falls back to 1000, while 90000 is cut to 60000.
  return used(File::kTag, kPropFlushMs, given,
              given > 0 ? std::min(given, kFlushMaxMs) : kFlushDefaultMs);
}

int32_t readPassiveMaxKb() {
  const int32_t given = Properties::property_get_int32(kPropMaxKb, 0);
  // A 0 skips used() because it is a request, not a bad value. If the RAM cannot be read, ramKb
  // gives 0 and the minimum takes over.
  if (given == 0) return std::max(ramKb(kDefaultRamShare), kPassiveMinKb);
  int32_t value = given;
  const int32_t capKb = ramKb(kMaxRamShare);
  if (capKb > 0) value = std::min(value, capKb);
  // The minimum comes last and so wins over the RAM cap; a negative value also ends at 2048.
  return used(File::kTag, kPropMaxKb, given, std::max(value, kPassiveMinKb));
}

int32_t readContinuousMaxMb() {
  const int32_t given = Properties::property_get_int32(kPropContMaxMb, kContMaxDefaultMb);
  if (given == 0) return 0;
  int32_t value = given < 0 ? kContMaxDefaultMb : std::max(given, kContMaxMinMb);
  const int32_t capMb = ramKb(kMaxRamShare) / 1024;
  // The cap is itself raised to the minimum, so a small RAM cannot push the result below 8. With 8
  // GiB the cap is 2048: 4000 becomes 2048, and 4 has already become 8.
  if (capMb > 0) value = std::min(value, std::max(capMb, kContMaxMinMb));
  return used(File::kTag, kPropContMaxMb, given, value, value == 0 ? "" : " MB");
}

int32_t readHookMode() {
  const int32_t given = Properties::property_get_int32(kPropHookMode, kDefaultHookMode);
  return used(File::kTag, kPropHookMode, given, std::max(given, kNoHook), " (no crash hook)");
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
