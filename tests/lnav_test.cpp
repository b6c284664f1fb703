// The lnav format of share/lnav: lnav, with the format installed in a HOME of its own, reads a
// jogsim log file and the platform log on standard error as Jog logs, and counts their errors
// and warnings as the files do; in a crash file it finds the crash as a fatal line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "JogTestSupport.h"

namespace {

#if defined(JOGSIM_PATH) && defined(JOG_LNAV_FORMAT)
constexpr const char* kJogsim = JOGSIM_PATH;
constexpr const char* kFormat = JOG_LNAV_FORMAT;
#else
constexpr const char* kJogsim = nullptr;
constexpr const char* kFormat = nullptr;
#endif

struct Counts {
  long rows = 0;
  long errors = 0;
  long warnings = 0;
};

struct Command {
  int status = -1;  // as system() returns it
  std::string out;  // standard output
};

Command runCommand(const std::string& command) {
  Command c;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return c;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) c.out.append(buf, n);
  c.status = pclose(pipe);
  return c;
}

// Why the lnav suites cannot run here, or "" when they can.
std::string lnavMissing() {
  if (kJogsim == nullptr) return "jogsim was not built (JOG_BUILD_TOOLS=OFF)";
  if (system("command -v lnav >/dev/null 2>&1") != 0) {
    return "lnav is not installed (scripts/setup.sh installs it)";
  }
  return "";
}

// An lnav with a home of its own under dir and the shipped format installed there: the command
// that runs it. install: what the installation returned and printed.
std::string lnavWithFormat(const std::string& dir, Command* install) {
  const std::string home = dir + "/home";
  mkdir(home.c_str(), 0755);
  const std::string lnav = "env -u XDG_CONFIG_HOME HOME='" + home + "' lnav";
  *install = runCommand(lnav + " -i '" + kFormat + "' 2>&1");
  return lnav;
}

// What the file itself holds: lines with a log-line head (either time precision) and, among
// them, those of level E and W.
Counts countInFile(const std::string& path) {
  static const std::regex kHead(
      R"(\d\d-\d\d \d\d:\d\d:\d\d\.(\d{6}|\d{3}) +\d+ +\d+ ([VDIWEF]) .*)");
  Counts c;
  std::ifstream in(path);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, kHead)) continue;
    ++c.rows;
    if (m[2] == "E") ++c.errors;
    if (m[2] == "W") ++c.warnings;
  }
  return c;
}

// The log file of a continuous-file run (not its crash files).
std::string logFileIn(const std::string& folder) {
  std::string found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind("cam_jog_", 0) == 0 && name.find("_NE_") == std::string::npos) {
      found = folder + "/" + name;
    }
  }
  closedir(dir);
  return found;
}

TEST(LnavFormat, ReadsJogLogsAndCountsTheirErrorsAndWarnings) {
  const std::string missing = lnavMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  JogTest::TempDir dir;
  Command install;
  const std::string lnav = lnavWithFormat(dir.path(), &install);
  ASSERT_EQ(install.status, 0) << install.out;

  // A stalled module gives warnings (too long) and errors (the timeout, the report) in both.
  struct Case {
    const char* what;
    const char* mode;
    bool platformLog;  // the lines are on standard error, else in the log file
  };
  for (const Case& c : {Case{"log file", "2", false}, Case{"platform log", "1", true}}) {
    SCOPED_TRACE(c.what);
    const std::string run = dir.path() + "/mode" + c.mode;
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    const std::string jogsim = "cd '" + run +
                               "' && env -u JOG_PROPERTIES -u JOG_TRACE_FILE -u JOG_KRE_DIR " +
                               "JOG_LOG_LEVEL=V '" + kJogsim + "' --hang sfa --rate 50 -q -p " +
                               "vendor.debug.camera.jog.mode=" + c.mode + " >out.txt 2>err.txt";
    (void)runCommand(jogsim);  // ends by the watchdog's kill
    const std::string file = c.platformLog ? run + "/err.txt" : logFileIn(run + "/cam_jog");
    ASSERT_FALSE(file.empty()) << "no log file";
    const Counts expected = countInFile(file);
    ASSERT_GT(expected.errors, 0);
    ASSERT_GT(expected.warnings, 0);

    const Command query =
        runCommand(lnav +
                   " -n -c \";SELECT printf('formats=%s rows=%d errors=%d warnings=%d', "
                   "group_concat(DISTINCT log_format), count(*), sum(log_level = 'error'), "
                   "sum(log_level = 'warning')) AS counts FROM all_logs\" '" +
                   file + "' 2>&1");
    ASSERT_EQ(query.status, 0) << query.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        query.out, m, std::regex(R"(formats=(\S+) rows=(\d+) errors=(\d+) warnings=(\d+))")))
        << query.out;
    EXPECT_EQ(m[1], "jog_log");
    EXPECT_EQ(std::stol(m[2]), expected.rows);
    EXPECT_EQ(std::stol(m[3]), expected.errors);
    EXPECT_EQ(std::stol(m[4]), expected.warnings);
  }
}

// A crash file: lnav needs a time on every line it reads as a message, so the file's first line
// ("SIGSEGV : addr = 0x10", no time) cannot be one; the back trace at the file's end is headed by
// a log line of level F with the signal, the process and the faulting thread, and its frames
// are that message's lines.
TEST(LnavFormat, ReadsTheCrashOfACrashFileAsAFatalLineOfTheFaultingThread) {
  const std::string missing = lnavMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  JogTest::TempDir dir;
  Command install;
  const std::string lnav = lnavWithFormat(dir.path(), &install);
  ASSERT_EQ(install.status, 0) << install.out;
  (void)runCommand("cd '" + dir.path() + "' && env -u JOG_PROPERTIES -u JOG_TRACE_FILE " +
                   "-u JOG_KRE_DIR '" + kJogsim + "' --crash -q >out.txt 2>err.txt");
  // A sanitizer's own fault handler may abort after ours has run, which writes a second crash
  // file for SIGABRT: the one of the fault is the file whose first line names SIGSEGV.
  std::string crash;
  std::string text;
  DIR* folder = opendir((dir.path() + "/cam_jog").c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* e = readdir(folder)) {
    const std::string name = e->d_name;
    if (name.find("_NE_") == std::string::npos) continue;
    std::ifstream in(dir.path() + "/cam_jog/" + name);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.rfind("SIGSEGV", 0) != 0) continue;
    crash = name;
    text = content;
  }
  closedir(folder);
  ASSERT_FALSE(crash.empty()) << "no crash file of the fault";
  const std::string pid = crash.substr(8, crash.find('_', 8) - 8);  // cam_jog_<pid>_NE_...
  std::smatch heading;
  ASSERT_TRUE(std::regex_search(
      text, heading, std::regex(R"(\n\S+ \S+ +(\d+) +(\d+) F JogFile : SIGSEGV : addr = 0x10 in)")))
      << text;
  const Command query = runCommand(
      lnav +
      " -n -c \";SELECT printf('level=%s pid=%d tid=%d frames=%d', log_level, pid, tid, "
      "instr(log_text, '  #00 pc 0x') > 0) FROM jog_log WHERE log_body LIKE 'SIGSEGV : addr = "
      "0x10 in thread%'\" '" +
      dir.path() + "/cam_jog/" + crash + "' 2>&1");
  ASSERT_EQ(query.status, 0) << query.out;
  EXPECT_NE(
      query.out.find("level=fatal pid=" + pid + " tid=" + std::string(heading[2]) + " frames=1"),
      std::string::npos)
      << query.out;
  EXPECT_EQ(std::string(heading[1]), pid);
}

}  // namespace
