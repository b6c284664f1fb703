// Costs on the caller's side: a filtered-out event, a module-name lookup, and one platform-sink
// line into a log hook that drops the text (so the figure is the sink's own work and the
// formatting, not the terminal).
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "jog/JogTable.h"
#include "jog/Jogger.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"

using namespace Optik::Utils::Jog;

namespace {

class DiscardingHook : public Optik::Host::LogHook {
 public:
  void onLog(int, const char*, const char* text) override { benchmark::DoNotOptimize(text); }
};

// Two table IDs that share a cache slot, so looking them up in turn misses every time.
void collidingPair(uint32_t* a, uint32_t* b) {
  auto slot = [](uint32_t id) { return (id ^ (id >> 7) ^ ((id >> 16) | (id >> 20))) & 255u; };
  for (size_t i = 1; i < JogTable::kModuleCount; ++i) {
    for (size_t k = i + 1; k < JogTable::kModuleCount; ++k) {
      if (slot(JogTable::kModules[i].id) == slot(JogTable::kModules[k].id)) {
        *a = JogTable::kModules[i].id;
        *b = JogTable::kModules[k].id;
        return;
      }
    }
  }
}

void BM_FilteredOutEvent(benchmark::State& state) {
  const uint32_t saved = Jogger::sModFilterMask.load();
  Jogger::sModFilterMask.store(0x904000);  // the server and pipe layers on the streaming path
  uint32_t moduleId = 0x1004001;           // a streaming feature-pipe node: filtered out
  for (auto _ : state) {
    benchmark::DoNotOptimize(moduleId);
    const bool pass =
        matchModFilter(Jogger::sModFilterMask.load(std::memory_order_relaxed), moduleId);
    benchmark::DoNotOptimize(pass);
  }
  Jogger::sModFilterMask.store(saved);
}
BENCHMARK(BM_FilteredOutEvent);

void BM_GetModuleNameCachedHit(benchmark::State& state) {
  uint32_t moduleId = 0x404001;
  JogTable::sSingleton.getModuleName(moduleId);
  for (auto _ : state) {
    benchmark::DoNotOptimize(moduleId);
    benchmark::DoNotOptimize(JogTable::sSingleton.getModuleName(moduleId));
  }
}
BENCHMARK(BM_GetModuleNameCachedHit);

void BM_GetModuleNameMissSearch(benchmark::State& state) {
  uint32_t ids[2] = {0, 0};
  collidingPair(&ids[0], &ids[1]);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(JogTable::sSingleton.getModuleName(ids[i]));
    i ^= 1;
  }
}
BENCHMARK(BM_GetModuleNameMissSearch);

void BM_GetModuleNameUnknown(benchmark::State& state) {
  uint32_t moduleId = 0x101000;  // not in the table: a full search, the cache left alone
  for (auto _ : state) {
    benchmark::DoNotOptimize(moduleId);
    benchmark::DoNotOptimize(JogTable::sSingleton.getModuleName(moduleId));
  }
}
BENCHMARK(BM_GetModuleNameUnknown);

void BM_PlatformOnLogEnter(benchmark::State& state) {
  DiscardingHook hook;
  Optik::Host::setLogHook(&hook);
  PlatformJogger sink;
  uint32_t serial = 0;
  for (auto _ : state) {
    sink.onLogEnter(0x404001, "P2StreamingNode::onEnque", AppRequest, serial++);
  }
  Optik::Host::setLogHook(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlatformOnLogEnter)->ThreadRange(1, 4)->UseRealTime();

// The same line through a logger many engineers know, into its null sink, for scale.
void BM_SpdlogNullSinkSameLine(benchmark::State& state) {
  auto logger = std::make_shared<spdlog::logger>("core_bench",
                                                 std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::debug);
  uint32_t serial = 0;
  for (auto _ : state) {
    logger->debug("R {}:{} M[{}:{:x}] +  :{} #{}", "AppRequest", serial, "P2StreamingNode",
                  0x404001, "P2StreamingNode::onEnque", serial);
    ++serial;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogNullSinkSameLine);

}  // namespace

BENCHMARK_MAIN();
