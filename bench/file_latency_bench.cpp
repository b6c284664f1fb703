// The worst a report costs its caller: producer threads call CAM_JOG_ENTER through the public
// macros into the continuous sink (on /dev/shm), starting from an idle sink, at a paced rate per
// thread for a few seconds; every 16th call is timed with CLOCK_MONOTONIC (its own read, about
// 20 ns, is in the figure). A run counts only when nothing was dropped: each reports its drops.
//
// Per thread, from just after its first event to its last, the run also counts what the calls
// asked of the kernel: system calls (a perf counter of the syscall-entry tracepoint, when the
// kernel lets this process open one; -1 otherwise), page faults and context switches
// (getrusage). The pacing spins on the clock, so the producer's own loop makes no system call.
//
// Pin it: one core per producer and one for the flush thread (taskset -c 2-8 for 6 producers).
// JOG_BURST_SECONDS sets the burst's length (default 5).
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "file/FileJogger.h"
#include "jog/CamJog.h"
#include "macro_sink.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr uint32_t kModuleId = 0x1004001;
constexpr int kTimedEvery = 16;
constexpr int kOctaves = 64;
constexpr int kSteps = 16;  // per octave: a log-linear histogram within 1/16 of a value

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double burstSeconds() {
  const char* given = getenv("JOG_BURST_SECONDS");
  return given != nullptr && atof(given) > 0 ? atof(given) : 5.0;
}

struct Histogram {
  std::vector<int64_t> counts = std::vector<int64_t>(kOctaves * kSteps, 0);
  int64_t worst = 0;
  int64_t total = 0;

  void add(int64_t ns) {
    const uint64_t v = static_cast<uint64_t>(std::max<int64_t>(ns, 1));
    const int octave = 63 - __builtin_clzll(v);
    const int step = octave >= 4 ? static_cast<int>((v >> (octave - 4)) & 15) : static_cast<int>(v);
    ++counts[static_cast<size_t>(octave * kSteps + step)];
    ++total;
    worst = std::max(worst, ns);
  }
  void merge(const Histogram& other) {
    for (size_t i = 0; i < counts.size(); ++i) counts[i] += other.counts[i];
    total += other.total;
    worst = std::max(worst, other.worst);
  }
  // The upper edge of the bucket that holds quantile q.
  int64_t at(double q) const {
    const int64_t want = static_cast<int64_t>(q * static_cast<double>(total));
    int64_t seen = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      seen += counts[i];
      if (seen > want) {
        const int octave = static_cast<int>(i) / kSteps, step = static_cast<int>(i) % kSteps;
        return octave >= 4 ? ((16LL + step + 1) << (octave - 4)) : step + 1;
      }
    }
    return worst;
  }
};

