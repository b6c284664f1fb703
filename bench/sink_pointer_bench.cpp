// What reaching the active sink costs at a call site: Jogger::sJogger used like a pointer
// (`->`), through Jogger::active(), and through a plain std::atomic<Jogger*> of the kind the word
// used to be. Each loop loads the sink and makes one virtual call into a sink that does almost
// nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "JogTestSinks.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr uint32_t kModule = 0x1004001;

class EnterSink : public JogTest::NullSink {
 public:
  // Out of line, so the loop keeps a real virtual call however the compiler guesses the target.
  __attribute__((noinline)) void onLogEnter(uint32_t, const char*, RequestTypeId,
                                            uint32_t serial) override {
    benchmark::DoNotOptimize(serial);
  }
};
EnterSink sNullSink;
std::atomic<Jogger*> sPlainAtomic{&sNullSink};

// Installs the null sink for one benchmark and puts the previous sink back.
class NullSinkScope {
 public:
  NullSinkScope() : mSaved(Jogger::sJogger.exchange(&sNullSink)) {}
  ~NullSinkScope() { Jogger::sJogger.store(mSaved); }

 private:
  Jogger* mSaved;
};

void BM_CallThroughArrow(benchmark::State& state) {
  NullSinkScope scope;
  uint32_t serial = 0;
  for (auto _ : state) {
    Jogger::sJogger->onLogEnter(kModule, "bench", AppRequest, ++serial);
  }
}
BENCHMARK(BM_CallThroughArrow);

void BM_CallThroughActive(benchmark::State& state) {
  NullSinkScope scope;
  uint32_t serial = 0;
  for (auto _ : state) {
    Jogger::active()->onLogEnter(kModule, "bench", AppRequest, ++serial);
  }
}
BENCHMARK(BM_CallThroughActive);

void BM_CallThroughPlainAtomic(benchmark::State& state) {
  uint32_t serial = 0;
  for (auto _ : state) {
    sPlainAtomic.load(std::memory_order_acquire)
        ->onLogEnter(kModule, "bench", AppRequest, ++serial);
  }
}
BENCHMARK(BM_CallThroughPlainAtomic);

}  // namespace

BENCHMARK_MAIN();
