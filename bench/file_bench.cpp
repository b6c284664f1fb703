// Cost of the continuous file sink, side by side with spdlog's asynchronous logger writing the
// same line text, and with the floors of floor.h (what one reservation plus commit needs at the
// least, private to each thread and shared by all) and the private floor with one shared serial
// counter.
//
// Producer side: every event operation of FileJoggerBase (enter with a 16-character caller name,
// details with a 100-character text, and the others) with 1, 2, 4 and 8 threads; each reports
// "per_call" (per call, as each thread sees it), "events_per_s" (all threads together) and the
// buffers the sink held. Pin the run (taskset) and repeat it (--benchmark_repetitions=5).
// Flush side: records turned into text and written per second from a queue of full buffers to a
// file on /dev/shm, against spdlog's file sink doing its backend's work (pattern formatting and
// writing) for the same number of messages. Passive side: the peak resident growth against maxKb.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "bench_folder.h"
#include "file/FileJogWriter.h"
#include "file/FileJogger.h"
#include "file/FileJoggerBase.h"
#include "file/PassiveJogger.h"
#include "floor.h"
#include "jog/Jogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

constexpr const char* kCaller16 = "onProcessFrame16";  // 16 characters
const std::string kText100(100, 'd');
constexpr int64_t kProducerIterations = 1000000;
constexpr size_t kQueueSlots = 1 << 18;  // spdlog's queue: large, so producers are not throttled
constexpr int kFlushRecords = 200000;

// Made at the first use and removed at the exit (a copy of its path outlives the statics).
char sMadeFolder[] = "/dev/shm/jog_file_bench_XXXXXX";

std::string benchFolder() {
  static std::string folder = [] {
    if (mkdtemp(sMadeFolder) == nullptr) return std::string("/tmp");
    atexit([] { JogBench::removeFolder(sMadeFolder); });
    return std::string(sMadeFolder);
  }();
  return folder;
}

void removeFolderFiles() { JogBench::removeFiles(benchFolder()); }

class QuietLog : public Optik::Host::LogHook {
 public:
  void onLog(int, const char*, const char*) override {}
};
QuietLog sQuiet;

// --- Floors --------------------------------------------------------------------------------

using JogBench::addThreadCounters;
using JogBench::threadCounts;

JOG_BENCH_FLOORS();

// The least a sink that writes every thread's records in one serial order needs: the private
// floor plus one increment of a counter that all threads share (on a line of its own). What it
// costs at 8 threads bounds any design that hands out a dense serial per event.
struct alignas(64) SharedSerial {
  std::atomic<uint32_t> value{0};
};
SharedSerial sSharedSerial;

void BM_FloorPrivateWithSharedSerial(benchmark::State& state) {
  JogBench::FloorWords words;
  alignas(64) char from[64];
  alignas(64) char to[64];
  memset(from, 'x', sizeof(from));
  for (auto _ : state) {
    benchmark::DoNotOptimize(sSharedSerial.value.fetch_add(1, std::memory_order_relaxed));
    JogBench::floorStep(words, from, to);
  }
  addThreadCounters(state, 1);
}
BENCHMARK(BM_FloorPrivateWithSharedSerial)->Apply(threadCounts);

// --- FileJogger producers -------------------------------------------------------------------

FileJogger* sSink = nullptr;

void startSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  Optik::Host::setLogHook(&sQuiet);
  Optik::Host::setProperty("vendor.debug.camera.jog.folder", benchFolder().c_str());
  sSink = new FileJogger();
  sSink->onInit();
}

void stopSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sSink->onUninit();
  delete sSink;
  sSink = nullptr;
  removeFolderFiles();
}

// The buffers the sink held when the first thread finished: 1 to 4 when the flush thread keeps up
// (recycled buffers), more when the producers outran it and fresh buffers were allocated.
void addBufferCounter(benchmark::State& state) {
  if (state.thread_index() == 0) {
    state.counters["buffers"] = static_cast<double>(sSink->bufferCount());
    state.counters["dropped"] = static_cast<double>(sSink->droppedCount());
  }
}

enum class Op { Enter, Exit, Subreqs, Details, FuncLife, FuncLifeExt, Discard };

const uint32_t kSerials[2] = {7, 8};

