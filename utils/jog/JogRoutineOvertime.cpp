// Routine overtime: the overrun report of a timed scope, under the caller's module and tag.
#include "jog/JogRoutineOvertime.h"

#include <cstdio>

#include "JogClock.h"
#include "jog/Jogger.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {
constexpr size_t kLineSize = 1024;
}

JogRoutineOvertime::JogRoutineOvertime(const please_use_CAM_JOG_TAG_OVERTIME&& /*tagType*/,
                                       unsigned int module, const char* callerTag,
                                       const char* routineName, int threshold,
                                       unsigned int callerFlags, long keyValue)
    : tag(callerTag),
      name(routineName),
      key(keyValue),
      moduleId(module),
      thresholdMs(threshold),
      flags(callerFlags & ~kTextForm) {
  clock_gettime(CLOCK_MONOTONIC, &startTime);
}

JogRoutineOvertime::JogRoutineOvertime(const please_use_CAM_JOG_TAG_OVERTIMEF&& /*tagType*/,
                                       unsigned int module, const char* callerTag,
                                       const char* routineName, const char* textValue,
                                       int threshold, unsigned int callerFlags)
    : tag(callerTag),
      name(routineName),
      text(textValue),
      moduleId(module),
      thresholdMs(threshold),
      flags(callerFlags | kTextForm) {
  clock_gettime(CLOCK_MONOTONIC, &startTime);
}

namespace {

// The log copy is formatted by the log itself, so it is whole (up to what the log keeps of an
// entry); the sink's copy is bounded by its 1024-byte buffer. A null tag goes to the log as
// given, which prints its default tag; the sink takes an empty one.
template <typename... Args>
void reportOverrun(const JogRoutineOvertime& routine, const char* format, Args... args) {
  const uint32_t mode = Jogger::sMode.load(std::memory_order_relaxed);
  if ((mode & kModePlatform) != 0) {
    __android_log_print(ANDROID_LOG_WARN, routine.tag, format, args...);
  }
  if ((mode & (kModeFile | kModePassive)) != 0) {
    char line[kLineSize] = {};  // a failed format leaves an empty line, never stale stack bytes
    const int length = snprintf(line, sizeof(line), format, args...);
    line[sizeof(line) - 1] = '\0';
    if (length >= 0) {
      Jogger::active()->onLogDetails(routine.moduleId, routine.tag != nullptr ? routine.tag : "",
                                     DETAILS_WARNING, line, static_cast<size_t>(length));
    }
  }
}

}  // namespace

JogRoutineOvertime::~JogRoutineOvertime() {
  const int elapsed = elapsedMs(startTime, monotonicNow());
  if (elapsed <= thresholdMs || Jogger::sDetailsLevel.load(std::memory_order_relaxed) < 2) {
    return;
  }
  if ((flags & kTextForm) != 0) {
    reportOverrun(*this, "[%s] executed %d ms(>%d) TOO LONG: %s", name, elapsed, thresholdMs, text);
  } else if (key == kNoKey) {
    reportOverrun(*this, "[%s] executed %d ms(>%d) TOO LONG", name, elapsed, thresholdMs);
  } else {
    reportOverrun(*this, "[%s] key = %ld(0x%lx) executed %d ms(>%d) TOO LONG", name, key,
                  static_cast<unsigned long>(key), elapsed, thresholdMs);
  }
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
