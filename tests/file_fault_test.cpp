// File logging under faults, checked the way a user would check a device's logs afterwards:
// every line of every log file parses as one record, the serials on each side of a fault are
// contiguous or the loss is reported with its count, each failure is said once, and the process
// goes on. Disk-full and read-only cases run on a small tmpfs this suite mounts (root only; they
// skip otherwise); the crash case runs in a child.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogWriter.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using FileJogTest::ScopedTmpfs;

namespace {

using FileJogTest::kFlushMsKey;
using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;

constexpr const char* kFastFlushMs = "50";  // also the open retry interval
// Longer than that interval: the first pass after it tries the folder again.
constexpr auto kPastRetry = std::chrono::milliseconds(200);
constexpr const char* kUnable =
    "Unable to open file. Please disable SELinux and restart pictord. !!!";
constexpr const char* kCaller = "fault";
constexpr uint64_t kMiB = 1024 * 1024;

// One record line: time, microseconds, pid, tid, letter, tag column, text.
const std::regex kRecordLine(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} +\d+ +\d+ [EWIDV] .{8}: .*$)");
const std::regex kEnterSerial(R"( D Jog     : R \S+:\d+ M\[\S+:[0-9a-f]+\] \+  :fault #(\d+)$)");
// The log's loss lines: when writing works again, or when a flush ends with the loss unsaid.
const std::regex kLostLine(R"((?:again; |: )(\d+) records (?:lost|could not be written))");
// The file's own loss line, just before the first record after the gap.
const std::regex kFileLostLine(R"( W JogFile : (\d+) records? lost \((.+)\)$)");

struct LogScan {
  std::vector<std::string> unparsed;  // lines that are not one record each
  std::vector<uint32_t> serials;      // of the enter lines, in file order
  long saidLost = 0;                  // by the file's loss lines
  std::vector<std::string> lossReasons;
  bool lossLinesInPlace = true;  // each just before the first record after its gap
};

LogScan scanLines(const std::string& text) {
  LogScan scan;
  long lineSays = -1;  // the count of a loss line not yet followed by a record
  for (const std::string& line : FileJogTest::splitLines(text)) {
    std::smatch m;
    if (!std::regex_match(line, kRecordLine)) scan.unparsed.push_back(line);
    if (std::regex_search(line, m, kFileLostLine)) {
      lineSays = std::stol(m[1]);
      scan.saidLost += lineSays;
      scan.lossReasons.push_back(m[2]);
    } else if (std::regex_search(line, m, kEnterSerial)) {
      const uint32_t serial = static_cast<uint32_t>(std::stoul(m[1]));
      if (lineSays >= 0 && !scan.serials.empty() &&
          serial != scan.serials.back() + static_cast<uint32_t>(lineSays) + 1) {
        scan.lossLinesInPlace = false;
      }
      lineSays = -1;
      scan.serials.push_back(serial);
    }
  }
  return scan;
}

// Serials in order with no gap from first to last: the count of those missing in between, or -1
// when they are out of order.
long missingBetween(const std::vector<uint32_t>& serials) {
  long missing = 0;
  for (size_t i = 1; i < serials.size(); ++i) {
    if (serials[i] <= serials[i - 1]) return -1;
    missing += serials[i] - serials[i - 1] - 1;
  }
  return missing;
}

// The records the writer said it lost, summed over its lines.
long reportedLost(const JogTest::LogCapture& log) {
  long lost = 0;
  for (const JogTest::LogEntry& e : log.entries()) {
    std::smatch m;
    if (std::regex_search(e.text, m, kLostLine)) lost += std::stol(m[1]);
  }
  return lost;
}

void logEnters(Jogger& sink, int count) {
  static uint32_t request = 0;
  for (int i = 0; i < count; ++i) sink.onLogEnter(JOG_MODULE_ID, kCaller, AppRequest, ++request);
}

