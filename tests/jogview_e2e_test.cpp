// End to end: jogsim runs in mode 18 (trace plus file sink), jogview reads its log folder and
// trace file, and headless Chromium opens the HTML report: its screenshot is kept in the build
// folder and its rendered DOM must show the module lanes, the residence rows and a drawn timeline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "JogTestSupport.h"
#include "file_test_helpers.h"
#include "jogview_checks.h"

namespace {

#if defined(JOGSIM_PATH) && defined(JOGVIEW_PATH)
constexpr const char* kJogsim = JOGSIM_PATH;
constexpr const char* kJogview = JOGVIEW_PATH;
constexpr const char* kShotDir = JOGVIEW_SHOT_DIR;
#else
constexpr const char* kJogsim = nullptr;
constexpr const char* kJogview = nullptr;
constexpr const char* kShotDir = ".";
#endif

// Modules every jogsim run passes requests through, and so lanes and table rows of the report.
const char* const kModules[] = {"CamDevice",     "PipelineModel", "P1Driver", "P2StreamingNode",
                                "StreamingPipe", "SfRootNode",    "SfP2ANode"};

// Runs argv in a child with extra environment entries; its standard output goes to outPath.
JogTest::ChildResult runProgram(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const std::string& outPath) {
  return JogTest::runInChild([&] {
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  });
}

std::string findOnPath(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Headless Chromium with a fresh profile and nothing that reaches the network.
std::vector<std::string> chromiumArgs(const std::string& chromium, const std::string& profile) {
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

  const nlohmann::json parsed = nlohmann::json::parse(FileJogTest::readFile(json), nullptr, false);
  JogViewTest::expectBalanced(parsed);
  size_t logRequests = 0, traceRequests = 0, counters = 0;
  for (const nlohmann::json& e : parsed["traceEvents"]) {
    if (e["ph"] == "b") ++(e["cat"] == "request" ? logRequests : traceRequests);
    if (e["ph"] == "C") ++counters;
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
    EXPECT_NE(std::string::npos,
              dom.find("<li class=\"lane\" data-module=\"" + std::string(module) + "\">"));
    EXPECT_NE(std::string::npos, dom.find("<tr data-module=\"" + std::string(module) + "\">"));
  }
  // The script ran and painted bars: it reports how many.
  const size_t status = dom.find("<span id=\"status\">drawn ");
  ASSERT_NE(std::string::npos, status) << "the timeline script did not run";
  EXPECT_GT(atoi(dom.c_str() + status + strlen("<span id=\"status\">drawn ")), 100);
}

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
    const std::string out = dir.path() + "/out.txt";
    const JogTest::ChildResult run = runProgram(argv, {}, out);
    EXPECT_TRUE(run.exited && run.exitCode == c.exitCode) << run.exitCode << " " << run.stderrText;
    EXPECT_NE(std::string::npos, FileJogTest::readFile(out).find(c.stdoutPart));
    EXPECT_NE(std::string::npos, run.stderrText.find(c.stderrPart)) << run.stderrText;
  }
}

}  // namespace
