// End to end: jogsim runs in mode 18 (trace plus file sink), jogview reads its log folder and
// trace file, and headless Chromium opens the HTML report: its screenshot is kept in the build
// folder and its rendered DOM must show the module lanes, the residence rows and a drawn timeline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "JogTestSupport.h"
#include "file_test_helpers.h"
#include "jogview_checks.h"

namespace {

#if defined(JOGSIM_PATH) && defined(JOGVIEW_PATH)
// The tests run jogsim, jogview and Chromium as child programs and judge them by exit status,
// standard error and the files they leave in temporary folders. Every child goes through
// runProgram, and browser command lines start from chromiumArgs. A log folder, recorded by jogsim
// or written by the test itself, passes through jogview into JSON, HTML or a summary; that output
// is checked as text first, then as Chromium renders or imports it. Each stage is asserted before
// the next one reads its files. Screenshots go to kShotDir, outside the temporary folders, so they
// outlast the run.
constexpr const char* kJogsim = JOGSIM_PATH;
constexpr const char* kJogview = JOGVIEW_PATH;
constexpr const char* kShotDir = JOGVIEW_SHOT_DIR;
#else
// Both program paths are set or null together, so a test that asserts on kJogsim has covered
// kJogview as well.
constexpr const char* kJogsim = nullptr;
constexpr const char* kJogview = nullptr;
constexpr const char* kShotDir = ".";
#endif

constexpr int64_t kTracePidBase = 1000000000;  // a trace file's processes in the JSON
constexpr int64_t kAxisSlackMicros = 50000;

// Modules every jogsim run passes requests through, and so lanes and table rows of the report.
const char* const kModules[] = {"CamDevice",     "PipelineModel", "P1Driver", "P2StreamingNode",
                                "StreamingPipe", "SfRootNode",    "SfP2ANode"};

// Runs argv in a child with extra environment entries; its standard output goes to outPath.
JogTest::ChildResult runProgram(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const std::string& outPath) {
  // The body replaces the running process image, so it must execute in the child. The environment
  // and standard output it changes there leave the test process as it was.
  return JogTest::runInChild([&] {
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    // Truncating lets callers reuse one outPath for several runs without reading an earlier run's
    // text. If the open fails, the program still runs with the standard output it inherited.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    // execv takes an array of mutable pointers ended by a null. The pointers borrow from argv,
    // which must stay alive and unchanged until the call.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // No PATH search happens here: argv[0] has to be a usable path, which is why findOnPath
    // returns the whole path and not just the name.
    execv(args[0], args.data());
    // Reached only when execv fails. 127 is the shell's status for a command that was not found,
    // and _exit skips the exit handlers and stdio flushing that belong to the test process.
    _exit(127);
  });
}

void writeFile(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and a
  // program started next sees the whole text.
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the first executable match in PATH order, or an empty string, which callers take as "not
// installed".
std::string findOnPath(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    // Capping npos to the length makes the last directory end the loop. For "/usr/bin:/bin", 13
    // characters long, end is 8, then start is 9 and end 13, then start is 14 and the loop stops.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Headless Chromium with a fresh profile and nothing that reaches the network.
std::vector<std::string> chromiumArgs(const std::string& chromium, const std::string& profile) {
  // These are the shared switches only: the caller appends what to do (screenshot or DOM dump) and
  // the page to open. The caller also owns the profile folder and must keep it until the browser
  // has exited.
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--window-size=1400,1000"};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses root otherwise
  return args;
}

TEST(JogViewEndToEnd, Mode18RunBecomesATraceAndAReportChromiumRenders) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  JogTest::TempDir dir;
  const std::string folder = dir.path() + "/cam_jog";
  const std::string trace = dir.path() + "/trace.txt";
  const JogTest::ChildResult sim =
      runProgram({kJogsim, "-q", "-n", "60", "-r", "100", "-p", "vendor.debug.camera.jog.mode=18",
                  "-p", "vendor.debug.camera.jog.folder=" + folder},
                 {{"JOG_TRACE_FILE", trace}, {"JOG_LOG_LEVEL", "E"}}, dir.path() + "/jogsim.out");
  ASSERT_TRUE(sim.exited && sim.exitCode == 0) << sim.stderrText;

  const std::string json = dir.path() + "/run.json";
  const std::string html = dir.path() + "/run.html";
  const std::string summary = dir.path() + "/summary.txt";
  const JogTest::ChildResult view =
      runProgram({kJogview, "--json", json, "--html", html, folder, trace}, {}, summary);
  ASSERT_TRUE(view.exited && view.exitCode == 0) << view.stderrText;
  const std::string text = FileJogTest::readFile(summary);
  EXPECT_NE(std::string::npos, text.find(" 0 skipped (unreadable)")) << text;
  EXPECT_NE(std::string::npos, text.find("Request residence per module")) << text;

  EXPECT_EQ(std::string::npos, text.find("no clock marker")) << text;

  const nlohmann::json parsed = nlohmann::json::parse(FileJogTest::readFile(json), nullptr, false);
  JogViewTest::expectBalanced(parsed);
  size_t logRequests = 0, traceRequests = 0, counters = 0;
  int64_t logFirst = INT64_MAX, logLast = INT64_MIN;
  for (const nlohmann::json& e : parsed["traceEvents"]) {
    if (e["ph"] == "b") ++(e["cat"] == "request" ? logRequests : traceRequests);
    if (e["ph"] == "C") ++counters;
    if (e["ph"] != "M" && e["pid"] < kTracePidBase) {
      logFirst = std::min<int64_t>(logFirst, e["ts"]);
      logLast = std::max<int64_t>(logLast, e["ts"]);
    }
  }
  // One time axis: the trace file's events lie within the log's span (the trace half of the
  // sink writes each event just before the log half stamps it).
  for (const nlohmann::json& e : parsed["traceEvents"]) {
    if (e["ph"] == "M" || e["pid"] < kTracePidBase) continue;
    EXPECT_GE(e["ts"], logFirst - kAxisSlackMicros) << e.dump();
    EXPECT_LE(e["ts"], logLast + kAxisSlackMicros) << e.dump();
  }
  EXPECT_GT(logRequests, 300u);
  EXPECT_GT(traceRequests, 300u);
  EXPECT_GT(counters, 0u);

  const std::string chromium =
      findOnPath("chromium").empty() ? findOnPath("chromium-browser") : findOnPath("chromium");
  if (chromium.empty()) {
    GTEST_SKIP()
        << "chromium is not on PATH (scripts/setup.sh installs it): the report was written "
           "but not rendered";
  }
  const std::string shot = std::string(kShotDir) + "/jogview_report.png";
  unlink(shot.c_str());
  JogTest::TempDir profile;
  std::vector<std::string> args = chromiumArgs(chromium, profile.path());
  args.push_back("--screenshot=" + shot);
  args.push_back("file://" + html);
  const JogTest::ChildResult screenshot = runProgram(args, {}, dir.path() + "/shot.out");
  ASSERT_TRUE(screenshot.exited && screenshot.exitCode == 0) << screenshot.stderrText;
  const std::string png = FileJogTest::readFile(shot);
  ASSERT_GT(png.size(), 10000u) << "no screenshot at " << shot;
  EXPECT_EQ(0, memcmp(png.data(), "\x89PNG", 4));

  JogTest::TempDir profile2;
  args = chromiumArgs(chromium, profile2.path());
  args.push_back("--dump-dom");
  args.push_back("file://" + html);
  const std::string domPath = dir.path() + "/dom.html";
  const JogTest::ChildResult dump = runProgram(args, {}, domPath);
  ASSERT_TRUE(dump.exited && dump.exitCode == 0) << dump.stderrText;
  const std::string dom = FileJogTest::readFile(domPath);
  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    EXPECT_NE(std::string::npos, dom.find("<tr data-module=\"" + std::string(module) + "\">"));
  }
  // The lanes are named on the canvas, not in a list of names under it.
  EXPECT_EQ(std::string::npos, dom.find("id=\"lanes\"")) << dom;
  // The script ran and painted bars: it reports how many.
  const size_t status = dom.find("<span id=\"status\">drawn ");
  ASSERT_NE(std::string::npos, status) << "the timeline script did not run";
  EXPECT_GT(atoi(dom.c_str() + status + strlen("<span id=\"status\">drawn ")), 100);
}

// A jogsim run in a folder of its own (extra options added), then jogview's summary and HTML report
// of that folder.
struct ViewedRun {
  std::string summary, html, htmlPath;
};

ViewedRun simulateAndView(const JogTest::TempDir& dir, const std::vector<std::string>& options) {
  ViewedRun out;
  const std::string folder = dir.path() + "/cam_jog";
  std::vector<std::string> argv = {
      kJogsim, "-q", "-n", "40", "-r", "100", "-p", "vendor.debug.camera.jog.folder=" + folder};
  argv.insert(argv.end(), options.begin(), options.end());
  const JogTest::ChildResult sim = runProgram(argv, {{"JOG_LOG_LEVEL", "E"}}, dir.path() + "/sim");
  EXPECT_TRUE(sim.exited || sim.signaled) << sim.stderrText;
  out.htmlPath = dir.path() + "/run.html";
  const JogTest::ChildResult view =
      runProgram({kJogview, "--html", out.htmlPath, folder}, {}, dir.path() + "/summary.txt");
  EXPECT_TRUE(view.exited && view.exitCode == 0) << view.stderrText;
  out.summary = FileJogTest::readFile(dir.path() + "/summary.txt");
  out.html = FileJogTest::readFile(out.htmlPath);
  return out;
}

TEST(JogViewEndToEnd, TheStalledModuleRanksFirstInTheSummaryAndTheReport) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  JogTest::TempDir dir;
  const ViewedRun run = simulateAndView(dir, {"--hang", "sfa"});
  // The first row under the table's two header lines: the stay that never ended, marked open.
  const size_t table = run.summary.find("Request residence per module");
  ASSERT_NE(std::string::npos, table) << run.summary;
  const size_t header = run.summary.find('\n', table) + 1;
  const size_t row = run.summary.find('\n', header) + 1;
  const std::string first = run.summary.substr(row, run.summary.find('\n', row) - row);
  EXPECT_EQ(0u, first.find("  SfRootNode:1004001 ")) << run.summary;
  EXPECT_NE(std::string::npos, first.find(" ms (open)")) << first;
  const size_t firstRow = run.html.find("<tr data-module=");
  ASSERT_NE(std::string::npos, firstRow);
  EXPECT_EQ(firstRow, run.html.find("<tr data-module=\"SfRootNode\">"));
  EXPECT_NE(std::string::npos, run.html.find(" ms (open)</td>", firstRow));
}

