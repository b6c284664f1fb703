// Why the records' tick read is fenced: two threads hand a turn back and forth (a release store
// seen by the other's acquire load, as a request handed from one component's thread to
// another's), and each stamps its turn right after it sees it. A stamp not after the one before
// it is an inversion: in the file, the record of the later turn would come first. TickClock::now
// (the sink's read) against a bare counter read. Reports the inversions per run and the cost of
// a hand-over; pin it to two cores (taskset -c 2,3).
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "file/TickClock.h"

namespace {

using Optik::Utils::Jog::File::TickClock::now;

constexpr int kTurns = 1000000;

#if defined(__x86_64__) || defined(__i386__)
uint64_t bareTick() { return __rdtsc(); }
#elif defined(__aarch64__)
uint64_t bareTick() {
  uint64_t ticks;
  asm volatile("mrs %0, cntvct_el0" : "=r"(ticks));
  return ticks;
}
#else
uint64_t bareTick() { return now(); }
#endif

template <uint64_t (*kTick)()>
void BM_TickOrder(benchmark::State& state) {
  std::vector<uint64_t> stamps(kTurns);
  int64_t inversions = 0;
  for (auto _ : state) {
    std::atomic<int> turn{0};
    auto player = [&](int first) {
      for (int t = first; t < kTurns; t += 2) {
        while (turn.load(std::memory_order_acquire) != t) {
        }
        stamps[static_cast<size_t>(t)] = kTick();
        turn.store(t + 1, std::memory_order_release);
      }
    };
    std::thread other(player, 1);
    player(0);
    other.join();
    for (int t = 1; t < kTurns; ++t) {
      if (stamps[static_cast<size_t>(t)] <= stamps[static_cast<size_t>(t) - 1]) ++inversions;
    }
  }
  state.counters["inversions_per_run"] =
      static_cast<double>(inversions) / static_cast<double>(state.iterations());
  state.counters["ns_per_turn"] =
      benchmark::Counter(static_cast<double>(kTurns) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(BM_TickOrder, now)->Name("BM_TickOrder/sinkTick")->Iterations(5)->UseRealTime();
BENCHMARK_TEMPLATE(BM_TickOrder, bareTick)
    ->Name("BM_TickOrder/bareCounter")
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
