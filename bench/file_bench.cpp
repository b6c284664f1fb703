// Cost of the continuous file sink, side by side with spdlog's asynchronous logger writing the
// same line text, and with a floor (an uncontended lock, one clock read, a 64-byte copy and two
// atomic operations: what one reservation plus commit needs at the least).
//
// Producer side: FileJogger::onLogEnter (16-character caller name) and onLogDetails (100-character
// text) with 1 and 4 threads. Flush side: records turned into text and written per second from a
// queue of full buffers to a file on /dev/shm, against spdlog's file sink doing its backend's
// work (pattern formatting and writing) for the same number of messages.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "file/FileJogWriter.h"
#include "file/FileJogger.h"
#include "file/FileJoggerBase.h"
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

std::string benchFolder() {
  static std::string folder = [] {
    char path[] = "/dev/shm/jog_file_bench_XXXXXX";
    const char* made = mkdtemp(path);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

void removeFolderFiles() {
  const std::string cmd = "rm -f " + benchFolder() + "/*";
  if (system(cmd.c_str()) != 0) {}
}

class QuietLog : public Optik::Host::LogHook {
 public:
  void onLog(int, const char*, const char*) override {}
};
QuietLog sQuiet;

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

void BM_FileJogger_onLogEnter(benchmark::State& state) {
  uint32_t serial = 0;
  for (auto _ : state) sSink->onLogEnter(JOG_MODULE_ID, kCaller16, AppRequest, ++serial);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileJogger_onLogEnter)->Setup(startSink)->Teardown(stopSink)->Iterations(kProducerIterations)
    ->Threads(1)->Threads(4)->UseRealTime();

void BM_FileJogger_onLogDetails(benchmark::State& state) {
  for (auto _ : state) sSink->onLogDetails(JOG_MODULE_ID, "BenchTag", DETAILS_INFO, kText100.c_str(), kText100.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileJogger_onLogDetails)->Setup(startSink)->Teardown(stopSink)->Iterations(kProducerIterations)
    ->Threads(1)->Threads(4)->UseRealTime();

// --- spdlog asynchronous logger, same line text ---------------------------------------------

std::shared_ptr<spdlog::async_logger> sSpd;
std::shared_ptr<spdlog::details::thread_pool> sSpdPool;

void startSpd(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  sSpdPool = std::make_shared<spdlog::details::thread_pool>(kQueueSlots, 1);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(benchFolder() + "/spdlog.txt", true);
  sSpd = std::make_shared<spdlog::async_logger>("bench", sink, sSpdPool, spdlog::async_overflow_policy::block);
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
    sSpd->info("R {}:{} M[{}:{:x}] +  :{} #{}", "AppRequest", serial, "Jog", JOG_MODULE_ID, kCaller16, serial);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogAsync_enterLine)->Setup(startSpd)->Teardown(stopSpd)->Iterations(kProducerIterations)
    ->Threads(1)->Threads(4)->UseRealTime();

void BM_SpdlogAsync_detailsLine(benchmark::State& state) {
  for (auto _ : state) sSpd->info("{}", kText100);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogAsync_detailsLine)->Setup(startSpd)->Teardown(stopSpd)->Iterations(kProducerIterations)
    ->Threads(1)->Threads(4)->UseRealTime();

// --- Floor --------------------------------------------------------------------------------------

void BM_Floor_lockClockCopyTwoAtomics(benchmark::State& state) {
  std::mutex lock;  // one per thread: uncontended
  std::atomic<uint32_t> counter{0};
  alignas(64) char from[64];
  alignas(64) char to[64];
  memset(from, 'x', sizeof(from));
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    benchmark::DoNotOptimize(now);
    memcpy(to, from, sizeof(to));
    benchmark::DoNotOptimize(to);
    counter.fetch_add(1, std::memory_order_relaxed);
    counter.fetch_sub(1, std::memory_order_release);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor_lockClockCopyTwoAtomics)->Threads(1)->Threads(4)->UseRealTime();

// --- Flush side ---------------------------------------------------------------------------------

// A base sink whose queued buffers the benchmark drains itself, as the flush thread does.
class Backlog : public FileJoggerBase {
 public:
  uint32_t drain(FileJogWriter& writer) {
    std::lock_guard<std::mutex> guard(bufferLock);
    uint32_t n = 0;
    for (Buffer* b = filled.front(); b != nullptr; b = b->next.load()) n += sigWriteBuffer(writer, b);
    return n + sigWriteBuffer(writer, current.load());
  }
};

// The flush thread's work for a queue of kFlushRecords records: text lines written to a file.
void flushBacklog(benchmark::State& state, bool details) {
  Optik::Host::setLogHook(&sQuiet);
  Backlog backlog;
  for (int i = 0; i < kFlushRecords; ++i) {
    if (details) {
      backlog.onLogDetails(JOG_MODULE_ID, "BenchTag", DETAILS_INFO, kText100.c_str(), kText100.size());
    } else {
      backlog.onLogEnter(JOG_MODULE_ID, kCaller16, AppRequest, i);
    }
  }
  for (auto _ : state) {
    FileJogWriter writer;
    writer.setFolder(benchFolder().c_str());
    writer.open(true, "", true);
    benchmark::DoNotOptimize(backlog.drain(writer));
    writer.flush(false);
    writer.close();
    state.PauseTiming();
    removeFolderFiles();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlushRecords);
}

void BM_FlushThread_enterRecordsToFile(benchmark::State& state) { flushBacklog(state, false); }
BENCHMARK(BM_FlushThread_enterRecordsToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_FlushThread_detailsRecordsToFile(benchmark::State& state) { flushBacklog(state, true); }
BENCHMARK(BM_FlushThread_detailsRecordsToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// spdlog's backend work for one message: the file sink's pattern formatting and write.
void spdBackend(benchmark::State& state, bool details) {
  std::vector<std::string> payloads;
  payloads.reserve(kFlushRecords);
  for (int i = 0; i < kFlushRecords; ++i) {
    payloads.push_back(details ? kText100
                               : fmt::format("R {}:{} M[{}:{:x}] +  :{} #{}", "AppRequest", i, "Jog", JOG_MODULE_ID, kCaller16, i));
  }
  for (auto _ : state) {
    spdlog::sinks::basic_file_sink_st sink(benchFolder() + "/spdlog_backend.txt", true);
    sink.set_pattern("%m-%d %H:%M:%S.%f %P %t %L %n: %v");
    for (const std::string& p : payloads) {
      spdlog::details::log_msg msg("bench", spdlog::level::info, spdlog::string_view_t(p.data(), p.size()));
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
