// Cost of the active-request tracker: one enter + exit pair on 1, 2, 4 and 8 threads, beside the
// floors of floor.h, and a full walk of 512 live slots by each dump. Threaded figures: read
// "per_call" (as each thread sees it) and "events_per_s" (all threads), not the time column,
// which divides the wall time by the calls of every thread.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "diag/JogRTDiagImpl.h"
#include "floor.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/Jogger.h"
#include "jogplatform/IPrinter.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr unsigned int kModuleA = 0x401000;
constexpr unsigned int kModuleB = 0x20001001;
constexpr unsigned int kModuleC = 0x8001001;
constexpr unsigned int kModuleD = 0x40007001;

class DiscardingPrinter : public Optik::IPrinter {
 public:
  void printLine(const char* line) override { benchmark::DoNotOptimize(line); }
};

// Threads handle requests with neighbouring serials, as a pipeline's stages do: thread t keeps
// to AppRequest slot t, and every pair is a new request that takes over that slot from one no
// module holds any more.
void BM_EnterExitPair(benchmark::State& state) {
  if (state.thread_index() == 0) JogRuntimeDiag::onInit();
  const unsigned int slot = static_cast<unsigned int>(state.thread_index());
  unsigned int k = 0;
  for (auto _ : state) {
    const unsigned int serial = 64u * k + slot;
    JogRuntimeDiag::onLogEnter(kModuleA, AppRequest, serial);
    JogRuntimeDiag::onLogExit(kModuleA, AppRequest, serial);
    ++k;
  }
  JogBench::addThreadCounters(state, 2);
}
BENCHMARK(BM_EnterExitPair)->Apply(JogBench::threadCounts);

JOG_BENCH_FLOORS();

// A sub-request's pair: another table, one stripe lock as for an AppRequest.
void BM_SubRequestEnterExitPair(benchmark::State& state) {
  JogRuntimeDiag::onInit();
  JogRuntimeDiag::onLogEnter(kModuleA, AppRequest, 7);
  const unsigned int frame = 12;
  JogRuntimeDiag::onLogSubreqs(kModuleA, AppRequest, 7, PipelineFrame, &frame, 1);
  for (auto _ : state) {
    JogRuntimeDiag::onLogEnter(kModuleB, PipelineFrame, frame);
    JogRuntimeDiag::onLogExit(kModuleB, PipelineFrame, frame);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SubRequestEnterExitPair);

// Every one of the 512 slots live and full: 64 AppRequests of two modules each, every
// sub-request slot announced by one of them and held by N modules.
void fillAllSlots() {
  JogRuntimeDiag::onInit();
  for (unsigned int app = 0; app < 64; ++app) {
    JogRuntimeDiag::onLogEnter(kModuleA, AppRequest, app);
    JogRuntimeDiag::onLogEnter(kModuleB, AppRequest, app);
  }
  struct Table {
    RequestTypeId type;
    unsigned int slots;
  };
  for (const Table& t : {Table{PipelineFrame, 64}, Table{C_P2Request, 64}, Table{S_P2Request, 128},
                         Table{CaptureRequest, 64}, Table{StreamingFeatureRequest, 128}}) {
    for (unsigned int serial = 0; serial < t.slots; ++serial) {
      JogRuntimeDiag::onLogSubreqs(kModuleA, AppRequest, serial % 64, t.type, &serial, 1);
      for (unsigned int m : {kModuleA, kModuleB, kModuleC, kModuleD}) {
        JogRuntimeDiag::onLogEnter(m, t.type, serial);
      }
    }
  }
}

class CountingPrinter : public Optik::IPrinter {
 public:
  void printLine(const char* line) override {
    benchmark::DoNotOptimize(line);
    ++lines;
  }
  int lines = 0;
};

void BM_DebugDump512Live(benchmark::State& state) {
  fillAllSlots();
  CountingPrinter check;
  JogRTDiagImpl::sSingleton.debugDump(check);
  if (check.lines != 513) state.SkipWithError("not every slot is live");
  DiscardingPrinter printer;
  for (auto _ : state) JogRTDiagImpl::sSingleton.debugDump(printer);
  state.SetItemsProcessed(state.iterations() * 512);
  state.SetLabel("items = entry lines");
}
BENCHMARK(BM_DebugDump512Live)->Unit(benchmark::kMicrosecond);

void BM_DumpToFile512Live(benchmark::State& state) {
  fillAllSlots();
  const int fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) JogRTDiagImpl::sSingleton.dumpToFile(fd, "dump ");
  close(fd);
  state.SetItemsProcessed(state.iterations() * 512);
  state.SetLabel("to /dev/null, one write per line");
}
BENCHMARK(BM_DumpToFile512Live)->Unit(benchmark::kMicrosecond);

// The search walks everything but formats only the overdue tree; with no log route in the
// mode it prints nothing, so this is the walk and the comparison alone.
void BM_PickSuspect512Live(benchmark::State& state) {
  fillAllSlots();
  const uint32_t savedMode = Jogger::sMode.load();
  Jogger::sMode.store(0);
  unsigned int suspect = 0;
  for (auto _ : state) {
    suspect = JogRTDiagImpl::sSingleton.timeoutPickSuspect(7, -1);
    benchmark::DoNotOptimize(suspect);
  }
  Jogger::sMode.store(savedMode);
  if (suspect == 0) state.SkipWithError("no suspect");
}
BENCHMARK(BM_PickSuspect512Live)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
