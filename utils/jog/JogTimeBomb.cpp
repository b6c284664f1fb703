// Time bombs: construction, registration with the monitor, extension and the final lines.
#include "jog/JogTimeBomb.h"

#include <algorithm>
#include <cstdint>

#include "JogClock.h"
#include "JogGuardLog.h"
#include "JogGuardMonitor.h"
#include "JogGuardPatrolInterval.h"
#include "jog/JogTable.h"

namespace Optik {
namespace Utils {
namespace Jog {

JogTimeBomb::JogTimeBomb(Type bombType, unsigned int module, const char* key, int warn, int timeout,
                         int limit)
    : magic(0), moduleId(module), limitMs(limit), warnMs(warn), timeoutMs(timeout), type(bombType) {
  clock_gettime(CLOCK_MONOTONIC, &startTime);
  dispatchKey[0] = '\0';
  if (key != nullptr) {
    std::strncat(dispatchKey, key, kDispatchKeyMax);
  }
  // Last: the patrol treats any other value as a bomb that is not (or no longer) valid.
  magic = kMagicAlive;
}

JogTimeBomb::~JogTimeBomb() {
  if (timeoutMs.load(std::memory_order_relaxed) >= 1) {
    JogGuardMonitor::sSingleton.unregisterTimeBomb(this);
  }
  magic = kMagicDead;
}

void JogTimeBomb::registerToGuard(std::shared_ptr<JogTimeBomb> bomb) {
  if (bomb && bomb->timeoutMs.load(std::memory_order_relaxed) >= 1) {
    JogGuardMonitor::sSingleton.registerTimeBomb(bomb);
  }
}

int JogTimeBomb::getElapsedMs() const { return elapsedMs(startTime, monotonicNow()); }

namespace {

// current + extension capped at limit, summed in 64 bits: a time near the int range (a bomb
// created as "practically never") must not wrap around to a short or negative one.
int32_t extended(int32_t current, int extension, int32_t limit) {
  const int64_t sum = static_cast<int64_t>(current) + extension;
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(sum, limit), INT32_MIN));
}

}  // namespace

void JogTimeBomb::extendTime(int warnExtendMs, int timeoutExtendMs) {
  const int32_t limit = (limitMs >= 1 && limitMs <= kMaxLimitMs) ? limitMs : kMaxLimitMs;
  // Single aligned stores: the patrol sees the old or the new value on its next pass.
  warnMs.store(extended(warnMs.load(std::memory_order_relaxed), warnExtendMs, limit),
               std::memory_order_relaxed);
  // However large a shortening, the timeout stays one patrol pass ahead of the bomb's age: a
  // timeout already past would stop the process at the next pass, with no time to end the work.
  const int64_t floor =
      std::min<int64_t>(static_cast<int64_t>(getElapsedMs()) + patrolIntervalMs(), INT32_MAX);
  const int32_t timeout =
      extended(timeoutMs.load(std::memory_order_relaxed), timeoutExtendMs, limit);
  timeoutMs.store(static_cast<int32_t>(std::max<int64_t>(timeout, floor)),
                  std::memory_order_relaxed);
}

JogTimeBombSerial::~JogTimeBombSerial() {
  const int elapsed = getElapsedMs();
  const int warn = warnMs.load(std::memory_order_relaxed);
  if (elapsed >= warn) {
    JOG_GUARD_LOG(DETAILS_WARNING, "~JogTimeBombSerial",
                  "TimeBomb %u of M[%s:%x] executed %d ms(>%d) finally, dispatch key = %s", serial,
                  moduleNameOrUnknown(moduleId), moduleId, elapsed, warn, dispatchKey);
  }
}

JogTimeBombVerbose::~JogTimeBombVerbose() {
  const int elapsed = getElapsedMs();
  const int warn = warnMs.load(std::memory_order_relaxed);
  if (elapsed >= warn) {
    JOG_GUARD_LOG(DETAILS_WARNING, "~JogTimeBombVerbose",
                  "TimeBomb [%s] of M[%s:%x] executed %d ms(>%d) finally, dispatch key = %s", tag,
                  moduleNameOrUnknown(moduleId), moduleId, elapsed, warn, dispatchKey);
  }
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
