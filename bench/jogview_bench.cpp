// jogview's reading speed beside `wc -l` on the same log of about 180 MiB, which the library's
// continuous file sink writes here first (four threads playing a pipeline of eight modules:
// function lines, enter/exit, sub-requests, details, discards), and on a trace file of the same
// size that the trace sink writes from the same play. Both tools run as processes on the cached
// file, with jogview's memory beyond the mapped input beside its time; the in-process variants
// show what the model itself costs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "InputFiles.h"
#include "RunFigures.h"
#include "RunModel.h"
#include "RunReader.h"
#include "TraceJogger.h"
#include "file/FileJogger.h"
#include "jog/Jogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"
#include "jogplatform/Trace.h"

extern char** environ;

using namespace Optik::Utils::Jog;
using Optik::Utils::Jog::File::FileJogger;

namespace {

#ifdef JOGVIEW_PATH
constexpr const char* kJogview = JOGVIEW_PATH;
#else
constexpr const char* kJogview = "jogview";
#endif

constexpr uint64_t kTargetBytes = 175ull << 20;  // below the writer's 180 MiB rotation
constexpr int kProducers = 4;
constexpr uint32_t kBatchRequests = 2000;
constexpr uint32_t kModules[] = {0x187001, 0x207001,  0x401001,  0x404001,
                                 0x804001, 0x1004001, 0x1004002, 0x1002001};
constexpr const char* kFunctions[] = {"onDeviceRequest",  "onPipelineModel", "onP1Node",
                                      "onP2Node",         "onStreamPipe",    "onStreamFeatureA",
                                      "onStreamFeatureB", "onCaptureFeature"};
constexpr RequestTypeId kTypes[] = {AppRequest,
                                    AppRequest,
                                    PipelineFrame,
                                    PipelineFrame,
                                    S_P2Request,
                                    StreamingFeatureRequest,
                                    StreamingFeatureRequest,
                                    CaptureRequest};

class QuietLog : public Optik::Host::LogHook {
 public:
  void onLog(int, const char*, const char*) override {}
};
QuietLog sQuiet;

// Thread `producer` plays modules 2*producer and 2*producer+1 for requests [first, first+count).
void play(Jogger& sink, int producer, uint32_t first, uint32_t count) {
  for (uint32_t serial = first; serial < first + count; ++serial) {
    for (int m = producer * 2; m < producer * 2 + 2; ++m) {
      const uint32_t module = kModules[m];
      sink.onLogFuncLife(module, "Node", kFunctions[m], FUNCLIFE_ENTER);
      sink.onLogEnter(module, kFunctions[m], kTypes[m], serial);
      sink.onLogFuncLifeExt(module, "Node", "node.step", FUNCLIFE_SCOPE_ENTER, serial, 0, 0);
      sink.onLogFuncLifeExt(module, "Node", "node.step", FUNCLIFE_SCOPE_EXIT, serial, 0, 0);
      if (m + 1 < 8 && kTypes[m + 1] != kTypes[m]) {
        sink.onLogSubreqs(module, kFunctions[m], kTypes[m], serial, kTypes[m + 1], &serial, 1);
      }
      char text[96];
      const int n = snprintf(text, sizeof text, "request %u: buffer %u queued, %u in flight",
                             serial, serial % 8, serial % 5);
      sink.onLogDetails(module, "Node", serial % 97 == 0 ? DETAILS_WARNING : DETAILS_DEBUG, text,
                        static_cast<size_t>(n));
      if (serial % 50 == 0 && m == 7) {
        sink.onLogDiscard(module, kFunctions[m], kTypes[m], &serial, 1);
      } else {
        sink.onLogExit(module, kFunctions[m], kTypes[m], serial);
      }
      sink.onLogFuncLife(module, "Node", kFunctions[m], FUNCLIFE_EXIT);
    }
  }
}

// The log, written once per run of the benchmark program.
struct BenchLog {
  std::string folder;
  std::string path;
  uint64_t bytes = 0;