// The summary's and the report's small texts of a run with an exception report and fewer scopes
// than the summary lists.
TEST(JogViewEndToEnd, AReportIsListedAsShownWholeAndTheScopeTableCountsWhatItShows) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  JogTest::TempDir dir;
  const ViewedRun run = simulateAndView(dir, {"--hang", "sfa"});
  struct Case {
    const char* where;
    const std::string* text;
    std::regex present;
    std::regex absent;
  };
  const Case cases[] = {
      {"summary", &run.summary, std::regex(R"(exception report \S+kre_\S+: shown whole among)"),
       std::regex(R"(exception report \S+: 0 lines)")},
      {"report", &run.html, std::regex(R"(exception report \S+kre_\S+: shown whole among)"),
       std::regex(R"(exception report \S+: 0 lines)")},
      {"summary", &run.summary,
       std::regex(R"(Functions and scopes \((\d+) of \1, by total time\))"),
       std::regex(R"(top \d+ by total time of)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_TRUE(std::regex_search(*c.text, c.present)) << *c.text;
    EXPECT_FALSE(std::regex_search(*c.text, c.absent)) << *c.text;
  }
}

// A run whose log is on the monotonic clock, viewed with and without the capture of its standard
// error, where the continuous sink's status lines map the monotonic clock to wall time.
TEST(JogViewEndToEnd, AMonotonicLogGoesOnTheWallClockThroughTheSystemLogsStatusLines) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  JogTest::TempDir dir;
  const std::string folder = dir.path() + "/cam_jog";
  const std::string trace = dir.path() + "/trace.txt";
  // Long enough for a few flushes, so a few status lines.
  const JogTest::ChildResult sim = runProgram(
      {kJogsim, "-q", "-n", "150", "-r", "100", "-p", "vendor.debug.camera.jog.mode=18", "-p",
       "vendor.debug.camera.jog.monoclock=1", "-p", "vendor.debug.camera.jog.folder=" + folder},
      {{"JOG_TRACE_FILE", trace}, {"JOG_LOG_LEVEL", "D"}}, dir.path() + "/jogsim.out");
  ASSERT_TRUE(sim.exited && sim.exitCode == 0) << sim.stderrText;
  ASSERT_NE(std::string::npos, sim.stderrText.find("; mono = ")) << sim.stderrText;
  const std::string systemLog = dir.path() + "/stderr.txt";
  writeFile(systemLog, sim.stderrText);

  const std::string json = dir.path() + "/run.json";
  const std::string summary = dir.path() + "/summary.txt";
  JogTest::ChildResult view =
      runProgram({kJogview, "--json", json, folder, trace, systemLog}, {}, summary);
  ASSERT_TRUE(view.exited && view.exitCode == 0) << view.stderrText;
  std::string text = FileJogTest::readFile(summary);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(cam_jog_\d+_\S+_01\.txt: \d+ lines, 0 skipped; monotonic clock, put on )"
                       R"(wall time by [1-9]\d* status line)")))
      << text;
  EXPECT_EQ(std::string::npos, text.find("no clock marker")) << text;
  const nlohmann::json parsed = nlohmann::json::parse(FileJogTest::readFile(json), nullptr, false);
  JogViewTest::expectBalanced(parsed);
  // The trace file is on wall time through its clock markers, the log through the status lines:
  // the trace's events lie within the log's span.
  int64_t logFirst = INT64_MAX, logLast = INT64_MIN, traceFirst = INT64_MAX, traceLast = INT64_MIN;
  size_t traceEvents = 0;
  for (const nlohmann::json& e : parsed["traceEvents"]) {
    if (e["ph"] == "M") continue;
    const int64_t ts = e["ts"];
    if (e["pid"] < kTracePidBase) {
      logFirst = std::min(logFirst, ts);
      logLast = std::max(logLast, ts);
    } else {
      ++traceEvents;
      traceFirst = std::min(traceFirst, ts);
      traceLast = std::max(traceLast, ts);
    }
  }
  EXPECT_GT(traceEvents, 300u);
  EXPECT_GE(traceFirst, logFirst - kAxisSlackMicros);
  EXPECT_LE(traceLast, logLast + kAxisSlackMicros);
  EXPECT_LT(logLast - logFirst, 60 * 1000000LL) << "the log's span is not the run's";

  // Without the capture the log keeps its monotonic times, said so, on a process named so.
  view = runProgram({kJogview, "--json", json, folder, trace}, {}, summary);
  ASSERT_TRUE(view.exited && view.exitCode == 0) << view.stderrText;
  text = FileJogTest::readFile(summary);
  EXPECT_NE(std::string::npos, text.find("; monotonic clock, and no system log given holds a "
                                         "status line of its series"))
      << text;
  const nlohmann::json apart = nlohmann::json::parse(FileJogTest::readFile(json), nullptr, false);
  bool named = false;
  for (const nlohmann::json& e : apart["traceEvents"]) {
    named = named ||
            (e["name"] == "process_name" && e["pid"] < kTracePidBase &&
             e["args"]["name"].get<std::string>().find("monotonic clock") != std::string::npos);
  }
  EXPECT_TRUE(named) << "the log's process does not say its clock";
}

