// End to end: jogsim runs as a child process in every mode, stalls a module, faults; its real
// outputs (log files, platform log, trace file, exception report, crash file) are read back and
// checked line by line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "JogTestSupport.h"
#include "jog/JogTable.h"

using Optik::Utils::Jog::JogTable;

namespace {

#ifdef JOGSIM_PATH
constexpr const char* kJogsim = JOGSIM_PATH;
#else
constexpr const char* kJogsim = nullptr;
#endif

constexpr int kRunTimeoutS = 60;
constexpr unsigned kRequests = 60;
constexpr const char* kRate = "100";
constexpr uint32_t kDeviceModule = 0x187001;

// Environment variables of the host layer: the test decides each of them for the child.
const char* const kHostEnv[] = {"JOG_PROPERTIES", "JOG_LOG_LEVEL", "JOG_TRACE_FILE", "JOG_KRE_DIR"};

struct ChildRun {
  pid_t pid = 0;
  pid_t pipelinePid = 0;  // the process that ran the library, from the summary
  bool exited = false;
  int exitCode = -1;
  bool signaled = false;
  int signal = 0;
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The viewer command the summary names: the jogview built beside jogsim, else the bare name.
std::string jogviewCommand() {
  std::string beside(kJogsim);
  beside.resize(beside.rfind('/') + 1);
  beside += "jogview";
  return access(beside.c_str(), X_OK) == 0 ? beside : "jogview";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

// The summary line that tells how the pipeline process ended: the way jogsim itself ended.
std::string endLine(const ChildRun& run) {
  const std::string head = "\n  pipeline     process " + std::to_string(run.pipelinePid) + " ";
  if (run.signaled) return head + "ended by signal " + std::to_string(run.signal) + " (";
  return head + "exited with code " + std::to_string(run.exitCode) + "\n";
}

// Files of folder whose names start with prefix (and do not contain exclude), sorted by name.
std::vector<std::string> filesIn(const std::string& folder, const std::string& prefix,
                                 const std::string& exclude = "") {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    if (!exclude.empty() && name.find(exclude) != std::string::npos) continue;
    out.push_back(folder + "/" + name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs jogsim in cwd with the given arguments and environment; onLine sees each line of its
// standard output as it arrives, with the pid of jogsim (while the child still runs).
ChildRun runJogsim(const std::string& cwd, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::function<void(const std::string&, pid_t)>& onLine = {}) {
  ChildRun run;
  int outPipe[2];
  if (pipe(outPipe) != 0) return run;
  const std::string errPath = cwd + "/jogsim_stderr.txt";
  run.pid = fork();
  if (run.pid == 0) {
    // A group of its own, so that a timeout also ends the pipeline process jogsim starts.
    setpgid(0, 0);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    for (const char* name : kHostEnv) unsetenv(name);
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(outPipe[1], STDOUT_FILENO);
    if (errFd >= 0) dup2(errFd, STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kJogsim));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kJogsim, argv.data());
    _exit(121);
  }
  close(outPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutS);
  std::string pending;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-run.pid, SIGKILL);
      run.timedOut = true;
      break;
    }
    pollfd p{outPipe[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      if (onLine) onLine(pending.substr(0, nl), run.pid);
      pending.erase(0, nl + 1);
    }
  }
  close(outPipe[0]);
  int status = 0;
  waitpid(run.pid, &status, 0);
  run.exited = WIFEXITED(status);
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  run.signaled = WIFSIGNALED(status);
  run.signal = run.signaled ? WTERMSIG(status) : 0;
  run.err = readFile(errPath);
  std::smatch m;
  if (std::regex_search(run.out, m, std::regex(R"(\n  pipeline     process (\d+) )"))) {
    run.pipelinePid = static_cast<pid_t>(std::stol(m[1]));
  }
  return run;
}

// One event line of a log, in the text common to the log files and the platform log.
struct Parsed {
  std::string tag;
  std::string body;
  long tid = 0;
};

// Request events per (module, type, serial): enters minus exits and discards.
using RequestKey = std::tuple<std::string, std::string, uint32_t>;

// Checks event bodies: request lines of the tag "Jog" must have one of the request forms;
// function-life lines must pair per thread, innermost first.
class EventChecker {
 public:
  void add(const Parsed& p) {
    std::smatch m;
    if (std::regex_match(p.body, m, kFunc)) {
      ++funcLines;
      std::vector<std::string>& stack = mScopes[p.tid];
      const std::string name = p.tag + "|" + m[1].str();
      if (m[2] == "+") {
        stack.push_back(name);
      } else if (stack.empty() || stack.back() != name) {
        ADD_FAILURE() << "exit without its enter on tid " << p.tid << ": " << p.body;
      } else {
        stack.pop_back();
      }
      return;
    }
    if (p.tag != "Jog" || p.body.rfind("R ", 0) != 0) {
      ++otherLines;
      return;
    }
    ++requestLines;
    if (std::regex_match(p.body, m, kEnterExit)) {
      count(m[3], m[1], std::stoul(m[2]), m[5] == "+" ? 1 : -1);
      if (m[5] == "+" && m[1] == "AppRequest" && m[4] == "187001") ++deviceAppEnters;
    } else if (std::regex_match(p.body, m, kDiscard)) {
      std::stringstream serials(m[2].str());
      std::string s;
      while (std::getline(serials, s, ',')) count(m[3], m[1], std::stoul(s), -1);
      ++discardLines;
    } else if (std::regex_match(p.body, m, kSubreqs)) {
      ++subreqLines;
    } else {
      ADD_FAILURE() << "request line of no known form: " << p.body;
    }
  }

