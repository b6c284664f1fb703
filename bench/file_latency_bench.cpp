// The worst a report costs its caller: producer threads call CAM_JOG_ENTER through the public
// macros into the continuous sink (on /dev/shm), starting from an idle sink, at a paced rate per
// thread for a few seconds; every 16th call is timed with CLOCK_MONOTONIC (its own read, about
// 20 ns, is in the figure). A run counts only when nothing was dropped: each reports its drops.
//
// Per thread, from just after its first event to its last, the run also counts what the calls
// asked of the kernel: system calls (a perf counter of the syscall-entry tracepoint, when the
// kernel lets this process open one; -1 otherwise), page faults and context switches
// (getrusage). The pacing spins on the clock, so the producer's own loop makes no system call.
// over_1us counts the timed calls over a microsecond (to the histogram's 1/16).
//
// BM_Floor_pacedEmptyCall is the same burst with no sink and a call that does nothing: the tail
// the machine gives any thread, for the sink's figures to be read against.
//
// The sink's enter records are 64 bytes here, so a buffer holds 4096 of them: every change of
// buffers falls on a timed call (one timed call in 256), and the p99.99 reads the slow end of the
// changes.
//
// Pin it to one core per producer and one more (taskset -c 2-8 for 6 producers): with that many
// cores allowed, the sink is started from the last one, so that its threads (the flush thread,
// the watchdog's) keep to it, and each producer keeps to a core of its own.
// JOG_BURST_SECONDS sets the burst's length (default 5).
#include <linux/perf_event.h>
#include <sched.h>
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
  // Values in buckets wholly above ns.
  int64_t over(int64_t ns) const {
    int64_t n = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      const int octave = static_cast<int>(i) / kSteps, step = static_cast<int>(i) % kSteps;
      const int64_t lower = octave >= 4 ? (16LL + step) << (octave - 4) : step;
      if (lower > ns) n += counts[i];
    }
    return n;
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

// The cores the process may run on, as it started (the benchmarks narrow their threads' sets).
const std::vector<int>& allowedCpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> found;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return found;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) found.push_back(cpu);
    }
    return found;
  }();
  return cpus;
}

bool coresOfTheirOwn(const benchmark::State& state) {
  return allowedCpus().size() > static_cast<size_t>(state.threads());
}

void keepCallerTo(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

void resetFigures() {
  sAll = Histogram();
  sWorstCounts = ThreadCounts();
  sMerged.store(0);
}

void startSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  // Threads inherit the set of the thread that starts them.
  if (coresOfTheirOwn(state)) keepCallerTo({allowedCpus().back()});
  resetFigures();
  // Without the crash hook: the figures are the record path and the flush thread alone.
  sRun = MacroSink::start("jog_latency", {{"hookne", "0"}});
  keepCallerTo(allowedCpus());
  usleep(500000);  // an idle sink: its flush thread lowered, its reserve trimmed
}

void stopSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  MacroSink::stop(&sRun);
  keepCallerTo(allowedCpus());  // the benchmark's first thread ran as a producer
}

void startFloor(const benchmark::State& state) {
  if (state.thread_index() == 0) resetFigures();
}

void endFloor(const benchmark::State& state) {
  if (state.thread_index() == 0) keepCallerTo(allowedCpus());
}

// One thread's burst at state.range(0) thousand calls per second: a first call, then groups of
// 15 calls, a timed one and a spin until the next group is due. Thread 0 reports for all.
template <typename Call>
void pacedBurst(benchmark::State& state, Call call) {
  const double perThreadRate = static_cast<double>(state.range(0)) * 1000.0;
  const int64_t groupNs = static_cast<int64_t>(1e9 * kTimedEvery / perThreadRate);
  Histogram mine;
  ThreadCounts counts;
  if (coresOfTheirOwn(state)) {
    keepCallerTo({allowedCpus()[static_cast<size_t>(state.thread_index())]});
  }
  for (auto _ : state) {
    call();  // the thread's first event: its lane
    SyscallCounter syscalls;
    rusage before;
    getrusage(RUSAGE_THREAD, &before);
    syscalls.start();
    const int64_t end = nowNs() + static_cast<int64_t>(burstSeconds() * 1e9);
    int64_t due = nowNs();
    for (int64_t t1 = 0; t1 < end;) {
      for (int j = 0; j < kTimedEvery - 1; ++j) call();
      const int64_t t0 = nowNs();
      call();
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
  if (state.thread_index() != 0) return;
  while (sMerged.load() < state.threads()) usleep(1000);
  std::lock_guard<std::mutex> lock(sMergeLock);
  state.counters["p50_ns"] = static_cast<double>(sAll.at(0.5));
  state.counters["p99_ns"] = static_cast<double>(sAll.at(0.99));
  state.counters["p99.99_ns"] = static_cast<double>(sAll.at(0.9999));
  state.counters["worst_ns"] = static_cast<double>(sAll.worst);
  state.counters["timed"] = static_cast<double>(sAll.total);
  state.counters["over_1us"] = static_cast<double>(sAll.over(1000));
  // The most any thread asked of the kernel after its first event.
  state.counters["syscalls"] = static_cast<double>(sWorstCounts.syscalls);
  state.counters["faults"] = static_cast<double>(sWorstCounts.faults);
  state.counters["ctx_switches"] = static_cast<double>(sWorstCounts.switches);
}

void BM_FileJogger_pacedBurstLatency(benchmark::State& state) {
  auto* sink = dynamic_cast<File::FileJogger*>(Jogger::active());
  const uint64_t droppedBefore = sink != nullptr ? sink->droppedCount() : 0;
  uint32_t serial = 0;
  // What CAM_JOG_ENTER expands to here, with this function's name as the caller's (inside the
  // lambda the macro's __func__ would be "operator()"): the record keeps its 64 bytes.
  pacedBurst(state, [&serial] {
    detail::camJogEnter(kModuleId, "BM_FileJogger_pacedBurstLatency", AppRequest, ++serial);
  });
  if (state.thread_index() != 0) return;
  state.counters["dropped"] =
      static_cast<double>(sink != nullptr ? sink->droppedCount() - droppedBefore : 0);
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

// The machine's own share of the tail: the same threads, cores and pacing with no sink, timing a
// call that does nothing. Its slow calls are what the processor, the kernel and (in a virtual
// machine) the host took from a thread that asked nothing of them.
void BM_Floor_pacedEmptyCall(benchmark::State& state) {
  pacedBurst(state, [] { benchmark::ClobberMemory(); });
}
BENCHMARK(BM_Floor_pacedEmptyCall)
    ->Setup(startFloor)
    ->Teardown(endFloor)
    ->Arg(100)
    ->Threads(6)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