// Runs headless Chromium on page with extra arguments; its standard output goes to outPath.
JogTest::ChildResult runChromium(const std::string& chromium, const std::vector<std::string>& extra,
                                 const std::string& outPath) {
  // The profile folder lives until this function returns, by which time the browser has finished
  // with it.
  JogTest::TempDir profile;
  std::vector<std::string> args = chromiumArgs(chromium, profile.path());
  args.insert(args.end(), extra.begin(), extra.end());
  return runProgram(args, {}, outPath);
}

TEST(JogViewEndToEnd, TheReportOfACrashShowsItsNamedFramesAndALabelledMark) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  JogTest::TempDir dir;
  const ViewedRun run = simulateAndView(dir, {"--crash"});
  // The frames named as the summary names them: function and source line of the faulting code.
  const char* const kNamed[] = {"JogSim::Pipeline::maybeCrash(",
                                "tools/jogsim/Pipeline.cpp:", "JogSim::Pipeline::onStreamPipe("};
  for (const char* named : kNamed) EXPECT_NE(std::string::npos, run.summary.find(named)) << named;
  const std::string chromium =
      findOnPath("chromium").empty() ? findOnPath("chromium-browser") : findOnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/setup.sh installs it)";
  const std::string domPath = dir.path() + "/dom.html";
  const JogTest::ChildResult dump =
      runChromium(chromium, {"--dump-dom", "file://" + run.htmlPath}, domPath);
  ASSERT_TRUE(dump.exited && dump.exitCode == 0) << dump.stderrText;
  const std::string dom = FileJogTest::readFile(domPath);
  const size_t frames = dom.find("<pre class=\"backtrace\">");
  ASSERT_NE(std::string::npos, frames) << "no back trace in the report";
  const std::string backtrace = dom.substr(frames, dom.find("</pre>", frames) - frames);
  for (const char* named : kNamed) EXPECT_NE(std::string::npos, backtrace.find(named)) << named;
  EXPECT_NE(std::string::npos, backtrace.find("SIGSEGV : addr = 0x10")) << backtrace;
  // The timeline drew the crash: the legend counts it and the status names it.
  EXPECT_NE(std::string::npos, dom.find("crash (1)")) << dom;
  EXPECT_NE(std::string::npos, dom.find("1 crash")) << dom;
}