// Fills the file system of folder up to its last byte; returns the filler's path.
std::string fillUp(const std::string& folder) {
  const std::string path = folder + "/filler.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  static const std::vector<char> chunk(64 * 1024, 'f');
  for (size_t size = chunk.size(); size > 0;) {
    if (write(fd, chunk.data(), size) < 0) size /= 2;  // the last pages, then the last bytes
  }
  close(fd);
  return path;
}

uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void makeOldOwnFile(const std::string& folder, uint64_t size) {
  const std::string path = folder + "/cam_jog_1_2020_0101_000000_01.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  static const std::vector<char> chunk(kMiB, 'o');
  for (uint64_t left = size; left > 0; left -= kMiB) {
    ASSERT_EQ(static_cast<ssize_t>(kMiB), write(fd, chunk.data(), kMiB));
  }
  close(fd);
}

// The properties of a continuous sink under test: its folder, no crash hook, the interval.
struct SinkProperties {
  SinkProperties(const std::string& logFolder, const char* interval)
      : folder(kFolderKey, logFolder), hook(kHookKey, "0"), flushMs(kFlushMsKey, interval) {}
  JogTest::ScopedProperty folder;
  JogTest::ScopedProperty hook;
  JogTest::ScopedProperty flushMs;
};

TEST(FileFaults, DiskFullLosesWholeLinesOnlyAndSaysHowMany) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs for the full disk";
  struct Case {
    const char* name;
    uint64_t oldOwnFileBytes;  // a file the storage reclaim may delete when the disk is full
  };
  for (const Case c : {Case{"nothing to reclaim", 0}, Case{"an old log to reclaim", 4 * kMiB}}) {
    SCOPED_TRACE(c.name);
    JogTest::TempDir dir;
    ScopedTmpfs fs(dir.path(), "size=8m");
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(fs.error);
    const SinkProperties properties(dir.path(), kFastFlushMs);
    JogTest::LogCapture log;
    FileJogger sink;
    sink.onInit();
    logEnters(sink, 1000);
    sink.onFlush(10);
    if (c.oldOwnFileBytes > 0) makeOldOwnFile(dir.path(), c.oldOwnFileBytes);
    const std::string filler = fillUp(dir.path());
    logEnters(sink, 20000);  // about 1.9 MB of lines
    sink.onFlush(10);
    ASSERT_EQ(0, unlink(filler.c_str()));
    logEnters(sink, 1000);
    sink.onFlush(10);
    sink.onUninit();

    const LogScan scan = scanLines(FileJogTest::readLogFiles(dir.path()));
    EXPECT_TRUE(scan.unparsed.empty())
        << scan.unparsed.size() << " broken lines, first: " << scan.unparsed[0];
    ASSERT_FALSE(scan.serials.empty());
    const long missing = missingBetween(scan.serials);
    EXPECT_EQ(22000u, scan.serials.back() - scan.serials.front() + 1);
    if (c.oldOwnFileBytes > 0) {
      EXPECT_EQ(1u, log.count("Storage full. Unlinked: "));
      EXPECT_EQ(0, missing);
      EXPECT_EQ(0u, log.count("failed"));
    } else {
      EXPECT_EQ(1u, log.count("FileJogWriter: write to " + dir.path()));
      EXPECT_EQ(1u, log.count("failed (No space left on device)"));
      // Told once: by the flush that ended while the disk was full, or when writing resumed.
      EXPECT_EQ(1u, log.count(" records lost") + log.count("records could not be written"));
      EXPECT_GT(missing, 0);
      EXPECT_EQ(missing, reportedLost(log));
      // The status line counts what reached the file, and the loss apart.
      const std::regex status(
          R"(File Jogger: (\d+) logs written, \d+ buffers queueing, (\d+) lost)");
      long statusWritten = -1, statusLost = -1;
      for (const JogTest::LogEntry& e : log.entries()) {
        std::smatch m;
        if (std::regex_search(e.text, m, status)) {
          statusWritten = std::stol(m[1]);
          statusLost = std::stol(m[2]);
        }
      }
      EXPECT_EQ(static_cast<long>(scan.serials.size()), statusWritten);
      EXPECT_EQ(missing, statusLost);
      // The file says it too, in its own place and with the reason.
      EXPECT_EQ(missing, scan.saidLost);
      EXPECT_TRUE(scan.lossLinesInPlace);
      ASSERT_EQ(1u, scan.lossReasons.size());
      EXPECT_EQ("No space left on device", scan.lossReasons[0]);
    }
  }
}