void produceInto(Jogger& sink, benchmark::State& state, Op op) {
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    switch (op) {
      case Op::Enter:
        sink.onLogEnter(JOG_MODULE_ID, kCaller16, AppRequest, serial);
        break;
      case Op::Exit:
        sink.onLogExit(JOG_MODULE_ID, kCaller16, AppRequest, serial);
        break;
      case Op::Subreqs:
        sink.onLogSubreqs(JOG_MODULE_ID, kCaller16, AppRequest, serial, PipelineFrame, kSerials, 2);
        break;
      case Op::Details:
        sink.onLogDetails(JOG_MODULE_ID, "BenchTag", DETAILS_INFO, kText100.c_str(),
                          kText100.size());
        break;
      case Op::FuncLife:
        sink.onLogFuncLife(JOG_MODULE_ID, "BenchTag", kCaller16, FUNCLIFE_ENTER);
        break;
      case Op::FuncLifeExt:
        sink.onLogFuncLifeExt(JOG_MODULE_ID, "BenchTag", kCaller16, FUNCLIFE_ENTER, 1, 2, serial);
        break;
      case Op::Discard:
        sink.onLogDiscard(JOG_MODULE_ID, kCaller16, AppRequest, kSerials, 2);
        break;
    }
  }
  addThreadCounters(state, 1);
}

void produce(benchmark::State& state, Op op) {
  produceInto(*sSink, state, op);
  addBufferCounter(state);
}

#define JOG_FILE_PRODUCER(name, op)                                          \
  void BM_FileJogger_##name(benchmark::State& state) { produce(state, op); } \
  BENCHMARK(BM_FileJogger_##name)                                            \
      ->Setup(startSink)                                                     \
      ->Teardown(stopSink)                                                   \
      ->Iterations(kProducerIterations)                                      \
      ->Apply(threadCounts)

JOG_FILE_PRODUCER(onLogEnter, Op::Enter);
JOG_FILE_PRODUCER(onLogDetails, Op::Details);
JOG_FILE_PRODUCER(onLogExit, Op::Exit);
JOG_FILE_PRODUCER(onLogSubreqs, Op::Subreqs);
JOG_FILE_PRODUCER(onLogFuncLife, Op::FuncLife);
JOG_FILE_PRODUCER(onLogFuncLifeExt, Op::FuncLifeExt);
JOG_FILE_PRODUCER(onLogDiscard, Op::Discard);

// The slow mode of a single producer, made the rule: after every buffer's worth of records the
// benchmark (untimed) waits until the flush thread has written them, so the producer always
// writes into recycled buffers whose lines the flush thread, on another core, has just read.
// When the producer outruns the flush thread it gets fresh buffers instead, and the two cases
// used to differ by a factor of two.
constexpr int kRecordsPerBuffer = static_cast<int>(BUFFER_SIZE / 64);

void recycledBuffers(benchmark::State& state, Op op) {
  uint32_t serial = 0;
  int inBuffer = 0;
  for (auto _ : state) {
    if (++inBuffer == kRecordsPerBuffer) {
      state.PauseTiming();
      sSink->onFlush(10);
      inBuffer = 0;
      state.ResumeTiming();
    }
    ++serial;
    if (op == Op::Enter) {
      sSink->onLogEnter(JOG_MODULE_ID, kCaller16, AppRequest, serial);
    } else {
      sSink->onLogDetails(JOG_MODULE_ID, "BenchTag", DETAILS_INFO, kText100.c_str(),
                          kText100.size());
    }
  }
  addThreadCounters(state, 1);
  addBufferCounter(state);
}

void BM_FileJogger_onLogEnterRecycled(benchmark::State& state) {
  recycledBuffers(state, Op::Enter);
}
BENCHMARK(BM_FileJogger_onLogEnterRecycled)
    ->Setup(startSink)
    ->Teardown(stopSink)
    ->Iterations(kProducerIterations)
    ->UseRealTime();
void BM_FileJogger_onLogDetailsRecycled(benchmark::State& state) {
  recycledBuffers(state, Op::Details);
}
BENCHMARK(BM_FileJogger_onLogDetailsRecycled)
    ->Setup(startSink)
    ->Teardown(stopSink)
    ->Iterations(kProducerIterations)
    ->UseRealTime();

// --- Producers alone -----------------------------------------------------------------------------

// The producer path with nothing else in the way: a sink of every lane without a flush thread,
// its pool filled beforehand with the buffers the run takes (mapped and touched), so that no
// producer waits for new memory or for lines the flush thread holds. Threads of different lanes
// share nothing on this path.
constexpr int64_t kPrefilledIterations = 200000;
constexpr size_t kLargestRecord = 160;  // a details record of kText100, rounded up

class Prefilled : public FileJoggerBase {
 public:
  explicit Prefilled(size_t buffers) : FileJoggerBase(kMaxLanes) {
    for (size_t i = 0; i < buffers; ++i) {
      Buffer* buffer = pool().newBuffer();
      if (buffer == nullptr) break;
      std::lock_guard<std::mutex> lock(bufferLock());
      pool().putLocked(buffer);
    }
  }
};
Prefilled* sPrefilled = nullptr;

void startPrefilled(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  const size_t records = static_cast<size_t>(state.threads()) * kPrefilledIterations;
  sPrefilled = new Prefilled(records * kLargestRecord / BUFFER_SIZE + FileJoggerBase::kMaxLanes);
}

void stopPrefilled(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  // A run that dropped anything gives no cost figure: say it.
  if (sPrefilled->droppedCount() != 0) {
    fprintf(stderr, "prefilled run dropped %llu events\n",
            static_cast<unsigned long long>(sPrefilled->droppedCount()));
  }
  delete sPrefilled;
  sPrefilled = nullptr;
}

#define JOG_PREFILLED_PRODUCER(name, op)                              \
  void BM_FileJoggerBase_##name##Prefilled(benchmark::State& state) { \
    produceInto(*sPrefilled, state, op);                              \
  }                                                                   \
  BENCHMARK(BM_FileJoggerBase_##name##Prefilled)                      \
      ->Setup(startPrefilled)                                         \
      ->Teardown(stopPrefilled)                                       \
      ->Iterations(kPrefilledIterations)                              \
      ->Apply(threadCounts)

JOG_PREFILLED_PRODUCER(onLogEnter, Op::Enter);
JOG_PREFILLED_PRODUCER(onLogDetails, Op::Details);
JOG_PREFILLED_PRODUCER(onLogExit, Op::Exit);
JOG_PREFILLED_PRODUCER(onLogSubreqs, Op::Subreqs);
JOG_PREFILLED_PRODUCER(onLogFuncLife, Op::FuncLife);
JOG_PREFILLED_PRODUCER(onLogDiscard, Op::Discard);

// --- Passive producers ---------------------------------------------------------------------------

// Every event kind into a passive sink with its thread running, history at its default share.
PassiveJogger* sPassiveSink = nullptr;

void startPassiveSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  Optik::Host::setLogHook(&sQuiet);
  Optik::Host::setProperty("vendor.debug.camera.jog.maxkb", "65536");
  sPassiveSink = new PassiveJogger();
  sPassiveSink->onInit();
}

