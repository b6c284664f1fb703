// What each reporting macro costs its caller with the continuous file sink behind it, as a
// component calls it: JogInitializer in mode 2, a folder on /dev/shm, a fixed number of calls per
// thread at 1, 2, 4 and 8 threads, "per_call" as each thread sees it. The sink is given spares
// for the whole run ahead of it ("contreservemb", no bound), so that no call is dropped for a
// burst no flush thread could map for: each run reports "dropped", and a run that dropped
// anything gives no figure.
//
// Pin it (taskset -c 2-10) and repeat it (--benchmark_repetitions=5).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "file/FileJogger.h"
#include "jog/CamJog.h"
#include "macro_sink.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr uint32_t kModuleId = 0x1004001;
constexpr int64_t kCallsPerThread = 200000;
// Room for 8 threads' records of the largest kind (function life: two records a call).
constexpr const char* kReserveMb = "384";
constexpr const char* kCaller16 = "onProcessFrame16";  // 16 characters

MacroSink::Run sRun;

void startSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sRun = MacroSink::start("jog_api_file", {{"contmaxmb", "0"}, {"contreservemb", kReserveMb}});
}

void stopSink(const benchmark::State& state) {
  if (state.thread_index() == 0) MacroSink::stop(&sRun);
}

uint64_t droppedNow() {
  auto* sink = dynamic_cast<File::FileJogger*>(Jogger::active());
  return sink != nullptr ? sink->droppedCount() : 0;
}

// Runs call for every iteration; thread 0 reports the calls dropped by all threads (the timed
// loop ends for all of them together).
template <typename Call>
void measure(benchmark::State& state, Call call) {
  const uint64_t before = state.thread_index() == 0 ? droppedNow() : 0;
  uint32_t serial = 0;
  for (auto _ : state) call(++serial);
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert | benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    state.counters["dropped"] = static_cast<double>(droppedNow() - before);
  }
}

void BM_Macro_enter(benchmark::State& state) {
  measure(state, [](uint32_t n) { CAM_JOG_ENTER(kModuleId, AppRequest, n); });
}
void BM_Macro_exit(benchmark::State& state) {
  measure(state, [](uint32_t n) { CAM_JOG_EXIT(kModuleId, AppRequest, n); });
}
void BM_Macro_subreq(benchmark::State& state) {
  measure(state, [](uint32_t n) { CAM_JOG_SUBREQ(kModuleId, AppRequest, n, IspRequest, n); });
}
void BM_Macro_discard(benchmark::State& state) {
  measure(state, [](uint32_t n) { CAM_JOG_DISCARD1(kModuleId, AppRequest, n); });
}
// One scope: an enter and an exit record, so per_call is two records.
void BM_Macro_functionLife(benchmark::State& state) {
  measure(state, [](uint32_t) { CAM_JOG_FUNC(kModuleId, "BenchTag"); });
}
void BM_Macro_detailsTwoIntegersAndString16(benchmark::State& state) {
  measure(state, [](uint32_t n) {
    CAM_JOG_DETAILS_I(kModuleId, "BenchTag", "frame %u of %d on %s", n, 7, kCaller16);
  });
}
void BM_Macro_value(benchmark::State& state) {
  measure(state, [](uint32_t n) { CAM_JOG_VALUE(kModuleId, "BenchTag", "frameNo", n); });
}

#define JOG_MACRO_BENCH(name)       \
  BENCHMARK(name)                   \
      ->Setup(startSink)            \
      ->Teardown(stopSink)          \
      ->Iterations(kCallsPerThread) \
      ->Threads(1)                  \
      ->Threads(2)                  \
      ->Threads(4)                  \
      ->Threads(8)                  \
      ->UseRealTime()
JOG_MACRO_BENCH(BM_Macro_enter);
JOG_MACRO_BENCH(BM_Macro_exit);
JOG_MACRO_BENCH(BM_Macro_subreq);
JOG_MACRO_BENCH(BM_Macro_discard);
JOG_MACRO_BENCH(BM_Macro_functionLife);
JOG_MACRO_BENCH(BM_Macro_detailsTwoIntegersAndString16);
JOG_MACRO_BENCH(BM_Macro_value);

}  // namespace

BENCHMARK_MAIN();