  // Every request left every module it entered, and every scope closed.
  void expectBalanced() const {
    for (const auto& kv : mBalance) {
      EXPECT_EQ(kv.second, 0) << "R " << std::get<1>(kv.first) << ":" << std::get<2>(kv.first)
                              << " in M[" << std::get<0>(kv.first) << "]";
    }
    for (const auto& kv : mScopes) {
      EXPECT_TRUE(kv.second.empty()) << kv.second.size() << " scopes open on tid " << kv.first;
    }
  }

  size_t requestLines = 0, funcLines = 0, otherLines = 0, discardLines = 0, subreqLines = 0;
  size_t deviceAppEnters = 0;

 private:
  void count(const std::string& module, const std::string& type, uint32_t serial, int delta) {
    int& n = mBalance[RequestKey(module, type, serial)];
    n += delta;
    if (n < 0) {
      ADD_FAILURE() << "R " << type << ":" << serial << " left M[" << module << "] "
                    << "before entering it";
    }
  }

  static const std::regex kEnterExit, kDiscard, kSubreqs, kFunc;
  std::map<RequestKey, int> mBalance;
  std::map<long, std::vector<std::string>> mScopes;
};

const std::regex EventChecker::kEnterExit(
    R"(R (\w+):(\d+) M\[([^\]:]+):([0-9a-f]+)\] ([+-])  :\w* #\d+)");
const std::regex EventChecker::kDiscard(
    R"(R (\w+):([\d,]+) M\[([^\]:]+):([0-9a-f]+)\] - \(discard\)( cont:\d+)?  :\w* #\d+)");
const std::regex EventChecker::kSubreqs(
    R"(R (\w+):(\d+) -> R (\w+):([\d,]+) genOn M\[([^\]:]+):([0-9a-f]+)\]( cont:\d+)?  :\w* #\d+)");
const std::regex EventChecker::kFunc(
    R"(\[([^\]]+)\] ([+-])(  | \(0x[0-9a-f]+,0x[0-9a-f]+,0x[0-9a-f]+\) )Jog#\d+)");

// A log-file line: time with microseconds, pid, tid, letter, tag column, text.
const std::regex kFileLine(
    R"((\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{6}) ([ \d]{4}\d) ([ \d]{4}\d) ([EWIDV]) ([^ :]+) *: (.*))");
// A platform-log line on standard error (threadtime layout).
const std::regex kPlatformLine(
    R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +(\d+) +(\d+) ([VDIWEF]) ([^:]+): (.*))");

// Parses every line of a log file; each must have the file format and the child's pid.
void checkLogFile(const std::string& path, pid_t pid, EventChecker* checker,
                  size_t skipHeaderLines = 0) {
  size_t n = 0;
  for (const std::string& line : lines(readFile(path))) {
    if (n++ < skipHeaderLines) continue;
    if (line.find(" F JogFile : SIG") != std::string::npos) break;  // a crash's back trace
    std::smatch m;
    if (!std::regex_match(line, m, kFileLine)) {
      ADD_FAILURE() << path << ": line " << n << " has no log-file format: " << line;
      continue;
    }
    EXPECT_EQ(std::stol(m[3]), static_cast<long>(pid)) << line;
    checker->add(Parsed{m[6], m[7], std::stol(m[4])});
  }
}

// Every asynchronous slice of the trace file ends, and sections nest per thread.
void checkTrace(const std::string& path) {
  static const std::regex kTraceLine(
      R"(\s*(.+)-(\d+) +\[\d+\] \S+ +[\d.]+: tracing_mark_write: (.*))");
  std::map<long, int> depth;
  std::map<std::string, int> slices;
  size_t sections = 0, asyncs = 0;
  for (const std::string& line : lines(readFile(path))) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kTraceLine)) << line;
    const long tid = std::stol(m[2]);
    const std::string marker = m[3];
    const char kind = marker.empty() ? '?' : marker[0];
    if (kind == 'B') {
      ++depth[tid];
      ++sections;
    } else if (kind == 'E') {
      EXPECT_GT(depth[tid]--, 0) << "section end without a begin: " << line;
    } else if (kind == 'S' || kind == 'F') {
      // S|pid|name|cookie: the slice is named by everything after the pid.
      const std::string slice = marker.substr(marker.find('|', 2) + 1);
      if (kind == 'S') {
        ++slices[slice];
        ++asyncs;
      } else {
        EXPECT_GT(slices[slice]--, 0) << "slice ends before it begins: " << line;
      }
    } else if (marker.rfind("jog clock|real=", 0) != 0) {  // the clock marker: wall time
      EXPECT_EQ(kind, 'C') << line;
    }
  }
  EXPECT_GT(sections, 0u);
  EXPECT_GT(asyncs, 0u);
  for (const auto& kv : depth) EXPECT_EQ(kv.second, 0) << "open sections on tid " << kv.first;
  for (const auto& kv : slices) EXPECT_EQ(kv.second, 0) << "open slice " << kv.first;
}

