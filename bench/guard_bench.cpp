// Cost of putting work under the watchdog: function-guard and request-guard pairs on 1, 2, 4 and
// 8 threads, a routine-overtime scope that does not overrun, and, as yardsticks, one uncontended
// mutex lock/unlock plus one clock read and the floors of floor.h, measured in the same run.
// Threaded figures: read "per_call" (as each thread sees it) and "events_per_s" (all threads),
// not the time column, which divides the wall time by the calls of every thread.
#include <benchmark/benchmark.h>
#include <time.h>

#include <mutex>
#include <thread>

#include "JogGuardMonitor.h"
#include "JogGuardTestPeer.h"
#include "floor.h"
#include "jog/JogGuard.h"
#include "jog/JogRoutineOvertime.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr unsigned kModule = 0x187001;

// Keeps one guard registered on a thread of its own, so the guard counter never returns to 0 and
// the pairs measured do not take the wake-up path of the 0 -> 1 step.
class BackgroundGuard {
 public:
  BackgroundGuard() {
    mThread = std::thread([this] {
      int handle;
      JogGuard::registerFuncGuard(kModule, "Bench", "background", "background", 1 << 30, &handle);
      std::unique_lock<std::mutex> lk(mLock);
      mReady = true;
      mCond.notify_all();
      mCond.wait(lk, [this] { return mRelease; });
      JogGuard::unregisterFuncGuard(handle);
    });
    std::unique_lock<std::mutex> lk(mLock);
    mCond.wait(lk, [this] { return mReady; });
  }
  ~BackgroundGuard() {
    {
      std::lock_guard<std::mutex> lk(mLock);
      mRelease = true;
    }
    mCond.notify_all();
    mThread.join();
  }

 private:
  std::mutex mLock;
  std::condition_variable mCond;
  bool mReady = false, mRelease = false;
  std::thread mThread;
};

BackgroundGuard& background() {
  static BackgroundGuard guard;
  return guard;
}

void BM_MutexLockUnlockPlusClockRead(benchmark::State& state) {
  std::mutex m;
  timespec now;
  for (auto _ : state) {
    m.lock();
    clock_gettime(CLOCK_MONOTONIC, &now);
    m.unlock();
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_MutexLockUnlockPlusClockRead);

void BM_FuncGuardPair(benchmark::State& state) {
  if (state.thread_index() == 0) background();
  int handle = 0;
  for (auto _ : state) {
    JogGuard::registerFuncGuard(kModule, "Bench", "func", "bench call", 1000, 0, nullptr, &handle);
    JogGuard::unregisterFuncGuard(handle);
  }
  benchmark::DoNotOptimize(handle);
  JogBench::addThreadCounters(state, 2);
}
BENCHMARK(BM_FuncGuardPair)->Apply(JogBench::threadCounts);

// The counter leaves 0 on every pair: each registration also takes the monitor's lock to wake
// a sleeping patrol.
void BM_FuncGuardPairFromIdle(benchmark::State& state) {
  int handle = 0;
  for (auto _ : state) {
    JogGuard::registerFuncGuard(kModule, "Bench", "func", "bench call", 1000, 0, nullptr, &handle);
    JogGuard::unregisterFuncGuard(handle);
  }
  benchmark::DoNotOptimize(handle);
}
BENCHMARK(BM_FuncGuardPairFromIdle);

void BM_ReqGuardPair(benchmark::State& state) {
  if (state.thread_index() == 0) {
    background();
    JogGuardTestPeer::reqGuardEnabled().store(true);
  }
  const unsigned serial = 1000 + static_cast<unsigned>(state.thread_index());
  for (auto _ : state) {
    JogGuard::registerReqGuard(kModule, AppRequest, serial, 0);
    JogGuard::unregisterReqGuard(kModule, AppRequest, serial);
  }
  JogBench::addThreadCounters(state, 2);
}
BENCHMARK(BM_ReqGuardPair)->Apply(JogBench::threadCounts);

void BM_RoutineOvertimeScope(benchmark::State& state) {
  for (auto _ : state) {
    JogRoutineOvertime scope(JogRoutineOvertime::please_use_CAM_JOG_TAG_OVERTIME{}, kModule,
                             "Bench", "routine", 1000, 0, JogRoutineOvertime::kNoKey);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RoutineOvertimeScope);

JOG_BENCH_FLOORS();

}  // namespace

BENCHMARK_MAIN();