// The log is written by hand instead of recorded, so the expected counts are exact. It needs
// jogview but not jogsim.
TEST(JogViewEndToEnd, ReportOfALongRunShowsEveryMarkAndWhatItsListsLeftOut) {
  // 120 s with a TOO LONG line every 100 ms (1200, more than a list keeps), one routine's
  // overtime line and a crash at the very end of the run.
  ASSERT_NE(nullptr, kJogview) << "built without the jogview path";
  JogTest::TempDir dir;
  const std::string head = "  4242  4244 W JogGuard: ";
  std::string log;
  char stamp[32];
  for (int i = 0; i < 1200; ++i) {
    // One turn is 100 ms. For i = 605 the minute is 605 / 600 = 1, the second 60 % 60 = 0 and the
    // fraction 5 * 100000, giving 10:01:00.500000; the last turn, 1199, gives 10:01:59.900000.
    snprintf(stamp, sizeof stamp, "12-24 10:%02d:%02d.%06d", i / 600, i / 10 % 60, i % 10 * 100000);
    // Each turn writes a "+" line, a watchdog line and a "-" line with the same stamp. The #
    // numbers rise through the file: turn 0 uses 1 and 2, turn 1 uses 3 and 4.
    log += std::string(stamp) + "  4242  4243 D Jog     : R AppRequest:" + std::to_string(i + 1) +
           " M[CamDevice:187001] +  :a #" + std::to_string(2 * i + 1) + "\n";
    log += std::string(stamp) + head + "R AppRequest:" + std::to_string(i) +
           " executed 900 ms(>800) TOO LONG; compelledDelay = 0 ms\n";
    log += std::string(stamp) + "  4242  4243 D Jog     : R AppRequest:" + std::to_string(i + 1) +
           " M[CamDevice:187001] -  :a #" + std::to_string(2 * i + 2) + "\n";
  }
  // Appended last but stamped 10:00:30, the time of turn 300, so the file is not in strict time
  // order.
  log += "12-24 10:00:30.000000  4242  4245 W SfnWarp : [sfa.warp] executed 45 ms(>40) TOO LONG\n";
  // Line stamps carry no year; the file names do. The report and summary are expected to show 2026
  // in the run's start.
  writeFile(dir.path() + "/cam_jog_4242_2026_1224_100000_01.txt", log);
  // The first line has no stamp. The "+" line after it comes 100 ms after the loop's last turn and
  // has no matching "-", so it marks the end of the run.
  writeFile(dir.path() + "/cam_jog_4242_NE_2026_1224_100200_01.txt",
            "SIGSEGV : addr = 0x10\n12-24 10:02:00.000000  4242  4243 D Jog     : "
            "R AppRequest:9999 M[CamDevice:187001] +  :a #9999\n");
  JogTest::TempDir outDir;  // the outputs stay out of the folder read
  const std::string html = outDir.path() + "/run.html";
  const JogTest::ChildResult view =
      runProgram({kJogview, "--html", html, dir.path()}, {}, outDir.path() + "/summary.txt");
  ASSERT_TRUE(view.exited && view.exitCode == 0) << view.stderrText;
  const std::string report = FileJogTest::readFile(html);
  for (const std::string part :
       {"Run start: <b>2026-12-24 10:00:00.000</b>", "<h3>Watchdog lines: 1200</h3>",
        "and 700 more TOO LONG lines not listed", "<h3>Routine overtime lines: 1</h3>",
        "<li class=\"overtime\">[sfa.warp] executed 45 ms(&gt;40) TOO LONG</li>",
        "<ul id=\"legend\"><li><span class=\"sw\" style=\"background:#4e79a7\"></span>AppRequest"
        "</li>",
        "routine overtime (1)</li>", "crash (1)</li>"}) {
    EXPECT_NE(std::string::npos, report.find(part)) << part;
  }
  const std::string summary = FileJogTest::readFile(outDir.path() + "/summary.txt");
  EXPECT_NE(std::string::npos, summary.find("from 2026-12-24 10:00:00.000")) << summary;
  EXPECT_NE(std::string::npos, summary.find("Read 2 file(s)")) << summary;

  const std::string chromium =
      findOnPath("chromium").empty() ? findOnPath("chromium-browser") : findOnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/setup.sh installs it)";
  const std::string domPath = outDir.path() + "/dom.html";
  const JogTest::ChildResult dump =
      runChromium(chromium, {"--dump-dom", "file://" + html}, domPath);
  ASSERT_TRUE(dump.exited && dump.exitCode == 0) << dump.stderrText;
  // The script counts the marks it drew in view: all 1200 TOO LONG lines, as a density, and the
  // crash at the run's last moment.
  const std::string dom = FileJogTest::readFile(domPath);
  // On failure only the first 400 characters of the page are printed, to keep the message
  // readable.
  EXPECT_NE(std::string::npos, dom.find("marks: 1200 TOO LONG (as a density"))
      << dom.substr(0, 400);
  EXPECT_NE(std::string::npos, dom.find(", 1 crash")) << "the crash mark is not drawn";
  const std::string shot = std::string(kShotDir) + "/jogview_dense_marks.png";
  unlink(shot.c_str());
  ASSERT_TRUE(
      runChromium(chromium, {"--screenshot=" + shot, "file://" + html}, outDir.path() + "/shot.out")
          .exited);
  EXPECT_GT(FileJogTest::readFile(shot).size(), 10000u) << "no screenshot at " << shot;
}