// A folder that cannot be used at first: the open is retried at the flush interval, the
// failure is said once, and once the folder works the loss is reported and logging goes on.
TEST(FileFaults, UnusableFolderIsRetriedAndTheLossReported) {
  struct Case {
    const char* name;
    bool needsRoot;
    // Makes the fault under dir; returns the folder to configure.
    std::function<std::string(const std::string& dir)> breakIt;
    std::function<void(const std::string& dir)> mendIt;
  };
  std::unique_ptr<ScopedTmpfs> readOnly;
  const Case cases[] = {
      {"folder created late", false, [](const std::string& dir) { return dir + "/late/logs"; },
       [](const std::string& dir) { ASSERT_EQ(0, mkdir((dir + "/late").c_str(), 0755)); }},
      {"a regular file", false,
       [](const std::string& dir) {
         FILE* f = fopen((dir + "/plain").c_str(), "w");
         EXPECT_NE(nullptr, f);
         if (f) fclose(f);
         return dir + "/plain";
       },
       [](const std::string& dir) { ASSERT_EQ(0, unlink((dir + "/plain").c_str())); }},
      {"read-only", true,
       [&](const std::string& dir) {
         EXPECT_EQ(0, mkdir((dir + "/ro").c_str(), 0755));
         readOnly.reset(new ScopedTmpfs(dir + "/ro", "size=4m"));
         EXPECT_TRUE(readOnly->mounted && readOnly->remount(MS_RDONLY, "size=4m"));
         return dir + "/ro";
       },
       [&](const std::string&) { ASSERT_TRUE(readOnly->remount(0, "size=4m")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) {
      printf("skipped: %s needs root to mount a read-only tmpfs\n", c.name);
      continue;
    }
    JogTest::TempDir dir;
    const std::string logFolder = c.breakIt(dir.path());
    const SinkProperties properties(logFolder, kFastFlushMs);
    JogTest::LogCapture log;
    FileJogger sink;
    sink.onInit();
    for (size_t round = 0; round < 3; ++round) {
      logEnters(sink, 100);
      sink.onFlush(10);
      // Served without a file (each round after the first once the retry was due, so with a try
      // of the folder), and its loss said.
      ASSERT_EQ(round + 1, log.count("records could not be written")) << "round " << round;
      std::this_thread::sleep_for(kPastRetry);
    }
    c.mendIt(dir.path());
    std::this_thread::sleep_for(kPastRetry);  // the next flush's pass tries the mended folder
    logEnters(sink, 100);
    sink.onFlush(10);
    sink.onUninit();

    EXPECT_EQ(1u, log.count("FileJogWriter: file open failed"));
    EXPECT_EQ(1u, log.count(kUnable));
    EXPECT_LE(log.count("mkdir("), 1u);  // the folder choice's own error is not repeated either
    EXPECT_EQ(1u, log.count("Write jog to " + logFolder + "/cam_jog_"));
    EXPECT_EQ(300, reportedLost(log));
    const LogScan scan = scanLines(FileJogTest::readLogFiles(logFolder));
    EXPECT_TRUE(scan.unparsed.empty());
    EXPECT_EQ(100u, scan.serials.size());
    EXPECT_EQ(0, missingBetween(scan.serials));
    readOnly.reset();
  }
}

// The records of a round are lost by an interval's pass before the flush is asked for: the flush
// then has nothing to write, and is still served only once that loss is said.
TEST(FileFaults, AFlushAfterThePassThatLostTheRecordsStillSaysTheLoss) {
  struct Probe : FileJogger {
    uint64_t lost() const { return lossLedger().lost(); }
  };
  JogTest::TempDir dir;
  const std::string folder = dir.path() + "/plain";
  FILE* f = fopen(folder.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  const SinkProperties properties(folder, kFastFlushMs);
  JogTest::LogCapture log;
  Probe sink;
  sink.onInit();
  for (uint64_t round = 1; round <= 3; ++round) {
    logEnters(sink, 100);
    ASSERT_TRUE(FileJogTest::waitFor([&] { return sink.lost() == 100 * round; }));
    sink.onFlush(10);
    ASSERT_EQ(round, log.count("records could not be written")) << "round " << round;
  }
  sink.onUninit();
  EXPECT_EQ(300, reportedLost(log));
}

// The folder is deleted under a running sink: the next pass finds the file unlinked and starts
// a new series in the folder (created again), so nothing logged after the delete is lost.
TEST(FileFaults, FolderDeletedWhileLoggingStartsANewSeries) {
  JogTest::TempDir dir;
  const std::string logFolder = dir.path() + "/logs";
  const SinkProperties properties(logFolder, "1000");
  JogTest::LogCapture log;
  FileJogger sink;
  sink.onInit();
  logEnters(sink, 100);
  sink.onFlush(10);
  for (const std::string& name : FileJogTest::listFiles(logFolder)) {
    unlink((logFolder + "/" + name).c_str());
  }
  ASSERT_EQ(0, rmdir(logFolder.c_str()));
  logEnters(sink, 100);
  sink.onFlush(10);
  sink.onUninit();

  EXPECT_EQ(1u, log.count("was deleted, starting a new series"));
  EXPECT_EQ(2u, log.count("Write jog to " + logFolder + "/cam_jog_"));
  const LogScan scan = scanLines(FileJogTest::readLogFiles(logFolder));
  EXPECT_TRUE(scan.unparsed.empty());
  ASSERT_EQ(100u, scan.serials.size());
  EXPECT_EQ(0, missingBetween(scan.serials));
  EXPECT_EQ(101u, scan.serials.front());
}

// More series in one second than there are names to try: said once, with the last name tried.
TEST(FileFaults, NamesRunningOutAreReportedOnceWithTheLastNameTried) {
  JogTest::TempDir dir;
  // Every name of this second and the next two is taken.
  const time_t now = time(nullptr);
  std::string lastOfFirstSecond;
  for (time_t t = now; t <= now + 2; ++t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y_%m%d_%H%M%S", &tm);
    for (int seq = 1; seq <= FileJogWriter::kOpenTries; ++seq) {
      char name[128];
      snprintf(name, sizeof(name), "/cam_jog_%d_%s_%02d.txt", static_cast<int>(getpid()), stamp,
               seq);
      FILE* f = fopen((dir.path() + name).c_str(), "w");
      ASSERT_NE(nullptr, f);
      fclose(f);
      if (t == now) lastOfFirstSecond = name;
    }
  }
  JogTest::LogCapture log;
  FileJogWriter writer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    writer.setFolder(dir.path().c_str());
    EXPECT_FALSE(writer.open(true, "", false));
  }
  const std::string said = "(all 100 names tried are taken)";
  ASSERT_EQ(1u, log.count(said));
  EXPECT_EQ(1u, log.count(kUnable));
  for (const JogTest::LogEntry& e : log.entries()) {
    if (e.text.find(said) == std::string::npos) continue;
    EXPECT_EQ(ANDROID_LOG_ERROR, e.priority);
    // The last name of the second the series started in (the test may have crossed a second).
    EXPECT_NE(std::string::npos, e.text.find("_100.txt")) << e.text;
    EXPECT_NE(std::string::npos, e.text.find(dir.path())) << e.text;
  }
}

// A newline inside a text must not start a line of its own that looks like a genuine record.
constexpr const char* kForged = "x\n01-01 00:00:00.000000     1     1 E Jog     : FORGED";

void logForged(Jogger& sink) {
  sink.onLogDetails(JOG_MODULE_ID, "Tag", DETAILS_ERROR, kForged, strlen(kForged));
  sink.onLogEnter(JOG_MODULE_ID, "call\ner", AppRequest, 1);
  sink.onLogFuncLife(JOG_MODULE_ID, "Tag", "fn\nname", FUNCLIFE_ENTER);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "Ta\ng", "fn\nname", FUNCLIFE_SCOPE_ENTER, 1, 2, 3);
}

void expectNoForgedLine(const std::string& text) {
  ASSERT_FALSE(text.empty());
  const LogScan scan = scanLines(text);
  EXPECT_TRUE(scan.unparsed.empty()) << scan.unparsed[0];
  EXPECT_EQ(std::string::npos, text.find("\n01-01 00:00:00.000000"));
  EXPECT_NE(std::string::npos,
            text.find(R"(: x\n01-01 00:00:00.000000     1     1 E Jog     : FORGED)"));
  EXPECT_NE(std::string::npos, text.find(R"(:call\ner #)"));
  EXPECT_NE(std::string::npos, text.find(R"(/fn\nname] +  Jog#)"));
  EXPECT_NE(std::string::npos, text.find(R"( Ta\ng   : [fn\nname] + (0x1,0x2,0x3))"));
}

// The text a file sink has written of the forged events once flushed and stopped.
template <typename Sink>
std::string flushedText(const std::string& folder) {
  Sink sink;
  sink.onInit();
  logForged(sink);
  sink.onFlush(10);
  sink.onUninit();
  return FileJogTest::readLogFiles(folder);
}

TEST(FileFaults, NewlinesInTextsNeverForgeALine) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& folder)> run;  // returns the file's text
  };
  const Case cases[] = {
      {"continuous log", flushedText<FileJogger>},
      {"passive flush", flushedText<PassiveJogger>},
      {"crash file",
       [](const std::string& folder) {
         const JogTest::ChildResult child = JogTest::runInChild([] {
           Optik::Host::setProperty(kHookKey, "2");
           struct sigaction dfl;
           memset(&dfl, 0, sizeof(dfl));
           dfl.sa_handler = SIG_DFL;  // also replaces a sanitizer's own handler
           sigaction(SIGSEGV, &dfl, nullptr);
           static FileJogger* sink = new FileJogger();  // dies with the child
           sink->onInit();
           logForged(*sink);
           raise(SIGSEGV);
         });
         EXPECT_TRUE(child.signaled && child.signal == SIGSEGV);
         const std::vector<std::string> crash = FileJogTest::filesWith(folder, "_NE_");
         if (crash.size() != 1) return std::string();
         // The header line "SIGSEGV : addr = ..." has no time; the records follow it.
         const std::string text =
             FileJogTest::crashRecordPart(FileJogTest::readFile(folder + "/" + crash[0]));
         return text.substr(text.find('\n') + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JogTest::TempDir dir;
    JogTest::ScopedProperty folder(kFolderKey, dir.path());
    JogTest::ScopedProperty hook(kHookKey, "0");
    expectNoForgedLine(c.run(dir.path()));
  }
}

// 0 or less would make the flush thread spin; it means the default interval.
// 0 or less is "as soon as possible": taken as it is, without a warning, and the records still
// reach the file.
TEST(FileFaults, FlushIntervalOfZeroOrLessWritesAsSoonAsPossible) {
  for (const char* value : {"0", "-5"}) {
    SCOPED_TRACE(value);
    JogTest::TempDir dir;
    const SinkProperties properties(dir.path(), value);
    JogTest::LogCapture log;
    FileJogger sink;
    sink.onInit();
    sink.onLogEnter(JOG_MODULE_ID, "soon", AppRequest, 1);
    ASSERT_TRUE(FileJogTest::waitFor([&] {
      return FileJogTest::readLogFiles(dir.path()).find(":soon #1") != std::string::npos;
    }));
    sink.onUninit();
    EXPECT_EQ(1u,
              log.count(std::string("File Jogger is running; flushInterval = ") + value + " ms"));
    EXPECT_EQ(0u, log.count("flushms"));
  }
}

}  // namespace

// Losses where no later record shows the gap: at the stop, at a flush that ends without a file,
// in a passive flush. Each is counted and said, and what can be written is.
TEST(FileLosses, EveryLossIsCountedAndSaidAtTheEndToo) {
  struct Case {
    const char* name;
    bool passive;
    bool needsRoot;
    const char* flushMs;
    // Makes the fault under dir (tmpfs mounted there when needsRoot); returns the folder.
    std::function<std::string(const std::string& dir)> breakIt;
    int lostExpected;        // told by the log, in all
    const char* logLineHas;  // the line that tells it
  };
  const Case cases[] = {
      {"disk still full at exit", false, true, kFastFlushMs,
       [](const std::string& dir) {
         fillUp(dir);
         return dir;
       },
       500, "500 records could not be written to "},
      {"folder never usable, exit", false, false, kFastFlushMs,
       [](const std::string& dir) {
         FILE* f = fopen((dir + "/plain").c_str(), "w");
         if (f) fclose(f);
         return dir + "/plain";
       },
       500, "500 records could not be written to "},
      {"passive flush without a folder", true, false, kFastFlushMs,
       [](const std::string& dir) {
         FILE* f = fopen((dir + "/plain").c_str(), "w");
         if (f) fclose(f);
         return dir + "/plain";
       },
       0, "Passive log flush incomplete: 0 of 500 records written (no log file could be opened)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    JogTest::TempDir dir;
    ScopedTmpfs fs(dir.path(), "size=4m");
    if (c.needsRoot && !fs.mounted) continue;
    const std::string folder = c.breakIt(dir.path());
    const SinkProperties properties(folder, c.flushMs);
    JogTest::LogCapture log;
    std::unique_ptr<Jogger> sink;
    if (c.passive) {
      sink.reset(new PassiveJogger());
    } else {
      sink.reset(new FileJogger());
    }
    sink->onInit();
    logEnters(*sink, 500);
    if (c.passive) sink->onFlush(10);
    sink->onUninit();
    EXPECT_EQ(1u, log.count(c.logLineHas)) << c.logLineHas;
    EXPECT_EQ(c.lostExpected, reportedLost(log));
    EXPECT_EQ(0u, log.count("Passive log flushed."));
  }
}

// With a long flush interval, a folder that appears a second after the start is used within
// a second: nothing is lost, although no write was due yet.
TEST(FileLosses, AFolderThatComesBackIsUsedWithinASecondWhateverTheInterval) {
  JogTest::TempDir dir;
  const std::string folder = dir.path() + "/late/logs";
  const SinkProperties properties(folder, "60000");
  JogTest::LogCapture log;
  FileJogger sink;
  sink.onInit();
  logEnters(sink, 500);
  // The folder comes back under a running thread whose open failed, long before a write is due.
  ASSERT_EQ(1u, log.count("FileJogWriter: file open failed"));
  ASSERT_TRUE(FileJogTest::waitFor([&] { return log.contains("File Jogger is running"); }));
  ASSERT_EQ(0, mkdir((dir.path() + "/late").c_str(), 0755));
  EXPECT_TRUE(FileJogTest::waitFor([&] { return log.count("Write jog to " + folder) == 1; }, 3));
  sink.onUninit();
  const LogScan scan = scanLines(FileJogTest::readLogFiles(folder));
  EXPECT_EQ(500u, scan.serials.size());
  EXPECT_EQ(0, missingBetween(scan.serials));
  EXPECT_EQ(0, reportedLost(log));
}

// Whatever wakes the thread in the meantime (here a flush asked without a wait, just before the
// retry is due), the folder is tried again a second after the failed open, not a second after
// the wake. The bound is the retry interval with half a second to spare for a busy machine; a
// retry counted from the wake would come almost a second later.
TEST(FileLosses, AnEarlyWakeDoesNotPutTheFolderRetryOff) {
  JogTest::TempDir dir;
  const std::string folder = dir.path() + "/late/logs";
  const SinkProperties properties(folder, "60000");
  JogTest::LogCapture log;
  FileJogger sink;
  sink.onInit();
  ASSERT_EQ(1u, log.count("FileJogWriter: file open failed"));
  // The thread tries the folder as soon as it runs, and fails: the folder comes after that.
  ASSERT_TRUE(FileJogTest::waitFor([&] { return log.contains("File Jogger is running"); }));
  const auto failedAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(0, mkdir((dir.path() + "/late").c_str(), 0755));
  std::this_thread::sleep_until(failedAt + std::chrono::milliseconds(950));
  ASSERT_EQ(0u, log.count("Write jog to " + folder)) << "the thread came late: no retry tested";
  sink.onFlush(0);
  ASSERT_TRUE(FileJogTest::waitFor([&] { return log.count("Write jog to " + folder) == 1; }, 5));
  const auto openedAfter = std::chrono::steady_clock::now() - failedAt;
  EXPECT_LT(openedAfter, std::chrono::milliseconds(1600))
      << std::chrono::duration_cast<std::chrono::milliseconds>(openedAfter).count() << " ms";
  sink.onUninit();
}

// A passive flush on a disk that fills up during it says how much of the history it wrote, its
// file ends with the loss line, and the next flush's reclaim keeps that file until a complete
// flush exists.
TEST(FileLosses, APartialPassiveFlushSaysSoAndItsFileIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs for the full disk";
  JogTest::TempDir dir;
  ScopedTmpfs fs(dir.path(), "size=8m");
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(fs.error);
  const SinkProperties properties(dir.path(), kFastFlushMs);
  JogTest::ScopedProperty maxKb(FileJogTest::kMaxKbKey, "8192");
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  logEnters(sink, 20000);  // about 1.9 MB of lines
  const std::string filler = fillUp(dir.path());
  ASSERT_EQ(0, truncate(filler.c_str(), static_cast<off_t>(fileSize(filler) - 256 * 1024)));
  sink.onFlush(10);
  const std::regex incomplete(
      R"(Passive log flush incomplete: (\d+) of 20000 records written \(No space left on device\))");
  long written = -1;
  for (const JogTest::LogEntry& e : log.entries()) {
    std::smatch m;
    if (std::regex_search(e.text, m, incomplete)) written = std::stol(m[1]);
  }
  ASSERT_GT(written, 0) << "no incomplete flush said";
  EXPECT_LT(written, 20000);
  const std::vector<std::string> first = FileJogTest::filesWith(dir.path(), "cam_jog_");
  ASSERT_EQ(1u, first.size());
  const std::vector<std::string> lines =
      FileJogTest::splitLines(FileJogTest::readFile(dir.path() + "/" + first[0]));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines.back().find(" W JogFile : ")) << lines.back();
  EXPECT_NE(std::string::npos, lines.back().find(" records lost (No space left on device)"));
  EXPECT_EQ(written,
            static_cast<long>(
                scanLines(FileJogTest::readFile(dir.path() + "/" + first[0])).serials.size()));

  // Room again (the storage stays under the reclaim's mark): the next flush keeps the partial
  // file, as no complete flush exists yet.
  ASSERT_EQ(0, unlink(filler.c_str()));
  logEnters(sink, 100);
  sink.onFlush(10);
  EXPECT_EQ(1u, log.count("Passive log flushed."));
  EXPECT_EQ(2u, FileJogTest::filesWith(dir.path(), "cam_jog_").size());
  EXPECT_EQ(0u, log.count("Unlinked: " + dir.path() + "/" + first[0]));
  sink.onUninit();
}
