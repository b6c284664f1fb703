#include "file/TickClock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstddef>
#include <mutex>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace TickClock {

namespace {

constexpr size_t kPoints = 4096;                    // about an hour of points, one a second
constexpr int64_t kPointEveryNs = 1000000000;       // a point a second
constexpr int64_t kStepNs = 1000000;                // a real-time change this large is a step
constexpr int64_t kFirstBaselineNs = 1000000;       // between the first two points
constexpr int kSampleTries = 3;                     // the closest pair of clock reads is kept
constexpr uint32_t kInvariantCounterBit = 1u << 8;  // CPUID 0x80000007, EDX
[[maybe_unused]] constexpr uint64_t kFineCounterHz = 1000000000;

// Written by calibrate under sWriteLock, read by anyone: each field a relaxed atomic, the count
// published with release after the point's fields.
struct Point {
  std::atomic<uint64_t> ticks{0};
  std::atomic<int64_t> monoNs{0};
  std::atomic<int64_t> realMinusMonoNs{0};
};
Point sPoints[kPoints];
std::atomic<uint64_t> sCount{0};
std::atomic<uint64_t> sTicksPerSecond{1000000000};
std::mutex sWriteLock;

bool invariantCounter() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
  __get_cpuid(0x80000007u, &a, &b, &c, &d);
  return (d & kInvariantCounterBit) != 0;
#elif defined(__aarch64__)
  // Only a counter as fine as the monotonic clock: at the 19.2 to 62.5 MHz of most counters,
  // threads taking turns would often read the same tick, and their order would be lost.
  uint64_t frequency;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return frequency >= kFineCounterHz;
#else
  return false;
#endif
}

// Before any other initialiser of the library, so no record is stamped with ticks of the other
// source.
__attribute__((constructor(101))) void chooseTickSource() { sCounterTicks = invariantCounter(); }

int64_t realNs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Sample pointAt(uint64_t index) {
  const Point& p = sPoints[index % kPoints];
  Sample s;
  s.ticks = p.ticks.load(std::memory_order_relaxed);
  s.monoNs = p.monoNs.load(std::memory_order_relaxed);
  s.realMinusMonoNs = p.realMinusMonoNs.load(std::memory_order_relaxed);
  return s;
}

void addPoint(const Sample& s) {
  const uint64_t count = sCount.load(std::memory_order_relaxed);
  Point& p = sPoints[count % kPoints];
  p.ticks.store(s.ticks, std::memory_order_relaxed);
  p.monoNs.store(s.monoNs, std::memory_order_relaxed);
  p.realMinusMonoNs.store(s.realMinusMonoNs, std::memory_order_relaxed);
  sCount.store(count + 1, std::memory_order_release);
  const Sample first = pointAt(count + 1 > kPoints ? count + 1 - kPoints : 0);
  if (s.monoNs > first.monoNs && s.ticks > first.ticks) {
    const __int128 rate =
        static_cast<__int128>(s.ticks - first.ticks) * 1000000000 / (s.monoNs - first.monoNs);
    sTicksPerSecond.store(static_cast<uint64_t>(rate), std::memory_order_relaxed);
  }
}

// from's monotonic time moved by the ticks between from and ticks, at the rate of from to to.
int64_t along(const Sample& from, const Sample& to, uint64_t ticks) {
  const __int128 dt = static_cast<__int128>(to.ticks) - static_cast<__int128>(from.ticks);
  const __int128 dm = static_cast<__int128>(to.monoNs) - static_cast<__int128>(from.monoNs);
  const __int128 d = static_cast<__int128>(ticks) - static_cast<__int128>(from.ticks);
  if (dt <= 0) return from.monoNs + static_cast<int64_t>(sCounterTicks ? 0 : d);
  return from.monoNs + static_cast<int64_t>(d * dm / dt);
}

// The monotonic time and real-time offset of ticks; false when the table changed under the
// reader so much that the points it read may have been overwritten.
bool convert(uint64_t ticks, const Sample& latest, int64_t* monoNs, int64_t* offsetNs) {
  const uint64_t count = sCount.load(std::memory_order_acquire);
  if (count == 0) {
    *monoNs = along(latest, latest, ticks);
    *offsetNs = latest.realMinusMonoNs;
    return true;
  }
  const uint64_t n = count < kPoints ? count : kPoints;
  const uint64_t first = count - n;
  // The last point at or before ticks (first - 1: before every point).
  uint64_t lo = first;
  uint64_t hi = count;  // points [lo, hi) to search
  if (pointAt(first).ticks > ticks) {
    hi = first;
  } else {
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (pointAt(mid).ticks <= ticks) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
  }
  const Sample newest = pointAt(count - 1);
  const Sample end = latest.ticks > newest.ticks ? latest : newest;
  if (hi == first) {
    const Sample oldest = pointAt(first);
    *monoNs = along(oldest, end, ticks);
    *offsetNs = oldest.realMinusMonoNs;
  } else {
    const Sample p = pointAt(lo);
    const Sample next = lo + 1 < count ? pointAt(lo + 1) : end;
    *monoNs = next.ticks > p.ticks ? along(p, next, ticks) : along(pointAt(first), end, ticks);
    *offsetNs = p.realMinusMonoNs;
  }
  return sCount.load(std::memory_order_acquire) - first <= kPoints;
}

}  // namespace

bool sCounterTicks = false;

Sample sample() {
  Sample best;
  int64_t bestWindow = INT64_MAX;
  for (int i = 0; i < kSampleTries; ++i) {
    const int64_t before = static_cast<int64_t>(monotonicNs());
    const uint64_t ticks = now();
    const int64_t real = realNs();
    const int64_t after = static_cast<int64_t>(monotonicNs());
    if (after - before < bestWindow) {
      bestWindow = after - before;
      best.ticks = ticks;
      best.monoNs = before + (after - before) / 2;
      best.realMinusMonoNs = real - best.monoNs;
    }
  }
  return best;
}

Sample calibrate() {
  std::lock_guard<std::mutex> lock(sWriteLock);
  Sample s = sample();
  const uint64_t count = sCount.load(std::memory_order_relaxed);
  if (count == 0) {
    // Two points a millisecond apart give the rate until the table has a longer baseline.
    addPoint(s);
    while (static_cast<int64_t>(monotonicNs()) < s.monoNs + kFirstBaselineNs) {
    }
    s = sample();
    addPoint(s);
    return s;
  }
  const Sample last = pointAt(count - 1);
  const int64_t drift = s.realMinusMonoNs - last.realMinusMonoNs;
  if (s.monoNs - last.monoNs >= kPointEveryNs || drift > kStepNs || drift < -kStepNs) addPoint(s);
  return s;
}

void toClock(uint64_t ticks, int clockId, const Sample& latest, int64_t* seconds,
             int64_t* nanoseconds) {
  constexpr int kTries = 3;
  int64_t mono = 0;
  int64_t offset = 0;
  for (int i = 0; i < kTries && !convert(ticks, latest, &mono, &offset); ++i) {
  }
  const int64_t ns = clockId == CLOCK_REALTIME ? mono + offset : mono;
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  *seconds = sec;
  *nanoseconds = rem;
}

uint64_t ticksPerSecond() { return sTicksPerSecond.load(std::memory_order_relaxed); }

const void* ticksPerSecondWord() { return &sTicksPerSecond; }

uint64_t pointCount() { return sCount.load(std::memory_order_acquire); }

}  // namespace TickClock

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
