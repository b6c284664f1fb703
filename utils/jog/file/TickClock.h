// The time key of the file sinks' records: a tick counter read on the producer and turned into
// the sink's clock on the threads that write the records.
//
// Ticks come from the processor's constant-rate counter where it has a fine one (the time-stamp
// counter of x86 when it is invariant, the virtual counter of arm64 when it runs at 1 GHz or
// more): one instruction, no system call. Elsewhere they are CLOCK_MONOTONIC nanoseconds. Either
// way they never step, so the order of the records, their numbering and every cut-off between them
// follow the ticks and a step of the wall clock moves line times, never records.
//
// Conversion: calibrate() keeps a table of points (ticks, CLOCK_MONOTONIC, CLOCK_REALTIME), one
// a second and one at once when the real-time clock steps. A record's monotonic time comes from
// the two points around it (from the last point and a fresh sample after it), so the error is
// that of reading two clocks side by side, well under a microsecond; its real time adds the
// real-time offset of the last point before it, so after a step of the real-time clock lines
// follow the step within one calibration, at most a second on a running flush thread. Records
// older than the table (about an hour of points) are extrapolated from its oldest point.
//
// Threading: now() and toClock() from any thread and from a signal handler (plain loads, bounded
// retries, no lock). calibrate() from the flush threads; its writers are serialised by a mutex.
#pragma once

#include <time.h>

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace TickClock {

// Whether ticks are the processor's counter (set once when the library loads).
extern bool sCounterTicks;

inline uint64_t monotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Ordered after the caller's earlier loads (a fence, or the barrier of arm64), as the monotonic
// clock's own read is: a thread that saw another's store then reads a later tick than the one
// the other read before that store. A bare counter read may run ahead of a load still waiting
// for its line, and two threads taking turns would then stamp out of order.
inline uint64_t now() {
#if defined(__x86_64__) || defined(__i386__)
  if (sCounterTicks) {
    _mm_lfence();
    return __rdtsc();
  }
#elif defined(__aarch64__)
  if (sCounterTicks) {
    uint64_t ticks;
    asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(ticks) : : "memory");
    return ticks;
  }
#endif
  return monotonicNs();
}

// A reading of the counter and both clocks at one moment. Signal-safe.
struct Sample {
  uint64_t ticks = 0;
  int64_t monoNs = 0;
  int64_t realMinusMonoNs = 0;
};
Sample sample();

// Adds a point to the table when one is due (a second after the last, or the real-time clock
// stepped by more than a millisecond); returns a fresh sample for toClock. Not signal-safe.
Sample calibrate();

// The time of ticks on clockId (CLOCK_REALTIME; any other id: CLOCK_MONOTONIC), as seconds and
// nanoseconds; latest is a sample taken after the record (calibrate's, or sample() in a crash
// handler). Signal-safe.
void toClock(uint64_t ticks, int clockId, const Sample& latest, int64_t* seconds,
             int64_t* nanoseconds);

// The counter's rate as the table measures it (a nominal 1 GHz before the first calibration).
// Signal-safe.
uint64_t ticksPerSecond();
// The word ticksPerSecond reads, for a prefetch a little before a read that should not wait.
const void* ticksPerSecondWord();

// Points kept (for tests).
uint64_t pointCount();

}  // namespace TickClock

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
