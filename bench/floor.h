// What a thread-scaling figure is read against, shared by the benchmark suites.
//
// The floor is the least an event path that keeps order needs: one mutex lock/unlock, one clock
// read, a 64-byte copy and two atomic operations. Run with each thread on its own mutex and
// counter, it shows what the machine gives when nothing is shared; on one mutex and one counter
// for all threads, it shows what a single shared lock and cache line cost at the same work.
//
// Figures of a threaded run: Google Benchmark's real time of a threaded run is the wall time
// divided by every call of every thread, so it is not what one call costs. addThreadCounters
// reports both readings: "per_call" (the wall time a thread spends per call, as each thread sees
// it) and "events_per_s" (the events of all threads together per second).
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

namespace JogBench {

// A camera process always runs many threads. The C library takes cheaper lock paths while a
// process has never started a thread, which would make the first 1-thread figures of a suite
// cheaper than any later run; one thread started and ended at load rules that out.
inline const bool kProcessIsMultiThreaded = [] {
  std::thread([] {}).join();
  return true;
}();

// Every threaded benchmark runs these thread counts.
inline void threadCounts(benchmark::internal::Benchmark* b) {
  b->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

// Call at the end of a threaded benchmark's body, on every thread. eventsPerCall: events one
// iteration reports (2 for an enter + exit pair).
inline void addThreadCounters(benchmark::State& state, double eventsPerCall) {
  const double calls = static_cast<double>(state.iterations());
  // Summed over threads, averaged back to one thread, then inverted: seconds per call.
  state.counters["per_call"] =
      benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads |
                                    benchmark::Counter::kInvert);
  state.counters["events_per_s"] =
      benchmark::Counter(calls * eventsPerCall, benchmark::Counter::kIsRate);
}

// The mutex and counter a floor step works on, on a cache line of their own.
struct alignas(64) FloorWords {
  std::mutex lock;
  std::atomic<uint32_t> counter{0};
};

// One floor step.
inline void floorStep(FloorWords& words, const char* from, char* to) {
  words.lock.lock();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  benchmark::DoNotOptimize(now);
  std::memcpy(to, from, 64);
  benchmark::DoNotOptimize(to);
  words.counter.fetch_add(1, std::memory_order_relaxed);
  words.lock.unlock();
  words.counter.fetch_sub(1, std::memory_order_release);
  benchmark::ClobberMemory();
}

inline void floorLoop(benchmark::State& state, FloorWords& words) {
  alignas(64) char from[64];
  alignas(64) char to[64];
  std::memset(from, 'x', sizeof(from));
  for (auto _ : state) floorStep(words, from, to);
  addThreadCounters(state, 1);
}

inline void BM_FloorPrivate(benchmark::State& state) {
  FloorWords words;  // on this thread's stack: nothing shared
  floorLoop(state, words);
}

inline void BM_FloorShared(benchmark::State& state) {
  static FloorWords words;  // one for all threads
  floorLoop(state, words);
}

}  // namespace JogBench

// Registers both floors in a suite, side by side with the paths measured against them.
#define JOG_BENCH_FLOORS()                                             \
  BENCHMARK(JogBench::BM_FloorPrivate)->Apply(JogBench::threadCounts); \
  BENCHMARK(JogBench::BM_FloorShared)->Apply(JogBench::threadCounts)
