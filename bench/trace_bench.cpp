// Cost of the trace sink per event with the camera tag off (one tag read) and on (into a hook that
// drops the markers), and what the dual sink adds over calling its two halves directly.
#include <benchmark/benchmark.h>

#include "DualJogger.h"
#include "TraceJogger.h"
#include "jog/Jogger.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"
#include "jogplatform/Trace.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr const char* kTagsProperty = "debug.atrace.tags.enableflags";

class DiscardingHooks : public Optik::Host::TraceHook, public Optik::Host::LogHook {
 public:
  void onMarker(const char* marker) override { benchmark::DoNotOptimize(marker); }
  void onLog(int, const char*, const char* text) override { benchmark::DoNotOptimize(text); }
};
DiscardingHooks sHooks;

void setCameraTag(bool on) {
  Optik::Host::setTraceHook(&sHooks);
  Optik::Host::setLogHook(&sHooks);
  Optik::Host::setProperty(kTagsProperty, on ? "0x400" : "0");
}

// Called through the interface, as reporters do.
Jogger* opaque(Jogger* sink) {
  benchmark::DoNotOptimize(sink);
  return sink;
}

void BM_TraceRequestPair(benchmark::State& state) {
  setCameraTag(state.range(0) != 0);
  TraceJogger trace;
  Jogger* sink = opaque(&trace);
  uint32_t serial = 0;
  for (auto _ : state) {
    sink->onLogEnter(JOG_MODULE_ID, "bench", AppRequest, serial);
    sink->onLogExit(JOG_MODULE_ID, "bench", AppRequest, serial);
    ++serial;
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetLabel(state.range(0) ? "tag on, per event = time/2" : "tag off, per event = time/2");
}
BENCHMARK(BM_TraceRequestPair)->Arg(0)->Arg(1);

void BM_TraceFunctionPair(benchmark::State& state) {
  setCameraTag(state.range(0) != 0);
  TraceJogger trace;
  Jogger* sink = opaque(&trace);
  for (auto _ : state) {
    sink->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_ENTER);
    sink->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_EXIT);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TraceFunctionPair)->Arg(0)->Arg(1);

void BM_TraceScopeExtPair(benchmark::State& state) {
  setCameraTag(state.range(0) != 0);
  TraceJogger trace;
  Jogger* sink = opaque(&trace);
  for (auto _ : state) {
    sink->onLogFuncLifeExt(JOG_MODULE_ID, "bench", "frame", FUNCLIFE_SCOPE_ENTER, 42, 0, 0);
    sink->onLogFuncLifeExt(JOG_MODULE_ID, "bench", "frame", FUNCLIFE_SCOPE_EXIT, 42, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TraceScopeExtPair)->Arg(0)->Arg(1);

void BM_TraceValue(benchmark::State& state) {
  setCameraTag(state.range(0) != 0);
  TraceJogger trace;
  Jogger* sink = opaque(&trace);
  int32_t value = 0;
  for (auto _ : state) sink->onLogValue(JOG_MODULE_ID, "bench", "depth", value++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceValue)->Arg(0)->Arg(1);

// The platform's share of a traced request: the same two markers with a ready-made name, so the
// difference to BM_TraceRequestPair/1 is the sink's own work (tag test and name building).
void BM_PlatformMarkersOnly(benchmark::State& state) {
  setCameraTag(true);
  int32_t cookie = 0;
  for (auto _ : state) {
    atrace_async_begin_body("AppRequest Jog", cookie);
    atrace_async_end_body("AppRequest Jog", cookie);
    ++cookie;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PlatformMarkersOnly);

// The dual sink against its two halves called one after the other. Both halves print (tag on,
// log hook dropping the lines), so the difference is the dual sink's own forwarding.
void BM_DualRequestPair(benchmark::State& state) {
  setCameraTag(true);
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  Jogger* sink = opaque(&dual);
  uint32_t serial = 0;
  for (auto _ : state) {
    sink->onLogEnter(JOG_MODULE_ID, "bench", AppRequest, serial);
    sink->onLogExit(JOG_MODULE_ID, "bench", AppRequest, serial);
    ++serial;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_DualRequestPair);

void BM_HalvesRequestPair(benchmark::State& state) {
  setCameraTag(true);
  TraceJogger trace;
  PlatformJogger platform;
  Jogger* first = opaque(&trace);
  Jogger* second = opaque(&platform);
  uint32_t serial = 0;
  for (auto _ : state) {
    first->onLogEnter(JOG_MODULE_ID, "bench", AppRequest, serial);
    second->onLogEnter(JOG_MODULE_ID, "bench", AppRequest, serial);
    second->onLogExit(JOG_MODULE_ID, "bench", AppRequest, serial);
    first->onLogExit(JOG_MODULE_ID, "bench", AppRequest, serial);
    ++serial;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_HalvesRequestPair);

// Function life with the second-half mask passing (both halves) and closed (trace only).
void BM_DualFunctionPair(benchmark::State& state) {
  setCameraTag(true);
  DualJogger<TraceJogger, PlatformJogger> dual(state.range(0) ? 0xFFFFF000u : 0);
  Jogger* sink = opaque(&dual);
  for (auto _ : state) {
    sink->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_ENTER);
    sink->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_EXIT);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetLabel(state.range(0) ? "func2 passes" : "func2 0");
}
BENCHMARK(BM_DualFunctionPair)->Arg(0)->Arg(1);

void BM_HalvesFunctionPair(benchmark::State& state) {
  setCameraTag(true);
  TraceJogger trace;
  PlatformJogger platform;
  Jogger* first = opaque(&trace);
  Jogger* second = opaque(&platform);
  const bool both = state.range(0) != 0;
  for (auto _ : state) {
    first->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_ENTER);
    if (both) second->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_ENTER);
    if (both) second->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_EXIT);
    first->onLogFuncLife(JOG_MODULE_ID, "bench", "process", FUNCLIFE_EXIT);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetLabel(both ? "both halves" : "trace only");
}
BENCHMARK(BM_HalvesFunctionPair)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