// speedscope's page as npm installs it, or empty.
std::string findSpeedscope() {
  // Candidates in order of preference: the global folder npm reports, then two usual install
  // places. If npm is absent or prints nothing, only the fixed two are tried.
  std::vector<std::string> roots;
  if (FILE* npm = popen("npm root -g 2>/dev/null", "r")) {
    char line[4096];
    // fgets keeps the newline, which would spoil the path. strcspn gives the length before it, or
    // the full length if there is none.
    if (fgets(line, sizeof line, npm) != nullptr) roots.emplace_back(line, strcspn(line, "\n"));
    pclose(npm);
  }
  roots.insert(roots.end(), {"/usr/lib/node_modules", "/usr/local/lib/node_modules"});
  for (const std::string& root : roots) {
    const std::string page = root + "/speedscope/dist/release/index.html";
    if (access(page.c_str(), R_OK) == 0) return page;
  }
  return {};
}

// Turns every three bytes into four digits and pads a short last group with "=". For "Ma", n is
// 0x4D6100, whose six-bit groups are 19, 22 and 4, so the result is "TWE=". Empty input gives an
// empty string.
std::string base64(const std::string& data) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // Without the cast to uint8_t, a byte of 0x80 or more could be sign-extended where char is
    // signed and spill ones into the other digits.
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<uint8_t>(data[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < data.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The script speedscope's page loads from #localProfilePath (as its own command line does): it
// imports the trace, then either exports what speedscope parsed into the page, with the
// warnings the import logged (for --dump-dom), or moves on to the profile showProfile (for the
// screenshot).
std::string speedscopeLoader(const std::string& json, int showProfile) {
  // console.warn is wrapped before the import starts, so warnings raised during it are collected;
  // they are still passed on to the console.
  std::string js = "(function(){const warnings=[];const warn=console.warn;";
  js += "console.warn=function(){warnings.push(Array.from(arguments).join(' '));";
  js += "warn.apply(console,arguments);};";
  js += "function put(id,text){const p=document.createElement('pre');p.id=id;p.textContent=text;";
  js += "document.body.appendChild(p);}";
  // The export hands its blob to createObjectURL. This hook copies the blob's text and the
  // collected warnings into the page as <pre> elements, where preText finds them, and still
  // returns a real URL so that the page can carry on.
  js += "const create=URL.createObjectURL;URL.createObjectURL=function(blob){";
  js += "blob.text().then(t=>{put('jogview-export',t);put('jogview-warnings',";
  js += "JSON.stringify(warnings));});return create.call(URL,blob);};";
  // Base64 text holds no quotes, backslashes or line breaks, so any JSON fits in this
  // single-quoted literal without escaping.
  js += "speedscope.loadFileFromBase64('run.json','" + base64(json) + "');";
  // The Export tab is not there at once, so the page is searched every 100 ms. Once it is found
  // the timer is cleared, so the action below happens one time.
  js += "const poll=setInterval(()=>{const tab=Array.from(document.querySelectorAll('div'))";
  js += ".find(d=>d.children.length<=1&&/Export$/.test(d.textContent));if(!tab)return;";
  js += "clearInterval(poll);";
  if (showProfile < 0) {
    // A negative showProfile selects the export: this click leads to the createObjectURL hook
    // above.
    js += "tab.click();";
  } else {
    // showProfile is a number of steps from the profile shown first: 0 sends no key, 3 sends
    // three.
    js += "for(let i=0;i<" + std::to_string(showProfile) +
          ";i++)window.dispatchEvent(new KeyboardEvent('keypress',{key:'n'}));";
  }
  js += "},100);})();\n";
  return js;
}

// The text of the element <pre id="id"> in a dumped DOM, its entities decoded.
std::string preText(const std::string& dom, const std::string& id) {
  // The tag must match exactly, which holds because the loader's put sets no attribute but the id.
  const std::string open = "<pre id=\"" + id + "\">";
  const size_t from = dom.find(open);
  // An empty result is not valid JSON, so the caller's parse yields a discarded value and its type
  // assertion fails.
  if (from == std::string::npos) return {};
  const size_t start = from + open.size();
  // In a dumped DOM a "<" inside text is written as an entity, so the first closing tag found is
  // this element's own.
  std::string text = dom.substr(start, dom.find("</pre>", start) - start);
  std::string out;
  // Decoding is a single pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;",
  // not "<".
  for (size_t i = 0; i < text.size(); ++i) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
    bool decoded = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.compare(i, strlen(entity), entity) == 0) {
        out += c;
        // The loop adds the last step itself: "&lt;" at position 10 moves i to 13, and the next
        // turn starts at 14.
        i += strlen(entity) - 1;
        decoded = true;
        break;
      }
    }
    if (!decoded) out += text[i];
  }
  return out;
}

