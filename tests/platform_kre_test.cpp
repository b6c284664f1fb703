// The host exception report file's header: time, process, reporting thread and the log file the
// file writer opened last, ahead of the unchanged report text.
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JogTestSupport.h"
#include "file/FileJogWriter.h"
#include "jogplatform/Kre.h"

namespace {

// Raises one report from a thread named "kre-reporter" and returns the file it left in dir.
std::string reportFileFrom(const std::string& dir, int* reporterTid, const char* path = nullptr) {
  setenv("JOG_KRE_DIR", dir.c_str(), 1);
  std::thread([reporterTid, path] {
    pthread_setname_np(pthread_self(), "kre-reporter");
    *reporterTid = static_cast<int>(syscall(SYS_gettid));
    JogTest::LogCapture quiet;
    Optik::Utils::Kre::triggerKreException("Camera/JogGuard", path, "Request TIMEOUT\n%s",
                                           "CRDISPATCH_KEY:Camera request TIMEOUT");
  }).join();
  unsetenv("JOG_KRE_DIR");
  std::string content;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name.rfind("kre_", 0) != 0) continue;
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    content = text.str();
    unlink((dir + "/" + name).c_str());
  }
  if (d != nullptr) closedir(d);
  return content;
}

// The whole file: the header lines, then the report text as it was before the header existed.
std::regex reportFile(int tid, const std::string& logFileLine) {
  return std::regex(
      "Time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d{4}\n"
      "Process: platform_kre_test \\(pid " +
      std::to_string(getpid()) +
      "\\)\n"
      "Thread: kre-reporter \\(tid " +
      std::to_string(tid) + "\\)\n" + logFileLine +
      "Module: Camera/JogGuard\n"
      "Request TIMEOUT\nCRDISPATCH_KEY:Camera request TIMEOUT\n");
}

}  // namespace

TEST(ReportFileHeader, NamesTimeProcessThreadAndTheRecordedLogFile) {
  JogTest::TempDir dir;
  const std::string longPath(Optik::Host::kReportLogFileMax, 'x');
  struct Case {
    const char* what;
    void (*change)(const std::string& longPath);
    const char* logFile;  // null: no "Log file:" line
  };
  for (const Case& c : {
           Case{"nothing recorded", [](const std::string&) {}, nullptr},
           Case{"recorded", [](const std::string&) { Optik::Host::setReportLogFile("/d/a.txt"); },
                "/d/a.txt"},
           Case{"another file's clear leaves it",
                [](const std::string&) { Optik::Host::clearReportLogFile("/d/b.txt"); },
                "/d/a.txt"},
           Case{"its own clear removes it",
                [](const std::string&) { Optik::Host::clearReportLogFile("/d/a.txt"); }, nullptr},
           Case{"an over-long path is not cut to another name",
                [](const std::string& path) { Optik::Host::setReportLogFile(path.c_str()); },
                nullptr},
       }) {
    SCOPED_TRACE(c.what);
    c.change(longPath);
    int tid = 0;
    const std::string file = reportFileFrom(dir.path(), &tid);
    const std::string logFileLine =
        c.logFile != nullptr ? std::string("Log file: ") + c.logFile + "\n" : "";
    EXPECT_TRUE(std::regex_match(file, reportFile(tid, logFileLine))) << file;
  }
}

// The file writer records each file it opens; its last file stays named after it is closed (the
// passive sink closes the file of its flush before the report) until the writer is gone.
// "Path:" names the caller's path; with none (the watchdog's case) the header has no such line.
TEST(ReportFileHeader, HasAPathLineOnlyWhenTheCallerGivesAPath) {
  for (const char* path : {static_cast<const char*>(nullptr), "", "vendor/camera/node"}) {
    JogTest::TempDir dir;
    int tid = 0;
    const std::string text = reportFileFrom(dir.path(), &tid, path);
    const bool given = path != nullptr && path[0] != '\0';
    EXPECT_EQ(given,
              text.find("\nPath: vendor/camera/node\nRequest TIMEOUT\n") != std::string::npos)
        << text;
    if (!given) {
      EXPECT_EQ(std::string::npos, text.find("Path:")) << text;
    }
  }
}

TEST(ReportFileHeader, NamesTheFileTheWriterOpenedLast) {
  JogTest::TempDir logs, reports;
  std::string path;
  int tid = 0;
  {
    Optik::Utils::Jog::File::FileJogWriter writer;
    writer.setFolder(logs.path().c_str());
    ASSERT_TRUE(writer.open(true, "", true));
    writer.close();
    ASSERT_TRUE(writer.open(false, "", true));
    path = writer.getPath();
    writer.close();
    const std::string file = reportFileFrom(reports.path(), &tid);
    EXPECT_TRUE(std::regex_match(file, reportFile(tid, "Log file: " + path + "\n"))) << file;
  }
  const std::string file = reportFileFrom(reports.path(), &tid);
  EXPECT_TRUE(std::regex_match(file, reportFile(tid, ""))) << file;
}
