// Cost of the crash handler's back trace: a signal whose handler unwinds the interrupted thread
// from its context (libunwind, module lookup, build id, names from the symbol tables) at two
// stack depths, beside the same signal with an empty handler; and the offline naming of such a
// back trace by the viewer's symbolizer.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CrashSymbolizer.h"
#include "jogplatform/SignalBacktrace.h"

namespace {

constexpr int kSignal = SIGUSR2;
int sFrames = 0;
size_t sBytes = 0;
bool sUnwind = true;
std::string* sText = nullptr;  // collects the lines when set (outside the measured loop)

void countLine(void*, const char* line, size_t length) {
  ++sFrames;
  sBytes += length;
  if (sText != nullptr) sText->append(line, length).push_back('\n');
}

void onSignal(int, siginfo_t*, void* context) {
  if (sUnwind) Optik::Utils::Backtrace::writeSignalBacktrace(context, countLine, nullptr);
}

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  Optik::Utils::Backtrace::prepareSignalBacktrace();
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(kSignal, &action, nullptr);
}

// Raises the signal depth calls down.
__attribute__((noipa)) void raiseAt(int depth) {
  if (depth > 0) {
    raiseAt(depth - 1);
  } else {
    raise(kSignal);
  }
  asm volatile("" ::: "memory");
}

void BM_CrashBackTrace(benchmark::State& state) {
  install();
  sUnwind = state.range(0) != 0;
  const int depth = static_cast<int>(state.range(1));
  sFrames = 0;
  for (auto _ : state) raiseAt(depth);
  state.counters["frames"] = static_cast<double>(sFrames) / static_cast<double>(state.iterations());
}
// {unwind?, extra depth}: the empty handler for scale, then the unwind at two depths.
BENCHMARK(BM_CrashBackTrace)
    ->Args({0, 10})
    ->Args({1, 10})
    ->Args({1, 50})
    ->Unit(benchmark::kMicrosecond);

void BM_SymbolizeCrashBackTrace(benchmark::State& state) {
  install();
  sUnwind = true;
  std::string text = "12-25 14:51:11.614561  4063  4071 F JogFile : SIGSEGV : addr = 0x10\n";
  sText = &text;
  raiseAt(10);
  sText = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(JogView::symbolizeText(text));
  state.counters["frames"] = static_cast<double>(std::count(text.begin(), text.end(), '#'));
}
// One session per text: the first use of each module's tables is part of the figure.
BENCHMARK(BM_SymbolizeCrashBackTrace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