// Makes a round trip: counts the B events per thread in jogview's JSON, lets speedscope import and
// export it, and compares the slices opened per thread. A second import then draws the thread with
// the most slices.
TEST(JogViewEndToEnd, SpeedscopeParsesEveryThreadsSlicesAsJogviewWroteThem) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  const std::string page = findSpeedscope();
  const std::string chromium =
      findOnPath("chromium").empty() ? findOnPath("chromium-browser") : findOnPath("chromium");
  if (page.empty() || chromium.empty()) {
    GTEST_SKIP() << "speedscope (npm) or chromium is missing (scripts/setup.sh installs both): "
                    "the trace JSON was not imported";
  }
  // A forced stop leaves slices open: their ends are written too, at the last time seen.
  JogTest::TempDir dir;
  const std::string folder = dir.path() + "/cam_jog";
  const JogTest::ChildResult sim = runProgram(
      {kJogsim, "-q", "--hang", "sfa", "-r", "50", "-p", "vendor.debug.camera.jog.mode=18", "-p",
       "vendor.debug.camera.jog.folder=" + folder},
      {{"JOG_LOG_LEVEL", "E"}}, dir.path() + "/jogsim.out");
  // The hanging run is expected to die by a signal, so there is no exit code to check here.
  ASSERT_TRUE(sim.signaled) << sim.stderrText;
  const std::string json = dir.path() + "/run.json";
  const JogTest::ChildResult view =
      runProgram({kJogview, "--json", json, folder}, {}, dir.path() + "/summary.txt");
  ASSERT_TRUE(view.exited && view.exitCode == 0) << view.stderrText;
  const std::string text = FileJogTest::readFile(json);
  const nlohmann::json trace = nlohmann::json::parse(text, nullptr, false);
  JogViewTest::expectBalanced(trace);
  std::map<std::pair<int64_t, int64_t>, size_t> slices;  // pid, tid
  for (const nlohmann::json& e : trace["traceEvents"]) {
    if (e["ph"] == "B") ++slices[{e["pid"], e["tid"]}];
  }
  ASSERT_GT(slices.size(), 10u) << "log and trace file threads";

  const std::string loader = dir.path() + "/load.js";
  // The temporary stream closes at the end of the statement, so the script is complete before
  // Chromium loads it.
  std::ofstream(loader) << speedscopeLoader(text, -1);
  JogTest::TempDir profile;
  std::vector<std::string> args = chromiumArgs(chromium, profile.path());
  // The page's timers run on virtual time, so the loader's 100 ms poll gets up to about 300 turns
  // within the 30000 ms budget before the DOM is dumped.
  args.insert(args.end(), {"--virtual-time-budget=30000", "--dump-dom",
                           "file://" + page + "#localProfilePath=" + loader});
  const std::string domPath = dir.path() + "/dom.html";
  const JogTest::ChildResult dump = runProgram(args, {}, domPath);
  ASSERT_TRUE(dump.exited && dump.exitCode == 0) << dump.stderrText;
  const std::string dom = FileJogTest::readFile(domPath);
  const nlohmann::json parsed =
      nlohmann::json::parse(preText(dom, "jogview-export"), nullptr, false);
  ASSERT_TRUE(parsed.is_object() && parsed["profiles"].is_array()) << "speedscope exported nothing";

  // One profile per thread ("<process> (pid P), <thread> (tid T)"), and in each as many slices
  // opened as jogview wrote B events: none dropped, none left unmatched.
  const std::regex kIds(R"(\(pid (\d+)\).*\(tid (\d+)\))");
  std::map<std::pair<int64_t, int64_t>, size_t> imported;
  size_t busiest = 0, most = 0;
  for (size_t i = 0; i < parsed["profiles"].size(); ++i) {
    const nlohmann::json& p = parsed["profiles"][i];
    std::smatch ids;
    const std::string name = p["name"];
    // The match results point into name, so it has to be a variable that outlives them, not a
    // temporary.
    ASSERT_TRUE(std::regex_search(name, ids, kIds)) << name;
    size_t opened = 0;
    // The comparison adds 1 for an "O" (open) event and 0 for any other, so closing events do not
    // count.
    for (const nlohmann::json& e : p["events"]) opened += e["type"] == "O";
    imported[{std::stoll(ids[1]), std::stoll(ids[2])}] = opened;
    // The strict comparison keeps the first of equals: counts of 4, 9 and 9 leave busiest at 1 and
    // most at 9.
    if (opened > most) std::tie(busiest, most) = std::make_pair(i, opened);
  }
  // Map equality covers keys as well as counts, so a thread that is missing or added fails too. A
  // profile without slices would also fail, since slices holds only threads with at least one B.
  EXPECT_EQ(slices, imported);
  // An unfinished end carries its mark in args: speedscope says it ends the open slice anyway.
  // Anything else it warns of (an end without a name, on an empty stack) is a fault.
  const nlohmann::json warnings =
      nlohmann::json::parse(preText(dom, "jogview-warnings"), nullptr, false);
  ASSERT_TRUE(warnings.is_array());
  for (const nlohmann::json& w : warnings) {
    const std::string warning = w;
    EXPECT_TRUE(warning.find("{\"unfinished\":true}\" when") != std::string::npos &&
                warning.find("Doing nothing") == std::string::npos)
        << warning;
  }

  // The busiest thread's flame chart, kept for a look.
  std::ofstream(loader) << speedscopeLoader(text, static_cast<int>(busiest));
  const std::string shot = std::string(kShotDir) + "/jogview_speedscope.png";
  unlink(shot.c_str());
  JogTest::TempDir profile2;
  args = chromiumArgs(chromium, profile2.path());
  args.insert(args.end(), {"--virtual-time-budget=30000", "--screenshot=" + shot,
                           "file://" + page + "#localProfilePath=" + loader});
  const JogTest::ChildResult screenshot = runProgram(args, {}, dir.path() + "/shot.out");
  ASSERT_TRUE(screenshot.exited && screenshot.exitCode == 0) << screenshot.stderrText;
  const std::string png = FileJogTest::readFile(shot);
  ASSERT_GT(png.size(), 5000u) << "no screenshot at " << shot;
  EXPECT_EQ(0, memcmp(png.data(), "\x89PNG", 4));
}