std::string moduleName(uint32_t id) {
  const char* name = JogTable::sSingleton.getModuleName(id);
  return name ? name : "?";
}

class JogsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kJogsim == nullptr) GTEST_SKIP() << "jogsim was not built (JOG_BUILD_TOOLS=OFF)";
  }
  std::string folder() const { return dir.path() + "/cam_jog"; }
  std::string tracePath() const { return dir.path() + "/trace.txt"; }

  JogTest::TempDir dir;
};

class JogsimModeTest : public JogsimTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(JogsimModeTest, OutputsParseAndBalance) {
  const unsigned mode = GetParam();
  const bool file = (mode & 2) != 0, passive = (mode & 8) != 0;
  const bool platform = (mode & 1) != 0, trace = (mode & 16) != 0;

  // Passive modes: nothing may reach a file while the simulator runs, before its final flush.
  bool sawProgress = false;
  std::vector<std::string> filesMidRun;
  const std::regex midRun("jogsim: (\\d+)/\\d+ requests done.*");
  auto onLine = [&](const std::string& line, pid_t) {
    std::smatch m;
    if (!sawProgress && std::regex_match(line, m, midRun) && std::stoul(m[1]) < kRequests) {
      sawProgress = true;
      filesMidRun = filesIn(folder(), "cam_jog_");
    }
  };
  const ChildRun run =
      runJogsim(dir.path(),
                {"--requests", std::to_string(kRequests), "--rate", passive ? "50" : kRate,
                 "--prop", "vendor.debug.camera.jog.mode=" + std::to_string(mode), "--prop",
                 "debug.atrace.tags.enableflags=0x400"},
                {{"JOG_TRACE_FILE", tracePath()}}, onLine);
  ASSERT_FALSE(run.timedOut);
  ASSERT_TRUE(run.exited) << run.err;
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("mode         " + std::to_string(mode) + " ("), std::string::npos)
      << run.out;

  const std::vector<std::string> logs = filesIn(folder(), "cam_jog_", "_NE_");
  if (file || passive) {
    ASSERT_EQ(logs.size(), 1u);
    EventChecker checker;
    checkLogFile(logs[0], run.pipelinePid, &checker);
    checker.expectBalanced();
    EXPECT_EQ(checker.deviceAppEnters, kRequests);
    EXPECT_GT(checker.funcLines, 0u);
    EXPECT_GT(checker.discardLines, 0u);
    EXPECT_GT(checker.subreqLines, 0u);
    if (passive) {
      EXPECT_TRUE(sawProgress);
      EXPECT_TRUE(filesMidRun.empty()) << filesMidRun.front();
      // The flush at the end holds the last events: the last result and the closing line.
      const std::string text = readFile(logs[0]);
      EXPECT_NE(text.find("R AppRequest:" + std::to_string(kRequests) + " M[" +
                          moduleName(kDeviceModule) + ":187001] -  :onDeviceResult"),
                std::string::npos);
      EXPECT_NE(text.find("jogsim: done"), std::string::npos);
    }
  } else {
    EXPECT_TRUE(logs.empty());
  }

  if (platform) {
    EventChecker checker;
    for (const std::string& line : lines(run.err)) {
      std::smatch m;
      if (!std::regex_match(line, m, kPlatformLine)) continue;
      checker.add(Parsed{m[4], m[5], std::stol(m[2])});
    }
    checker.expectBalanced();
    EXPECT_EQ(checker.deviceAppEnters, kRequests);
    // The platform half of a dual sink receives no function-life events unless func2 opens it.
    if (mode == 1) {
      EXPECT_GT(checker.funcLines, 0u);
    }
  } else {
    EXPECT_EQ(run.err.find("R AppRequest:"), std::string::npos);
  }

  if (trace) {
    checkTrace(tracePath());
  } else {
    struct stat st;
    EXPECT_NE(stat(tracePath().c_str(), &st), 0) << "a trace file without a trace mode";
  }

  // The summary tells how the pipeline process ended and ends with the command that shows the
  // run's outputs; with no output file there is nothing to show.
  EXPECT_GT(run.pipelinePid, 0);
  EXPECT_NE(run.pipelinePid, run.pid);
  EXPECT_NE(run.out.find(endLine(run)), std::string::npos) << run.out;
  const std::vector<std::string> out = lines(run.out);
  ASSERT_FALSE(out.empty());
  if (file || passive || trace) {
    EXPECT_EQ(out.back(),
              "  " + jogviewCommand() + " " + folder() + (trace ? " " + tracePath() : ""));
  } else {
    EXPECT_EQ(run.out.find("jogview"), std::string::npos) << out.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, JogsimModeTest, ::testing::Values(1u, 2u, 8u, 16u, 17u, 18u, 24u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "Mode" + std::to_string(info.param);
                         });

