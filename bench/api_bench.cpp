// What a report costs at the call site when its filter turns it away: one load and one test
// (request events add the tracker switch, a second one), side by side with an empty loop and with
// the raw mask load and test, and what it costs when it passes into a sink that does nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "JogTestSinks.h"
#include "jog/CamJog.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr uint32_t kModule = 0x1004001;
constexpr const char* kTag = "Bench";

JogTest::NullSink sNullSink;

// Closed filters, tracker off, level 3: the state of a process before its initializer.
void closeEverything() {
  Jogger::sModFilterMask.store(0);
  JogFuncLife::sModFilterMask.store(0);
  Jogger::sDetailsLevel.store(DETAILS_INFO);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The module ID is hidden from the optimiser so the filter test cannot be folded away.
uint32_t opaqueModule() {
  uint32_t id = kModule;
  benchmark::DoNotOptimize(id);
  return id;
}

void BM_EmptyLoop(benchmark::State& state) {
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_RawMaskLoadAndTest(benchmark::State& state) {
  closeEverything();
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    if (matchModFilter(Jogger::sModFilterMask.load(std::memory_order_relaxed), id)) {
      benchmark::DoNotOptimize(serial);
    }
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_RawMaskLoadAndTest);

// A request event also tests the tracker switch: the raw form of its two loads and tests.
void BM_RawMaskAndTrackerTest(benchmark::State& state) {
  closeEverything();
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    if (matchModFilter(Jogger::sModFilterMask.load(std::memory_order_relaxed), id)) {
      benchmark::DoNotOptimize(serial);
    }
    if (JogRuntimeDiag::sDiag.load(std::memory_order_relaxed) != nullptr) {
      benchmark::DoNotOptimize(serial);
    }
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_RawMaskAndTrackerTest);

void BM_FilteredEnter(benchmark::State& state) {
  closeEverything();
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_ENTER(id, AppRequest, serial);
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_FilteredEnter);

void BM_FilteredFuncScope(benchmark::State& state) {
  closeEverything();
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_FUNC(id, kTag);
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_FilteredFuncScope);

void BM_FilteredDetails(benchmark::State& state) {
  closeEverything();
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_DETAILS_D(id, kTag, "frame %u", serial);
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_FilteredDetails);

void BM_FilteredValue(benchmark::State& state) {
  closeEverything();
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_VALUE(id, kTag, "depth", serial);
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_FilteredValue);

// For scale: the same reports when they pass into a sink that does nothing.
void BM_PassingEnterToNullSink(benchmark::State& state) {
  Jogger* saved = Jogger::sJogger.load();
  Jogger::sJogger.store(&sNullSink);
  closeEverything();
  Jogger::sModFilterMask.store(0xFFFFF000);
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_ENTER(id, AppRequest, serial);
    benchmark::DoNotOptimize(serial);
  }
  closeEverything();
  Jogger::sJogger.store(saved);
}
BENCHMARK(BM_PassingEnterToNullSink);

void BM_PassingFuncScopeToNullSink(benchmark::State& state) {
  Jogger* saved = Jogger::sJogger.load();
  Jogger::sJogger.store(&sNullSink);
  closeEverything();
  JogFuncLife::sModFilterMask.store(0xFFFFF000);
  const uint32_t id = opaqueModule();
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_FUNC(id, kTag);
    benchmark::DoNotOptimize(serial);
  }
  closeEverything();
  Jogger::sJogger.store(saved);
}
BENCHMARK(BM_PassingFuncScopeToNullSink);

}  // namespace

BENCHMARK_MAIN();