// Table-driven: each case gives the arguments, the exit status and a text expected on each stream.
// The cases set 0 for help, 2 for a wrong command line and 1 for a file that could not be read.
TEST(JogViewCommandLine, ExitStatusAndMessages) {
  ASSERT_NE(nullptr, kJogview) << "built without the jogview path";
  JogTest::TempDir dir;
  const std::string missing = dir.path() + "/missing.txt";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string stdoutPart;
    std::string stderrPart;  // empty: nothing asked of standard error
  };
  // Usage errors are expected on standard error, but the unread file is reported on standard
  // output. An empty expected part matches any output, because searching for an empty string
  // succeeds at position 0.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: jogview [--json OUT.json] [--html OUT.html] FILE...", ""},
      {{}, 2, "", "Usage: jogview"},
      {{"--frobnicate", "x"}, 2, "", "unknown option '--frobnicate'"},
      {{"--json"}, 2, "", "--json needs a file name"},
      {{missing}, 1, "not read: " + missing, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kJogview};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(no arguments)");
    // All cases share this file; runProgram truncates it at each start, so a case sees only its
    // own output.
    const std::string out = dir.path() + "/out.txt";
    const JogTest::ChildResult run = runProgram(argv, {}, out);
    EXPECT_TRUE(run.exited && run.exitCode == c.exitCode) << run.exitCode << " " << run.stderrText;
    EXPECT_NE(std::string::npos, FileJogTest::readFile(out).find(c.stdoutPart));
    EXPECT_NE(std::string::npos, run.stderrText.find(c.stderrPart)) << run.stderrText;
  }
}

}  // namespace