  BenchLog() {
    char dir[] = "/tmp/jogview_bench_XXXXXX";
    folder = mkdtemp(dir) != nullptr ? dir : "/tmp";
    Optik::Host::setLogHook(&sQuiet);
    Optik::Host::setProperty("vendor.debug.camera.jog.folder", folder.c_str());
    Optik::Host::setProperty("vendor.debug.camera.jog.hookne", "0");
    FileJogger sink;
    sink.onInit();
    for (uint32_t first = 1; bytes < kTargetBytes; first += kBatchRequests) {
      std::vector<std::thread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back(play, std::ref(sink), p, first, kBatchRequests);
      }
      for (std::thread& t : producers) t.join();
      sink.onFlush(30);
      path = newestLog();
      struct stat st;
      bytes = stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : kTargetBytes;
    }
    sink.onUninit();
    Optik::Host::setLogHook(nullptr);
  }
  ~BenchLog() {
    const std::string cmd = "rm -rf " + folder;
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string newestLog() const {
    const std::string cmd = "ls " + folder + "/cam_jog_*.txt | tail -1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[512];
      if (fgets(line, sizeof line, p) != nullptr) out = line;
      pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

const BenchLog& benchLog() {
  static BenchLog log;
  return log;
}

// The same pipeline through the trace sink into a trace file of about the log's size, as the
// trace modes write it beside the log (ftrace text: B/E sections, S/F slices, C counters).
struct BenchTrace {
  std::string path;
  uint64_t bytes = 0;

  BenchTrace() {
    path = benchLog().folder + "/jogsim_trace_bench.txt";
    setenv("JOG_TRACE_FILE", path.c_str(), 1);
    Optik::Host::setProperty("debug.atrace.tags.enableflags", "0x400");
    Optik::Host::resetTraceOutput();
    TraceJogger sink;
    for (uint32_t first = 1; bytes < kTargetBytes; first += kBatchRequests) {
      std::vector<std::thread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back(play, std::ref(sink), p, first, kBatchRequests);
      }
      for (std::thread& t : producers) t.join();
      struct stat st;
      bytes = stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : kTargetBytes;
    }
    Optik::Host::setProperty("debug.atrace.tags.enableflags", "0");
    Optik::Host::resetTraceOutput();
  }
};

const BenchTrace& benchTrace() {
  static BenchTrace trace;
  return trace;
}

// The resident anonymous memory of a running process in bytes (its heap and stacks: what the
// mapped input is not), 0 once it is gone.
uint64_t anonymousResident(pid_t pid) {
  FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (fgets(line, sizeof line, status) != nullptr) {
    if (sscanf(line, "RssAnon: %llu kB", &kib) == 1) break;
  }
  fclose(status);
  return kib * 1024;
}

// Runs argv with standard output and error on /dev/null; returns the exit status. With peakAnon
// set, the run's anonymous resident memory is sampled every millisecond and its peak kept there.
int run(const std::vector<std::string>& argv, uint64_t* peakAnon = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    while (peakAnon != nullptr && waitpid(pid, &status, WNOHANG) == 0) {
      *peakAnon = std::max(*peakAnon, anonymousResident(pid));
      usleep(1000);
    }
    if (peakAnon == nullptr) waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

// The first run (the file comes into the page cache) also measures memory: the peak of the
// anonymous resident memory is what the tool holds beyond the mapped input.
void runTool(benchmark::State& state, const std::vector<std::string>& argv,
             uint64_t inputBytes = benchLog().bytes) {
  uint64_t peakAnon = 0;
  run(argv, &peakAnon);
  for (auto _ : state) {
    if (run(argv) != 0) state.SkipWithError("the tool failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
  constexpr double kMiB = 1 << 20;
  state.counters["MiB"] = static_cast<double>(inputBytes) / kMiB;
  state.counters["anonPeakMiB"] = static_cast<double>(peakAnon) / kMiB;
}

void BM_WcL(benchmark::State& state) { runTool(state, {"wc", "-l", benchLog().path}); }

void BM_JogviewSummary(benchmark::State& state) { runTool(state, {kJogview, benchLog().path}); }

void BM_JogviewJsonAndHtml(benchmark::State& state) {
  const std::string json = benchLog().folder + "/bench.json";
  const std::string html = benchLog().folder + "/bench.html";
  runTool(state, {kJogview, "--json", json, "--html", html, benchLog().path});
}

void BM_WcLTrace(benchmark::State& state) {
  runTool(state, {"wc", "-l", benchTrace().path}, benchTrace().bytes);
}

void BM_JogviewTraceSummary(benchmark::State& state) {
  runTool(state, {kJogview, benchTrace().path}, benchTrace().bytes);
}

void BM_JogviewTraceJsonAndHtml(benchmark::State& state) {
  const std::string json = benchLog().folder + "/bench.json";
  const std::string html = benchLog().folder + "/bench.html";
  runTool(state, {kJogview, "--json", json, "--html", html, benchTrace().path}, benchTrace().bytes);
}

// The reading path without process start and exit: parse threads, model, figures.
void BM_JogviewInProcess(benchmark::State& state) {
  const BenchLog& log = benchLog();
  std::vector<std::string> errors;
  const std::vector<JogView::InputFile> files = JogView::collectInputs({log.path}, &errors);
  JogView::ReadOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  options.pairInChunks = true;  // as for the summary alone
  for (auto _ : state) {
    JogView::RunModel model;
    JogView::readInputs(files, options, &model, &errors);
    benchmark::DoNotOptimize(JogView::computeFigures(model.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.bytes));
}

BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_JogviewSummary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_JogviewJsonAndHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WcLTrace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_JogviewTraceSummary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_JogviewTraceJsonAndHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JogviewInProcess)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
