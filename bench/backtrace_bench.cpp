// Cost of naming back-trace frames: the first use of a session (reading the modules and the
// first symbol and line tables), each later frame, the dynamic-symbol lookup for scale, and the
// back trace of a whole process whose threads each stand 64 frames deep, which the watchdog's
// forced stop must finish well within its 3000 ms dump wait.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jogplatform/Backtrace.h"
#include "jogplatform/Symbolizer.h"

using Optik::Utils::Backtrace::Symbolizer;

namespace {

constexpr int kMaxFrames = 64;

// The return addresses of the benchmark's own stack: frames of this program, libbenchmark,
// libstdc++ and libc.
std::vector<uintptr_t> ownFrames() {
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  std::vector<uintptr_t> out;
  for (int i = 0; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  return out;
}

void BM_SymbolizerFirstUse(benchmark::State& state) {
  const std::vector<uintptr_t> frames = ownFrames();
  for (auto _ : state) {
    Symbolizer symbolizer;
    std::string text;
    for (uintptr_t pc : frames) symbolizer.appendFrame(&text, 0, pc, true);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel("a fresh session names " + std::to_string(frames.size()) + " frames");
}
BENCHMARK(BM_SymbolizerFirstUse)->Unit(benchmark::kMillisecond);

void BM_SymbolizerLaterFrame(benchmark::State& state) {
  const std::vector<uintptr_t> frames = ownFrames();
  Symbolizer symbolizer;
  std::string text;
  for (uintptr_t pc : frames) symbolizer.appendFrame(&text, 0, pc, true);  // tables loaded
  size_t i = 0;
  for (auto _ : state) {
    text.clear();
    symbolizer.appendFrame(&text, 1, frames[i], true);
    benchmark::DoNotOptimize(text);
    if (++i == frames.size()) i = 0;
  }
  state.SetLabel(std::to_string(frames.size()) + " frames in turn");
}
BENCHMARK(BM_SymbolizerLaterFrame)->Unit(benchmark::kMicrosecond);

// For scale: what the dynamic linker can tell about the same addresses (exported names only).
void BM_DynamicSymbolLookup(benchmark::State& state) {
  const std::vector<uintptr_t> frames = ownFrames();
  size_t i = 0;
  for (auto _ : state) {
    Dl_info info;
    benchmark::DoNotOptimize(dladdr(reinterpret_cast<void*>(frames[i] - 1), &info));
    if (++i == frames.size()) i = 0;
  }
}
BENCHMARK(BM_DynamicSymbolLookup)->Unit(benchmark::kMicrosecond);

// Threads parked at the bottom of a 64-frame recursion until released.
class DeepThreads {
 public:
  explicit DeepThreads(int count) {
    for (int i = 0; i < count; ++i) mThreads.emplace_back([this] { descend(kMaxFrames); });
    std::unique_lock<std::mutex> lk(mLock);
    mCond.wait(lk, [&] { return mParked == count; });
  }
  ~DeepThreads() {
    {
      std::lock_guard<std::mutex> lk(mLock);
      mRelease = true;
    }
    mCond.notify_all();
    for (std::thread& t : mThreads) t.join();
  }

 private:
  __attribute__((noinline)) int descend(int depth) {
    if (depth > 0) {
      const int below = descend(depth - 1);
      benchmark::DoNotOptimize(below);
      return below + 1;
    }
    std::unique_lock<std::mutex> lk(mLock);
    ++mParked;
    mCond.notify_all();
    mCond.wait(lk, [this] { return mRelease; });
    return 0;
  }

  std::mutex mLock;
  std::condition_variable mCond;
  int mParked = 0;
  bool mRelease = false;
  std::vector<std::thread> mThreads;
};

void BM_WholeProcessBackTrace(benchmark::State& state) {
  DeepThreads threads(static_cast<int>(state.range(0)));
  std::string warm;
  Optik::Utils::Backtrace::unwindCurProcessBT(&warm);  // the process session's first use
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    Optik::Utils::Backtrace::unwindCurProcessBT(&text);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::to_string(state.range(0)) + " threads of 64 frames, " +
                 std::to_string(bytes / 1024) + " KiB of text");
}
BENCHMARK(BM_WholeProcessBackTrace)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
