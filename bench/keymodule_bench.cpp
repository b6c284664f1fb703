// The key-module search of a forced stop on a 100 KiB process back trace, with the linear
// matcher the library uses and with the standard library's expressions it replaced. The stuck
// thread's part is the whole text and names its camera library only in its last frame, so both
// expressions scan all of it. "templates" gives every frame a 600-character function name, as
// template-heavy code does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../fuzz/KeyModuleStdRegex.h"
#include "jog/JogGuard.h"

namespace {

constexpr int kTid = 4242;
constexpr size_t kTraceBytes = 100 * 1024;

std::string backTrace(bool templates) {
  std::string text = "pid(1) tid(" + std::to_string(kTid) + ") \"stuck\"\n";
  const std::string longName(600, 'T');
  char line[1024];
  for (int i = 0; text.size() < kTraceBytes; ++i) {
    snprintf(line, sizeof(line),
             "  #%02d pc 0x%016x /vendor/lib64/libfoo_%d.so (Foo::Bar%d%s::run(int)+%d)\n", i % 100,
             0x7f0000u + i * 16, i % 7, i, templates ? longName.c_str() : "", i);
    text += line;
  }
  text += "  #99 pc 0x10 /vendor/lib64/libcam_hal.so (Hal::open()+4)\n";
  return text;
}

template <bool (*Search)(int, const std::string&, std::string*)>
void BM_KeyModule(benchmark::State& state) {
  const std::string trace = backTrace(state.range(0) != 0);
  std::string name;
  for (auto _ : state) {
    if (!Search(kTid, trace, &name)) state.SkipWithError("no key module");
    benchmark::DoNotOptimize(name);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trace.size()));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_KeyModule, Optik::Utils::Jog::getTopCamModuleName)
    ->ArgName("templates")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_KeyModule, KeyModuleStdRegex::getTopCamModuleName)
    ->ArgName("templates")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