void stopPassiveSink(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sPassiveSink->onUninit();
  delete sPassiveSink;
  sPassiveSink = nullptr;
  Optik::Host::setProperty("vendor.debug.camera.jog.maxkb", "");
}

#define JOG_PASSIVE_PRODUCER(name, op)                                                             \
  void BM_PassiveJogger_##name(benchmark::State& state) { produceInto(*sPassiveSink, state, op); } \
  BENCHMARK(BM_PassiveJogger_##name)                                                               \
      ->Setup(startPassiveSink)                                                                    \
      ->Teardown(stopPassiveSink)                                                                  \
      ->Iterations(kProducerIterations)                                                            \
      ->Apply(threadCounts)

JOG_PASSIVE_PRODUCER(onLogEnter, Op::Enter);
JOG_PASSIVE_PRODUCER(onLogDetails, Op::Details);
JOG_PASSIVE_PRODUCER(onLogExit, Op::Exit);
JOG_PASSIVE_PRODUCER(onLogSubreqs, Op::Subreqs);
JOG_PASSIVE_PRODUCER(onLogFuncLife, Op::FuncLife);
JOG_PASSIVE_PRODUCER(onLogDiscard, Op::Discard);

// --- Continuous sink memory bound ----------------------------------------------------------------

// Eight producers flat out into the continuous sink for the given seconds, then slowed down: the
// peak resident growth against the bound ("rss_over_bound_mb", to stay within 16), the events
// dropped on the way and whether the slow ones all reached the file again ("slow_lost", 0).
long residentKb();

void BM_FileJogger_floodEightProducers(benchmark::State& state) {
  constexpr int kFlooders = 8;
  constexpr int kBoundMb = 128;
  Optik::Host::setLogHook(&sQuiet);
  Optik::Host::setProperty("vendor.debug.camera.jog.folder", benchFolder().c_str());
  Optik::Host::setProperty("vendor.debug.camera.jog.contmaxmb", std::to_string(kBoundMb).c_str());
  for (auto _ : state) {
    const long startKb = residentKb();
    long peakKb = startKb;
    uint64_t events = 0;
    uint64_t dropped = 0;
    {
      FileJogger sink;
      sink.onInit();
      std::atomic<bool> fast{true};
      std::atomic<uint64_t> logged{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kFlooders; ++t) {
        threads.emplace_back([&] {
          uint64_t n = 0;
          while (fast.load(std::memory_order_relaxed)) {
            sink.onLogDetails(JOG_MODULE_ID, "BenchTag", DETAILS_INFO, kText100.c_str(),
                              kText100.size());
            ++n;
          }
          logged.fetch_add(n);
        });
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(state.range(0));
      while (std::chrono::steady_clock::now() < end) {
        peakKb = std::max(peakKb, residentKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      fast.store(false);
      for (std::thread& t : threads) t.join();
      const uint64_t droppedFast = sink.droppedCount();
      for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sink.onLogDetails(JOG_MODULE_ID, "BenchTag", DETAILS_INFO, "slow", 4);
      }
      sink.onUninit();
      events = logged.load() + 100;
      dropped = sink.droppedCount();
      state.counters["slow_lost"] = static_cast<double>(dropped - droppedFast);
    }
    state.counters["rss_over_bound_mb"] = static_cast<double>(peakKb - startKb) / 1024.0 - kBoundMb;
    state.counters["dropped_share"] = static_cast<double>(dropped) / static_cast<double>(events);
    state.counters["events_per_s"] =
        static_cast<double>(events) / static_cast<double>(state.range(0));
    removeFolderFiles();
  }
  Optik::Host::setProperty("vendor.debug.camera.jog.contmaxmb", "");
}
BENCHMARK(BM_FileJogger_floodEightProducers)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// --- Passive sink memory bound -----------------------------------------------------------------

// Producers at full rate into a passive sink whose history is capped at kPassiveMaxKb: the peak
// resident size the process grew by while they ran, as a multiple of maxKb ("rss_per_maxKb";
// the bound is maxKb plus what is in flight, so about 1).
constexpr int kPassiveMaxKb = 16384;
PassiveJogger* sPassive = nullptr;
std::atomic<bool> sSampling{false};
std::atomic<long> sPeakRssKb{0};
long sStartRssKb = 0;
std::thread sSampler;

long residentKb() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void startPassive(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  Optik::Host::setLogHook(&sQuiet);
  Optik::Host::setProperty("vendor.debug.camera.jog.folder", benchFolder().c_str());
  Optik::Host::setProperty("vendor.debug.camera.jog.maxkb", std::to_string(kPassiveMaxKb).c_str());
  sStartRssKb = residentKb();
  sPeakRssKb.store(sStartRssKb);
  sPassive = new PassiveJogger();
  sPassive->onInit();
  sSampling.store(true);
  sSampler = std::thread([] {
    while (sSampling.load()) {
      const long kb = residentKb();
      if (kb > sPeakRssKb.load()) sPeakRssKb.store(kb);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
}

void stopPassive(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sSampling.store(false);
  sSampler.join();
  sPassive->onUninit();
  delete sPassive;
  sPassive = nullptr;
  Optik::Host::setProperty("vendor.debug.camera.jog.maxkb", "");
  removeFolderFiles();
}

void BM_PassiveJogger_onLogEnterMemory(benchmark::State& state) {
  uint32_t serial = 0;
  for (auto _ : state) sPassive->onLogEnter(JOG_MODULE_ID, kCaller16, AppRequest, ++serial);
  addThreadCounters(state, 1);
  if (state.thread_index() == 0) {
    const long grown = residentKb() > sPeakRssKb.load() ? residentKb() : sPeakRssKb.load();
    state.counters["rss_per_maxKb"] = static_cast<double>(grown - sStartRssKb) / kPassiveMaxKb;
    state.counters["buffers"] = static_cast<double>(sPassive->bufferCount());
  }
}
BENCHMARK(BM_PassiveJogger_onLogEnterMemory)
    ->Setup(startPassive)
    ->Teardown(stopPassive)
    ->Iterations(4 * kProducerIterations)
    ->Apply(threadCounts);

// --- spdlog asynchronous logger, same line text ---------------------------------------------

std::shared_ptr<spdlog::async_logger> sSpd;
std::shared_ptr<spdlog::details::thread_pool> sSpdPool;

void startSpd(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sSpdPool = std::make_shared<spdlog::details::thread_pool>(kQueueSlots, 1);
  auto sink =
      std::make_shared<spdlog::sinks::basic_file_sink_mt>(benchFolder() + "/spdlog.txt", true);
  sSpd = std::make_shared<spdlog::async_logger>("bench", sink, sSpdPool,
                                                spdlog::async_overflow_policy::block);
  sSpd->set_pattern("%m-%d %H:%M:%S.%f %P %t %L %n: %v");
}

void stopSpd(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sSpd->flush();
  sSpd.reset();
  sSpdPool.reset();
  removeFolderFiles();
}

void BM_SpdlogAsync_enterLine(benchmark::State& state) {
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    sSpd->info("R {}:{} M[{}:{:x}] +  :{} #{}", "AppRequest", serial, "Jog", JOG_MODULE_ID,
               kCaller16, serial);
  }
  addThreadCounters(state, 1);
}
BENCHMARK(BM_SpdlogAsync_enterLine)
    ->Setup(startSpd)
    ->Teardown(stopSpd)
    ->Iterations(kProducerIterations)
    ->Apply(threadCounts);

void BM_SpdlogAsync_detailsLine(benchmark::State& state) {
  for (auto _ : state) sSpd->info("{}", kText100);
  addThreadCounters(state, 1);
}
BENCHMARK(BM_SpdlogAsync_detailsLine)
    ->Setup(startSpd)
    ->Teardown(stopSpd)
    ->Iterations(kProducerIterations)
    ->Apply(threadCounts);

// --- Flush side ---------------------------------------------------------------------------------

// A base sink of every lane whose queued buffers the benchmark drains itself, merged as the
// flush thread and the crash handler merge them.
class Backlog : public FileJoggerBase {
 public:
  // Spares for every record of the run: producers never map, and nothing else would here.
  explicit Backlog(size_t spares) : FileJoggerBase(kMaxLanes) {
    hookMode().store(2);
    pool().stock(spares);
  }
  void drain(FileJogWriter& writer) { crashDumper().writeHistory(writer); }
};

// The flush thread's work for a queue of kFlushRecords records, logged by state.range(0)
// threads at once (so as many lanes to merge): text lines written to a file.
void flushBacklog(benchmark::State& state, bool details) {
  Optik::Host::setLogHook(&sQuiet);
  Backlog backlog(static_cast<size_t>(kFlushRecords) * kLargestRecord / BUFFER_SIZE +
                  FileJoggerBase::kMaxLanes);
  const int producers = static_cast<int>(state.range(0));
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t) {
    threads.emplace_back([&backlog, details, producers, t] {
      for (int i = t; i < kFlushRecords; i += producers) {
        if (details) {
          backlog.onLogDetails(JOG_MODULE_ID, "BenchTag", DETAILS_INFO, kText100.c_str(),
                               kText100.size());
        } else {
          backlog.onLogEnter(JOG_MODULE_ID, kCaller16, AppRequest, i);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (auto _ : state) {
    FileJogWriter writer;
    writer.setFolder(benchFolder().c_str());
    writer.open(true, "", true);
    backlog.drain(writer);
    writer.flush(false);
    writer.close();
    state.PauseTiming();
    removeFolderFiles();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlushRecords);
  state.counters["dropped"] = static_cast<double>(backlog.droppedCount());
}

void BM_FlushThread_enterRecordsToFile(benchmark::State& state) { flushBacklog(state, false); }
BENCHMARK(BM_FlushThread_enterRecordsToFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(1)
    ->Arg(4);
void BM_FlushThread_detailsRecordsToFile(benchmark::State& state) { flushBacklog(state, true); }
BENCHMARK(BM_FlushThread_detailsRecordsToFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(1)
    ->Arg(4);

// spdlog's backend work for one message: the file sink's pattern formatting and write.
void spdBackend(benchmark::State& state, bool details) {
  std::vector<std::string> payloads;
  payloads.reserve(kFlushRecords);
  for (int i = 0; i < kFlushRecords; ++i) {
    payloads.push_back(details ? kText100
                               : fmt::format("R {}:{} M[{}:{:x}] +  :{} #{}", "AppRequest", i,
                                             "Jog", JOG_MODULE_ID, kCaller16, i));
  }
  for (auto _ : state) {
    spdlog::sinks::basic_file_sink_st sink(benchFolder() + "/spdlog_backend.txt", true);
    sink.set_pattern("%m-%d %H:%M:%S.%f %P %t %L %n: %v");
    for (const std::string& p : payloads) {
      spdlog::details::log_msg msg("bench", spdlog::level::info,
                                   spdlog::string_view_t(p.data(), p.size()));
      sink.log(msg);
    }
    sink.flush();
    state.PauseTiming();
    removeFolderFiles();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlushRecords);
}

void BM_SpdlogBackend_enterLinesToFile(benchmark::State& state) { spdBackend(state, false); }
BENCHMARK(BM_SpdlogBackend_enterLinesToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SpdlogBackend_detailsLinesToFile(benchmark::State& state) { spdBackend(state, true); }
BENCHMARK(BM_SpdlogBackend_detailsLinesToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