TEST_F(JogsimTest, HangEndsInAReportThatNamesTheStalledModule) {
  struct Case {
    const char* module;
    uint32_t id;
  };
  for (const Case& c : {Case{"sfa", 0x1004001}, Case{"device", kDeviceModule}}) {
    SCOPED_TRACE(c.module);
    JogTest::TempDir caseDir;
    const std::string caseFolder = caseDir.path() + "/cam_jog";
    const ChildRun run = runJogsim(caseDir.path(), {"--hang", c.module, "--rate", "50", "-q"}, {});
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.signaled && run.signal == SIGKILL) << run.err;

    const std::vector<std::string> reports = filesIn(caseFolder, "kre_");
    ASSERT_EQ(reports.size(), 1u) << run.err;
    const std::string report = readFile(reports[0]);
    const size_t key = report.find("CRDISPATCH_KEY:");
    ASSERT_NE(key, std::string::npos) << report;
    const std::string dispatch = report.substr(key, report.find('\n', key) - key);
    EXPECT_NE(dispatch.find(moduleName(c.id)), std::string::npos) << dispatch;

    // The killed pipeline process still gets its summary: the report with its title and
    // dispatch key, and the command that shows the run.
    EXPECT_GT(run.pipelinePid, 0) << run.out;
    EXPECT_NE(run.out.find(endLine(run)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  reports      " + reports[0] + " ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("| Request TIMEOUT\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("| " + dispatch + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(lines(run.out).back(), "  " + jogviewCommand() + " " + caseFolder);

    const std::vector<std::string> logs = filesIn(caseFolder, "cam_jog_", "_NE_");
    ASSERT_EQ(logs.size(), 1u);
    EventChecker checker;
    checkLogFile(logs[0], run.pipelinePid, &checker);
    const std::string log = readFile(logs[0]);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(E JogGuard: .*TIMEOUT)"))) << "no TIMEOUT";
    // The tracker dump of the forced stop lists the stalled request in the stalled module.
    char held[64];
    snprintf(held, sizeof held, ":%x] ", c.id);
    EXPECT_TRUE(std::regex_search(
        log, std::regex(std::string(R"(I JogGuard: R \w+:\d+\(AppRequest:\d+\) in M\[)") +
                        moduleName(c.id) + held)))
        << "no tracker dump naming " << moduleName(c.id);
  }
}

// The usual real case: the device layer's call blocks inside a node's method. The device
// layer's function guard times out, and the key module comes from its thread's back trace.
TEST_F(JogsimTest, HangInANodesMethodNamesTheNodeAsKeyModule) {
  const ChildRun run = runJogsim(dir.path(), {"--hang-in-node", "--rate", "50", "-q"}, {});
  ASSERT_FALSE(run.timedOut);
  EXPECT_TRUE(run.signaled && run.signal == SIGKILL) << run.err;
  const std::vector<std::string> reports = filesIn(folder(), "kre_");
  ASSERT_EQ(reports.size(), 1u) << run.err;
  const std::string expected = moduleName(kDeviceModule) + "/onDeviceRequest TIMEOUT\n" +
                               "CRDISPATCH_KEY:" + moduleName(kDeviceModule) +
                               " function TIMEOUT, key module: P1Node\n";
  EXPECT_NE(readFile(reports[0]).find(expected), std::string::npos) << readFile(reports[0]);
  EXPECT_NE(run.out.find("| CRDISPATCH_KEY:" + moduleName(kDeviceModule) +
                         " function TIMEOUT, key module: P1Node\n"),
            std::string::npos)
      << run.out;
  // The announcement names the option given, not its sibling.
  EXPECT_NE(run.out.find("jogsim: --hang-in-node: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("jogsim: --hang: "), std::string::npos) << run.out;
}

TEST_F(JogsimTest, CrashWritesTheLastRecordsToTheCrashFile) {
  const ChildRun run = runJogsim(dir.path(), {"--crash", "--rate", "100", "-q"}, {});
  ASSERT_FALSE(run.timedOut);
  EXPECT_FALSE(run.exited && run.exitCode == 0) << "the fault did not end the process";

  // A sanitizer's own fault handler may abort after ours has run, which writes a second crash
  // file for SIGABRT: the one of the fault is the file whose header names SIGSEGV.
  std::string crashFile;
  for (const std::string& f : filesIn(folder(), "cam_jog_")) {
    if (f.find("_NE_") == std::string::npos) continue;
    const std::vector<std::string> text = lines(readFile(f));
    if (!text.empty() && text[0].rfind("SIGSEGV", 0) == 0) {
      EXPECT_TRUE(crashFile.empty()) << "two crash files for one fault";
      crashFile = f;
      EXPECT_EQ(text[0], "SIGSEGV : addr = 0x10");
    }
  }
  ASSERT_FALSE(crashFile.empty()) << run.err;

  // The summary after the fault names the crash file with its header, and the way the pipeline
  // process ended, which is also the way jogsim ended.
  EXPECT_NE(run.out.find(endLine(run)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(crashFile + " ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("| SIGSEGV : addr = 0x10\n"), std::string::npos) << run.out;
  EXPECT_EQ(lines(run.out).back(), "  " + jogviewCommand() + " " + folder());

  // The records up to the fault, the last of them the faulting module's enter and its warning.
  EventChecker checker;
  checkLogFile(crashFile, run.pipelinePid, &checker, 1);
  EXPECT_GT(checker.requestLines, 0u);
  const std::string all = readFile(crashFile);
  EXPECT_NE(all.find("R S_P2Request:8 M[" + moduleName(0x804001) + ":804001] +"),
            std::string::npos);
  EXPECT_NE(all.find("faulting on purpose at AppRequest 8"), std::string::npos);
  // Then the faulting thread's back trace, its first frame in the program.
  EXPECT_NE(all.find(" F JogFile : SIGSEGV : addr = 0x10 in thread \"sim.spipe\"\n  #00 pc 0x"),
            std::string::npos)
      << all;
  EXPECT_TRUE(std::regex_search(
      all, std::regex(R"(\n  #00 pc 0x[0-9a-f]+ \S+/jogsim \(BuildId: [0-9a-f]+\)\n)")))
      << all;
}

TEST_F(JogsimTest, SigtermEndsThePipelineProcessAndTheSummaryStillComes) {
  // jogsim passes SIGTERM on to the pipeline process, reports its end, then ends by it too.
  bool sent = false;
  auto onLine = [&](const std::string& line, pid_t jogsim) {
    if (!sent && line.rfind("jogsim: the library runs in mode ", 0) == 0) {
      sent = kill(jogsim, SIGTERM) == 0;
    }
  };
  const ChildRun run = runJogsim(dir.path(), {"--duration", "30", "-q"}, {}, onLine);
  ASSERT_TRUE(sent);
  ASSERT_FALSE(run.timedOut);
  EXPECT_TRUE(run.signaled && run.signal == SIGTERM) << run.err;
  EXPECT_NE(run.out.find(endLine(run)), std::string::npos) << run.out;
  EXPECT_EQ(lines(run.out).back(), "  " + jogviewCommand() + " " + folder());
}

TEST_F(JogsimTest, ShowsTheModeTheLibraryChose) {
  // A mode the library cannot read or does not know gives the platform log: jogsim shows the
  // mode the library installed, and its host defaults follow it (the events reach the log).
  for (const std::string value : {"abc", "3"}) {
    SCOPED_TRACE(value);
    JogTest::TempDir caseDir;
    const ChildRun run = runJogsim(
        caseDir.path(),
        {"-n", "5", "--rate", kRate, "-q", "-p", "vendor.debug.camera.jog.mode=" + value}, {});
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.err;
    EXPECT_NE(run.out.find("jogsim: the library runs in mode 1 (platform log) for "
                           "vendor.debug.camera.jog.mode=" +
                           value + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n  mode         1 (platform log)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(continuous file)"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("D Jog: R AppRequest:1 M["), std::string::npos) << run.err;
  }
}

TEST_F(JogsimTest, AnUnusableFolderIsReportedWithTheLibrarysReasonAndTheLoss) {
  // A folder under a regular file can never be made: every file output fails.
  const std::string blocker = dir.path() + "/plain";
  std::ofstream(blocker) << "a file, not a folder";
  const std::string bad = blocker + "/cam_jog";
  for (const unsigned mode : {2u, 8u, 18u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const ChildRun run = runJogsim(dir.path(),
                                   {"-n", "10", "--rate", kRate, "-q", "-p",
                                    "vendor.debug.camera.jog.mode=" + std::to_string(mode), "-p",
                                    "vendor.debug.camera.jog.folder=" + bad},
                                   {});
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.err;
    EXPECT_NE(run.out.find("  log folder   " + bad + ": cannot be used (Not a directory)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(mode == 18 ? "  failed       no log file and no trace file could be "
                                        "written\n"
                                      : "  failed       no log file could be written\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  why          the library said: Jog: mkdir(" + bad + ") failed"),
              std::string::npos)
        << run.out;
    // Every event reported went nowhere, and the summary counts them.
    std::smatch events;
    ASSERT_TRUE(std::regex_search(run.out, events, std::regex(R"(events +(\d+) reported)")));
    EXPECT_NE(run.out.find("  lost         " + events[1].str() + " events went nowhere\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  reports      none can be written: " + bad), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Look at the run"), std::string::npos) << run.out;
    // What the library printed still reaches standard error.
    EXPECT_NE(run.err.find("E Jog: mkdir(" + bad + ") failed"), std::string::npos) << run.err;
  }
}

TEST_F(JogsimTest, AFolderNameTooLongIsAmongTheReasonsOnce) {
  const std::string tooLong = dir.path() + "/" + std::string(100, 'x');
  const ChildRun run = runJogsim(
      dir.path(),
      {"-n", "10", "--rate", kRate, "-q", "-p", "vendor.debug.camera.jog.folder=" + tooLong}, {});
  ASSERT_FALSE(run.timedOut);
  ASSERT_TRUE(run.exited) << run.err;
  // The library's warning (level W) is a reason like its errors, listed once however often the
  // library read the folder.
  const std::string reason = "the library said: Jog: vendor.debug.camera.jog.folder=";
  const size_t first = run.out.find(reason);
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("is longer than 91 characters", first), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(reason, first + 1), std::string::npos) << run.out;
  // And the library itself says it once, though the flush thread and the crash hook both read
  // the folder.
  const std::string warned = "vendor.debug.camera.jog.folder=\"";
  const size_t said = run.err.find(warned);
  ASSERT_NE(said, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(warned, said + 1), std::string::npos) << run.err;
}

// Every letter the host log refuses others for is one the user guide explains.
TEST_F(JogsimTest, TheLogLevelLettersTheWarningListsAreDocumented) {
  const ChildRun run =
      runJogsim(dir.path(), {"-n", "1", "--rate", kRate, "-q"}, {{"JOG_LOG_LEVEL", "Q"}});
  ASSERT_FALSE(run.timedOut);
  std::smatch listed;
  ASSERT_TRUE(std::regex_search(run.err, listed,
                                std::regex(R"(JOG_LOG_LEVEL="Q" is not one of ([A-Z ]+);)")))
      << run.err;
  const std::string guidePath =
      std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/")) +
      "/docs/user-guide.md";
  const std::string guide = readFile(guidePath);
  const size_t row = guide.find("| `JOG_LOG_LEVEL` |");
  ASSERT_NE(row, std::string::npos) << guidePath;
  const std::string text = guide.substr(row, guide.find('\n', row) - row);
  for (const char letter : listed[1].str()) {
    if (letter == ' ') continue;
    SCOPED_TRACE(std::string(1, letter));
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\\b") + letter + "\\b"))) << text;
  }
  EXPECT_NE(text.find("S for silent"), std::string::npos) << text;
}

// The arm64 set-up says first what it installs and registers on the host; its dry run (which
// changes nothing) says the same. Every package the script's arm64 branch adds is named.
TEST(ArmSetup, TheDryRunNamesEveryPackageAndTheEmulatorsRegistration) {
  const std::string source =
      std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/"));
  const std::string script = readFile(source + "/scripts/setup.sh");
  const size_t branch = script.find("if [ \"$mode\" = \"arm64\" ]; then");
  ASSERT_NE(branch, std::string::npos);
  std::vector<std::string> packages;
  const std::string body = script.substr(branch, script.find("\nelif", branch) - branch);
  const std::regex added(R"(packages\+=\(([^)]*)\))");
  for (auto m = std::sregex_iterator(body.begin(), body.end(), added); m != std::sregex_iterator();
       ++m) {
    std::stringstream names((*m)[1].str());
    for (std::string name; names >> name;) packages.push_back(name);
  }
  ASSERT_GE(packages.size(), 5u) << body;
  const JogTest::ChildResult run = JogTest::runInChild([&] {
    setenv("JOG_SETUP_DRY_RUN", "1", 1);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execl("/bin/bash", "bash", (source + "/scripts/setup.sh").c_str(), "arm64", nullptr);
    _exit(127);
  });
  ASSERT_TRUE(run.exited && run.exitCode == 0) << run.stderrText;
  const size_t list = run.stderrText.find("setup arm64: the cross build needs these packages");
  ASSERT_NE(list, std::string::npos) << run.stderrText;
  const std::string named =
      " " + run.stderrText.substr(list, run.stderrText.find("\nsetup", list + 1) - list) + " ";
  for (const std::string& package : packages) {
    const bool found = named.find(" " + package + " ") != std::string::npos ||
                       named.find(" " + package + "\n") != std::string::npos;
    EXPECT_TRUE(found) << package << " is installed without being named: " << named;
  }
  EXPECT_NE(run.stderrText.find("registers qemu-aarch64 with binfmt_misc"), std::string::npos)
      << run.stderrText;
}

TEST_F(JogsimTest, TheDefaultTraceFileCarriesThePipelineProcessPid) {
  const ChildRun run = runJogsim(
      dir.path(), {"-n", "5", "--rate", kRate, "-q", "-p", "vendor.debug.camera.jog.mode=18"}, {});
  ASSERT_FALSE(run.timedOut);
  ASSERT_TRUE(run.exited && run.exitCode == 0) << run.err;
  ASSERT_GT(run.pipelinePid, 0);
  const std::string trace = folder() + "/jogsim_trace_" + std::to_string(run.pipelinePid) + ".txt";
  struct stat st;
  EXPECT_EQ(0, stat(trace.c_str(), &st)) << run.out;
  EXPECT_NE(run.out.find("  trace file   " + trace + " (systrace text)\n"), std::string::npos)
      << run.out;
  // The log folder holds the trace file: the command names the folder alone.
  EXPECT_EQ(lines(run.out).back(), "  " + jogviewCommand() + " " + folder());

  // A second run in the same folder: the command names this run's files, not both runs.
  const ChildRun again = runJogsim(
      dir.path(), {"-n", "5", "--rate", kRate, "-q", "-p", "vendor.debug.camera.jog.mode=18"}, {});
  ASSERT_TRUE(again.exited && again.exitCode == 0) << again.err;
  const std::string own = std::to_string(again.pipelinePid);
  const std::vector<std::string> logs = filesIn(folder(), "cam_jog_" + own + "_");
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ(lines(again.out).back(), "  " + jogviewCommand() + " " + logs[0] + " " + folder() +
                                         "/jogsim_trace_" + own + ".txt");
}

}  // namespace
