// jogview over many runs: --rows (log lines a second into rows), --compare of two runs of about
// 2 M lines each beside two summaries of the same files, and DuckDB's per-module p99 over the
// rows of 100 jogsim runs. The logs are written first by the continuous file sink (four threads
// playing eight modules, as jogview_bench does); the tools run as processes on cached files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "file/FileJogger.h"
#include "jog/Jogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

extern char** environ;

using namespace Optik::Utils::Jog;
using Optik::Utils::Jog::File::FileJogger;

namespace {

constexpr const char* kJogview = JOGVIEW_PATH;
constexpr const char* kJogsim = JOGSIM_PATH;
constexpr const char* kDuckdbQuery = JOG_DUCKDB_QUERY;

constexpr uint64_t kTargetLines = 2000000;  // a run of the size --compare is measured on
constexpr uint64_t kLinesPerRequest = 56;   // what play() writes per serial, all producers
constexpr int kProducers = 4;
constexpr uint32_t kBatchRequests = 2000;
constexpr int kFleetRuns = 100;
constexpr int kFleetParallel = 10;
constexpr uint32_t kModules[] = {0x187001, 0x207001,  0x401001,  0x404001,
                                 0x804001, 0x1004001, 0x1004002, 0x1002001};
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

void play(Jogger& sink, int producer, uint32_t first, uint32_t count) {
  for (uint32_t serial = first; serial < first + count; ++serial) {
    for (int m = producer * 2; m < producer * 2 + 2; ++m) {
      const uint32_t module = kModules[m];
      sink.onLogFuncLife(module, "Node", "onRequest", FUNCLIFE_ENTER);
      sink.onLogEnter(module, "onRequest", kTypes[m], serial);
      sink.onLogFuncLifeExt(module, "Node", "node.step", FUNCLIFE_SCOPE_ENTER, serial, 0, 0);
      sink.onLogFuncLifeExt(module, "Node", "node.step", FUNCLIFE_SCOPE_EXIT, serial, 0, 0);
      char text[96];
      const int n = snprintf(text, sizeof text, "request %u: buffer %u queued", serial, serial % 8);
      sink.onLogDetails(module, "Node", DETAILS_DEBUG, text, static_cast<size_t>(n));
      sink.onLogExit(module, "onRequest", kTypes[m], serial);
      sink.onLogFuncLife(module, "Node", "onRequest", FUNCLIFE_EXIT);
    }
  }
}

// Runs argv with standard output into outPath and standard error on /dev/null; its status.
int run(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

uint64_t countLines(const std::string& path) {
  uint64_t lines = 0;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
      for (size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    }
    fclose(f);
  }
  return lines;
}

// Two runs of about kTargetLines each, in folders of their own, written once per program run.
struct Logs {
  std::string root;
  std::string folders[2];
  uint64_t lines[2] = {};

  Logs() {
    char dir[] = "/tmp/jogview_fleet_bench_XXXXXX";
    root = mkdtemp(dir) != nullptr ? dir : "/tmp";
    Optik::Host::setLogHook(&sQuiet);
    Optik::Host::setProperty("vendor.debug.camera.jog.hookne", "0");
    for (int side = 0; side < 2; ++side) {
      folders[side] = root + "/run" + std::to_string(side);
      Optik::Host::setProperty("vendor.debug.camera.jog.folder", folders[side].c_str());
      FileJogger sink;
      sink.onInit();
      const uint32_t requests = static_cast<uint32_t>(kTargetLines / kLinesPerRequest);
      for (uint32_t first = 1; first < requests; first += kBatchRequests) {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
          producers.emplace_back(play, std::ref(sink), p, first, kBatchRequests);
        }
        for (std::thread& t : producers) t.join();
        sink.onFlush(30);
      }
      sink.onUninit();
      for (const std::string& file : logFiles(folders[side])) lines[side] += countLines(file);
    }
    Optik::Host::setLogHook(nullptr);
  }
  ~Logs() {
    if (system(("rm -rf " + root).c_str()) != 0) {
    }
  }
  // The run's files: past 180 MiB the writer rotates to the next.
  static std::vector<std::string> logFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (FILE* p = popen(("ls " + folder + "/cam_jog_*.txt").c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, p) != nullptr) {
        files.emplace_back(line, strcspn(line, "\n"));
      }
      pclose(p);
    }
    return files;
  }
};