// System calls entered by the calling thread while enabled, through the syscall-entry
// tracepoint; -1 when it cannot be opened (no tracefs, or perf events not allowed).
class SyscallCounter {
 public:
  SyscallCounter() {
    FILE* idFile = fopen("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id", "r");
    if (idFile == nullptr)
      idFile = fopen("/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id", "r");
    long long id = -1;
    if (idFile != nullptr) {
      if (fscanf(idFile, "%lld", &id) != 1) id = -1;
      fclose(idFile);
    }
    if (id < 0) return;
    perf_event_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.size = sizeof(attr);
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = static_cast<uint64_t>(id);
    attr.disabled = 1;
    attr.exclude_hv = 1;
    fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~SyscallCounter() {
    if (fd >= 0) close(fd);
  }
  void start() {
    if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  }
  // The count since start, less the disabling call's own entry.
  long long stop() {
    if (fd < 0) return -1;
    ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
    long long n = 0;
    if (read(fd, &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) return -1;
    return n > 0 ? n - 1 : 0;
  }

 private:
  int fd = -1;
};

struct ThreadCounts {
  long long syscalls = 0;
  long faults = 0;
  long switches = 0;
};

std::mutex sMergeLock;
Histogram sAll;
ThreadCounts sWorstCounts;
std::atomic<int> sMerged{0};
MacroSink::Run sRun;

void startSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sAll = Histogram();
  sWorstCounts = ThreadCounts();
  sMerged.store(0);
  // Without the crash hook: the figures are the record path and the flush thread alone.
  sRun = MacroSink::start("jog_latency", {{"hookne", "0"}});
  usleep(500000);  // an idle sink: its flush thread lowered, its reserve trimmed
}

void stopSink(const benchmark::State& state) {
  if (state.thread_index() == 0) MacroSink::stop(&sRun);
}

// Each producer: 15 calls, then a timed one, then a spin until the next 16 are due.
void BM_FileJogger_pacedBurstLatency(benchmark::State& state) {
  const double perThreadRate = static_cast<double>(state.range(0)) * 1000.0;
  const int64_t groupNs = static_cast<int64_t>(1e9 * kTimedEvery / perThreadRate);
  auto* sink = dynamic_cast<File::FileJogger*>(Jogger::active());
  const uint64_t droppedBefore = sink != nullptr ? sink->droppedCount() : 0;
  Histogram mine;
  ThreadCounts counts;
  for (auto _ : state) {
    uint32_t serial = 0;
    CAM_JOG_ENTER(kModuleId, AppRequest, ++serial);  // the thread's first event: its lane
    SyscallCounter syscalls;
    rusage before;
    getrusage(RUSAGE_THREAD, &before);
    syscalls.start();
    const int64_t end = nowNs() + static_cast<int64_t>(burstSeconds() * 1e9);
    int64_t due = nowNs();
    for (int64_t t1 = 0; t1 < end;) {
      for (int j = 0; j < kTimedEvery - 1; ++j) CAM_JOG_ENTER(kModuleId, AppRequest, ++serial);
      const int64_t t0 = nowNs();
      CAM_JOG_ENTER(kModuleId, AppRequest, ++serial);
      t1 = nowNs();
      mine.add(t1 - t0);
      due += groupNs;
      while (nowNs() < due) {
      }
    }
    counts.syscalls = syscalls.stop();
    rusage after;
    getrusage(RUSAGE_THREAD, &after);
    counts.faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    counts.switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
  }
  {
    std::lock_guard<std::mutex> lock(sMergeLock);
    sAll.merge(mine);
    sWorstCounts.syscalls = std::max(sWorstCounts.syscalls, counts.syscalls);
    sWorstCounts.faults = std::max(sWorstCounts.faults, counts.faults);
    sWorstCounts.switches = std::max(sWorstCounts.switches, counts.switches);
  }
  sMerged.fetch_add(1);
  // Thread 0 reports for all once every thread has merged its share.
  if (state.thread_index() != 0) return;
  while (sMerged.load() < state.threads()) usleep(1000);
  std::lock_guard<std::mutex> lock(sMergeLock);
  state.counters["p50_ns"] = static_cast<double>(sAll.at(0.5));
  state.counters["p99_ns"] = static_cast<double>(sAll.at(0.99));
  state.counters["p99.99_ns"] = static_cast<double>(sAll.at(0.9999));
  state.counters["worst_ns"] = static_cast<double>(sAll.worst);
  state.counters["timed"] = static_cast<double>(sAll.total);
  state.counters["dropped"] =
      static_cast<double>(sink != nullptr ? sink->droppedCount() - droppedBefore : 0);
  // The most any producer thread asked of the kernel after its first event.
  state.counters["syscalls"] = static_cast<double>(sWorstCounts.syscalls);
  state.counters["faults"] = static_cast<double>(sWorstCounts.faults);
  state.counters["ctx_switches"] = static_cast<double>(sWorstCounts.switches);
}
// Records per second per thread, in thousands: six threads at 300 give the flush thread a fifth
// of what it writes at most; at 1000 it falls behind on a loaded machine, and the run drops.
BENCHMARK(BM_FileJogger_pacedBurstLatency)
    ->Setup(startSink)
    ->Teardown(stopSink)
    ->Arg(100)
    ->Arg(300)
    ->Threads(6)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
