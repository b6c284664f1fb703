// The library's one monotonic clock and the one way it turns two readings into an age.
#pragma once

#include <time.h>

#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

// Records that keep a start time on an event path read the clock straight into their field
// instead: the copy of a returned value through the stack is a 16-byte load of two 8-byte
// stores that the processor cannot forward, about 3 ns on every guard pair.
inline timespec monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// Age in ms of start at now: whole seconds times 1000 plus the nanoseconds difference divided
// by one million, truncated toward zero. Computed in 64 bits whatever the width of time_t and
// then narrowed, so a very old reading wraps instead of overflowing; every age the library
// prints is a 32-bit value.
inline int32_t elapsedMs(const timespec& start, const timespec& now) {
  const int64_t ms =
      (static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(start.tv_sec)) * 1000 +
      (static_cast<int64_t>(now.tv_nsec) - static_cast<int64_t>(start.tv_nsec)) / 1000000;
  return static_cast<int32_t>(ms);
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