const Logs& logs() {
  static Logs l;
  return l;
}

void BM_Rows(benchmark::State& state) {
  const Logs& l = logs();
  const std::string out = l.root + "/rows.ndjson";
  for (auto _ : state) {
    if (run({kJogview, "--rows", out, l.folders[0]}) != 0) state.SkipWithError("jogview failed");
  }
  state.counters["lines"] = static_cast<double>(l.lines[0]);
  state.counters["linesPerSecond"] = benchmark::Counter(
      static_cast<double>(l.lines[0] * state.iterations()), benchmark::Counter::kIsRate);
  struct stat st;
  if (stat(out.c_str(), &st) == 0) state.counters["rowsMiB"] = st.st_size / 1048576.0;
}

void BM_TwoSummaries(benchmark::State& state) {
  const Logs& l = logs();
  for (auto _ : state) {
    if (run({kJogview, l.folders[0]}) != 0 || run({kJogview, l.folders[1]}) != 0) {
      state.SkipWithError("jogview failed");
    }
  }
  state.counters["lines"] = static_cast<double>(l.lines[0] + l.lines[1]);
}

void BM_Compare(benchmark::State& state) {
  const Logs& l = logs();
  for (auto _ : state) {
    // Exit 0: nothing gated; the same play on both sides.
    if (run({kJogview, "--compare", l.folders[0], l.folders[1]}) != 0) {
      state.SkipWithError("jogview --compare failed");
    }
  }
  state.counters["lines"] = static_cast<double>(l.lines[0] + l.lines[1]);
}

// The rows of kFleetRuns short jogsim runs, one file per run, as DuckDB reads a fleet's.
struct Fleet {
  std::string root;
  Fleet() {
    root = logs().root + "/fleet";
    mkdir(root.c_str(), 0755);
    setenv("JOG_LOG_LEVEL", "E", 1);
    std::vector<std::string> argv = {kJogview, "--rows", root + "/rows/"};
    for (int i = 0; i < kFleetRuns; i += kFleetParallel) {
      std::vector<std::thread> sims;
      for (int j = i; j < i + kFleetParallel && j < kFleetRuns; ++j) {
        const std::string folder = root + "/run" + std::to_string(j);
        argv.push_back(folder);
        sims.emplace_back([folder] {
          run({kJogsim, "-q", "-n", "150", "-r", "300", "-p",
               "vendor.debug.camera.jog.folder=" + folder});
        });
      }
      for (std::thread& t : sims) t.join();
    }
    run(argv);
  }
};

// The p99 per module across every run, as the user guide gives it; the query's own time comes
// from the script, beside the whole node process.
void BM_DuckdbP99OverFleet(benchmark::State& state) {
  static Fleet fleet;
  const std::string glob = fleet.root + "/rows/*.ndjson";
  const std::string sql =
      "SELECT module, count(*) AS stays, quantile_disc(duration_us, 0.99) AS p99_us FROM "
      "read_json('" +
      glob +
      "', format = 'newline_delimited') WHERE kind = 'stay' AND \"end\" "
      "<> 'open' GROUP BY module ORDER BY p99_us DESC";
  // The global node_modules, where npm install -g puts the package.
  if (FILE* npm = popen("npm root -g 2>/dev/null", "r")) {
    char root[4096] = "";
    if (fgets(root, sizeof root, npm) != nullptr) {
      root[strcspn(root, "\n")] = '\0';
      setenv("NODE_PATH", root, 1);
    }
    pclose(npm);
  }
  const std::string outPath = fleet.root + "/query.json";
  double queryMs = 0;
  for (auto _ : state) {
    const int status = run({"node", kDuckdbQuery, sql}, outPath);
    FILE* out = fopen(outPath.c_str(), "r");
    const bool read = out != nullptr && fscanf(out, "{\"ms\":%lf", &queryMs) == 1;
    if (out != nullptr) fclose(out);
    if (status != 0 || !read) {
      state.SkipWithError("node or @duckdb/node-api is missing (scripts/setup.sh)");
      break;
    }
  }
  state.counters["queryMs"] = queryMs;
  state.counters["runs"] = kFleetRuns;
}

BENCHMARK(BM_Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TwoSummaries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DuckdbP99OverFleet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
