// Faults around the passive history and the crash hook: a producer at full rate while a flush or
// a crash dump walks the history, a crash with the descriptor table full, a handler entered after
// the hook was removed, a change of the zone's UTC offset after the hook went in, and the size a
// refused record reports. Everything that ends the process runs in a child.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/JogInitializer.h"
#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

using FileJogTest::kFlushMsKey;
using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;
using FileJogTest::kMaxKbKey;
using FileJogTest::kModeKey;
using FileJogTest::kName34;
using FileJogTest::kRecordsPerBuffer;

constexpr int kOwnHandlerExit = 42;
constexpr char kOwnHandlerMark[] = "OWN-HANDLER\n";

using FileJogTest::waitFor;

// The flush threads bring the crash handler's UTC offsets up to date at most this often.
constexpr auto kOffsetRefreshInterval = std::chrono::seconds(1);
// An enter line of kName34 takes more than this: the text of N buffers is at least N times
// kRecordsPerBuffer of it.
constexpr uint64_t kEnterLineBytes = 100;

// Bytes the folder's log files (not its crash files) hold so far.
uint64_t logFileBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const std::string& name : FileJogTest::filesWith(folder, "cam_jog_")) {
    struct stat st;
    if (name.find("_NE_") == std::string::npos && stat((folder + "/" + name).c_str(), &st) == 0) {
      bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  return bytes;
}

// The log serials ("#N" at the end) of the enter lines of a text, in file order.
std::vector<uint64_t> serialsOf(const std::string& text) {
  std::vector<uint64_t> serials;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    if (line.find(" R AppRequest:") == std::string::npos) continue;
    const size_t at = line.rfind(" #");
    if (at != std::string::npos) serials.push_back(std::stoull(line.substr(at + 2)));
  }
  return serials;
}

// Index of the first serial that does not follow its predecessor, or serials.size().
size_t firstGap(const std::vector<uint64_t>& serials) {
  for (size_t i = 1; i < serials.size(); ++i) {
    if (serials[i] != serials[i - 1] + 1) return i;
  }
  return serials.size();
}

// The first gap in the serials of the enter lines of a text that no loss line just before the
// next record tells ("" when there is none): events a starved flush thread made the producer
// drop are lost and said, records a dump's walk missed are lost unsaid.
std::string firstUnsaidGap(const std::string& text) {
  uint64_t previous = 0, said = 0;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    uint64_t lost = 0;
    if (FileJogTest::parseLossLine(line, &lost)) {
      said += lost;
      continue;
    }
    const size_t at = line.rfind(" #");
    if (line.find(" R AppRequest:") == std::string::npos || at == std::string::npos) continue;
    const uint64_t serial = std::stoull(line.substr(at + 2));
    if (previous != 0 && serial != previous + 1 + said) {
      return "serial " + std::to_string(previous) + " is followed by " + std::to_string(serial) +
             " with " + std::to_string(said) + " said lost";
    }
    previous = serial;
    said = 0;
  }
  return "";
}

void ownHandler(int, siginfo_t*, void*) {
  if (write(STDERR_FILENO, kOwnHandlerMark, sizeof(kOwnHandlerMark) - 1) < 0) {
  }
  _exit(kOwnHandlerExit);
}

void setAction(int signal, bool own) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  if (own) {
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = ownHandler;
  } else {
    action.sa_handler = SIG_DFL;  // also replaces a sanitizer's own handler
  }
  sigaction(signal, &action, nullptr);
}

// The null store is the point: keep the undefined-behaviour checker from reporting it first.
__attribute__((no_sanitize("undefined"))) void segvNow() {
  *static_cast<volatile int*>(nullptr) = 1;
}

// Logs enter records until told to stop; counts them so the caller can wait for full rate.
// A producer at full rate, or (paced) at a steady rate that the flush thread keeps up with: a
// continuous sink's producer never waits for memory, so one at full rate outruns the spares and
// drops, which shows as gaps.
class Producer {
 public:
  explicit Producer(Jogger* sink, bool paced = false)
      : thread([this, sink, paced] {
          constexpr size_t kBurst = 64;
          while (!stop.load(std::memory_order_relaxed)) {
            sink->onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 7);
            if (paced && logged.load(std::memory_order_relaxed) % kBurst == 0) {
              std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            logged.fetch_add(1, std::memory_order_relaxed);
          }
        }) {}
  ~Producer() {
    stop.store(true);
    thread.join();
  }
  void waitRunning() {
    while (logged.load(std::memory_order_relaxed) < kRecordsPerBuffer) std::this_thread::yield();
  }

 private:
  std::atomic<bool> stop{false};
  std::atomic<size_t> logged{0};
  std::thread thread;
};

// The history at the start of a flush is written whole and in order even while a producer keeps
// sealing buffers at full rate; the flush ends, and the cap holds again afterwards.
TEST(PassiveHistoryUnderLoad, FlushWritesTheWholeHistoryWhileAProducerKeepsLogging) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, "2048");  // 6 queued buffers
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  for (size_t i = 0; i < kRecordsPerBuffer * 8; ++i) {
    sink.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
  }
  {
    Producer producer(&sink);
    producer.waitRunning();
    sink.onFlush(20);
    EXPECT_TRUE(log.contains("Passive log flushed."));
  }
  const std::vector<std::string> files = FileJogTest::listFiles(dir.path());
  ASSERT_EQ(1u, files.size());
  const std::vector<uint64_t> serials =
      serialsOf(FileJogTest::readFile(dir.path() + "/" + files[0]));
  // At least the cap less one: the thread may be discarding the oldest queued buffer just as the
  // flush is asked for.
  EXPECT_GE(serials.size(), kRecordsPerBuffer * 5);
  const size_t gap = firstGap(serials);
  EXPECT_EQ(serials.size(), gap) << "serial " << serials[gap - 1] << " is followed by "
                                 << serials[gap];
  EXPECT_TRUE(waitFor([&] { return sink.bufferCount() <= 6u + 2u + 1u; })) << sink.bufferCount();
  sink.onUninit();
}

// The crash dump of a passive sink under a producer at full rate: every record of the history is
// in the crash file, in order.
TEST(PassiveHistoryUnderLoad, CrashDumpWritesTheWholeHistoryWhileAProducerKeepsLogging) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, dir.path().c_str());
    Optik::Host::setProperty(kHookKey, "2");
    Optik::Host::setProperty(kMaxKbKey, "4096");  // 14 queued buffers
    setAction(SIGSEGV, false);
    static PassiveJogger* sink = new PassiveJogger();  // never destroyed: the child dies with it
    sink->onInit();
    for (size_t i = 0; i < kRecordsPerBuffer * 16; ++i) {
      sink->onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
    }
    static Producer* producer = new Producer(sink);
    producer->waitRunning();
    segvNow();
  });
  EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
  const std::vector<std::string> files = FileJogTest::filesWith(dir.path(), "_NE_");
  ASSERT_EQ(1u, files.size());
  const std::vector<uint64_t> serials =
      serialsOf(FileJogTest::readFile(dir.path() + "/" + files[0]));
  EXPECT_GE(serials.size(), kRecordsPerBuffer * 13);  // the cap, less one being discarded
  const size_t gap = firstGap(serials);
  EXPECT_EQ(serials.size(), gap) << "serial " << serials[gap - 1] << " is followed by "
                                 << serials[gap];
}

// The crash dump of a continuous sink whose flush thread keeps recycling written buffers under a
// steady producer: the walk is never cut off by a buffer recycled under it, so the records still
// in memory reach the crash file without a gap up to the current buffer (but for events dropped
// while the thread was starved of the processor, which the file says).
TEST(ContinuousHistoryUnderLoad, CrashDumpIsNotCutOffByTheFlushThreadRecyclingABuffer) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    JogTest::TempDir dir;
    const JogTest::ChildResult child = JogTest::runInChild([&] {
      Optik::Host::setProperty(kFolderKey, dir.path().c_str());
      Optik::Host::setProperty(kHookKey, "2");
      Optik::Host::setProperty(kFlushMsKey, "1");
      setAction(SIGSEGV, false);
      static FileJogger* sink = new FileJogger();  // never destroyed: the child dies with it
      sink->onInit();
      static Producer* producer = new Producer(sink, true);
      producer->waitRunning();
      // Three buffers' text in the file: the thread has recycled written buffers (one lane's
      // current buffer is all it writes without recycling) and goes on doing so.
      ASSERT_TRUE(waitFor([&] {
        return logFileBytes(dir.path()) >= 3 * kRecordsPerBuffer * kEnterLineBytes;
      })) << logFileBytes(dir.path())
          << " bytes written";
      segvNow();
    });
    EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
    // One crash, one series: a backlog of the whole memory bound may pass the rotation size.
    std::vector<std::string> files = FileJogTest::filesWith(dir.path(), "_NE_");
    ASSERT_FALSE(files.empty());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& f : files) {
      EXPECT_EQ(files[0].substr(0, files[0].size() - 7), f.substr(0, f.size() - 7)) << f;
      text += FileJogTest::readFile(dir.path() + "/" + f);
    }
    ASSERT_FALSE(serialsOf(text).empty());
    EXPECT_EQ("", firstUnsaidGap(text));
  }
}

// Opens descriptors until the table is full (the soft limit lowered first, so it fills fast).
void fillDescriptorTable() {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  setrlimit(RLIMIT_NOFILE, &limit);
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
  ASSERT_EQ(EMFILE, errno);
}

TEST(CrashHookFaults, CrashWithAFullDescriptorTableStillWritesTheCrashFile) {
  for (const char* mode : {"2", "8", "24"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    JogTest::TempDir dir;
    const JogTest::ChildResult child = JogTest::runInChild([&] {
      Optik::Host::setProperty(kFolderKey, dir.path().c_str());
      Optik::Host::setProperty(kModeKey, mode);
      Optik::Host::setProperty(kFlushMsKey, "100000");  // the records stay in memory for the dump
      setAction(SIGSEGV, false);
      static JogInitializer* init =
          new JogInitializer();  // never destroyed: the child dies with it
      (void)init;
      for (uint32_t i = 1; i <= 3; ++i) {
        Jogger::active()->onLogEnter(JOG_MODULE_ID, "beforeCrash", AppRequest, i);
      }
      fillDescriptorTable();
      segvNow();
    });
    EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
    const std::vector<std::string> files = FileJogTest::filesWith(dir.path(), "_NE_");
    ASSERT_EQ(1u, files.size()) << child.stderrText;
    const std::string text = FileJogTest::readFile(dir.path() + "/" + files[0]);
    EXPECT_EQ(0u, text.rfind("SIGSEGV : addr = ", 0)) << text;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NE(std::string::npos, text.find("R AppRequest:" + std::to_string(i) +
                                             " M[Jog:40087001] +  :beforeCrash"));
    }
  }
}

TEST(CrashHookFaults, ACrashFileThatCannotBeOpenedLeavesOneLineNamingTheSignal) {
  struct stat st;
  if (stat(FileJogWriter::kLastResortFolder, &st) == 0) {
    GTEST_SKIP() << "the last-resort folder exists here";
  }
  JogTest::TempDir dir;
  const std::string gone = dir.path() + "/gone";
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, gone.c_str());
    Optik::Host::setProperty(kHookKey, "2");
    setAction(SIGSEGV, false);
    static PassiveJogger* sink = new PassiveJogger();
    sink->onInit();  // creates the folder
    sink->onLogEnter(JOG_MODULE_ID, "beforeCrash", AppRequest, 1);
    ASSERT_EQ(0, rmdir(gone.c_str()));
    segvNow();
  });
  EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
  size_t lines = 0;
  for (const std::string& line : FileJogTest::splitLines(child.stderrText)) {
    if (line.find("crash file") != std::string::npos) {
      ++lines;
      EXPECT_NE(std::string::npos, line.find("SIGSEGV")) << line;
    }
  }
  EXPECT_EQ(1u, lines) << child.stderrText;
}

// A handler that saved ours calls it after the hook was removed (or a signal lands between the
// mode reset and the restore): the action saved before ours still runs.
TEST(CrashHookFaults, HandlerEnteredAfterTheHookWasRemovedChainsToThePreviousAction) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, dir.path().c_str());
    Optik::Host::setProperty(kHookKey, "2");
    setAction(SIGSEGV, true);
    static PassiveJogger* sink = new PassiveJogger();
    sink->onInit();
    struct sigaction ours;
    sigaction(SIGSEGV, nullptr, &ours);
    ASSERT_EQ(&FileJoggerBase::sigHandler, ours.sa_sigaction);
    sink->onUninit();
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    info.si_signo = SIGSEGV;
    ours.sa_sigaction(SIGSEGV, &info, nullptr);
  });
  EXPECT_TRUE(child.exited && child.exitCode == kOwnHandlerExit) << child.stderrText;
  EXPECT_NE(std::string::npos, child.stderrText.find(kOwnHandlerMark));
  EXPECT_TRUE(FileJogTest::filesWith(dir.path(), "_NE_").empty());  // nothing to dump: no hook
}

// The zone's UTC offset changes after the hook went in (as at a daylight-saving change): within a
// status interval the crash file's times follow, as the continuous files' do.
TEST(CrashHookFaults, CrashFileTimesFollowAChangeOfTheUtcOffset) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, dir.path().c_str());
    Optik::Host::setProperty(kHookKey, "2");
    setAction(SIGSEGV, false);
    setenv("TZ", "UTC0", 1);
    tzset();
    static PassiveJogger* sink = new PassiveJogger();
    sink->onInit();
    setenv("TZ", "XST-3", 1);  // three hours east of UTC from now on
    tzset();
    // A pass of the thread begun once a refresh is due again brings the offsets up to date; the
    // pass that serves a flush asked for then is one ("Passive log flushed." says it was served;
    // nothing is logged yet, so it writes no file).
    std::this_thread::sleep_for(kOffsetRefreshInterval);
    sink->onFlush(10);
    // The record's time is the precise clock's: time() reads the kernel's coarse seconds, which
    // lag it by up to a tick after each second begins, so "after" could still name the last one.
    char before[16], after[16];
    struct timespec now;
    struct tm tm;
    clock_gettime(CLOCK_REALTIME, &now);
    strftime(before, sizeof(before), "%H:%M:%S", localtime_r(&now.tv_sec, &tm));
    sink->onLogEnter(JOG_MODULE_ID, "afterChange", AppRequest, 1);
    clock_gettime(CLOCK_REALTIME, &now);
    strftime(after, sizeof(after), "%H:%M:%S", localtime_r(&now.tv_sec, &tm));
    fprintf(stderr, "LOCAL %s %s\n", before, after);
    fflush(stderr);
    segvNow();
  });
  EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
  const size_t at = child.stderrText.find("LOCAL ");
  ASSERT_NE(std::string::npos, at) << child.stderrText;
  EXPECT_LT(child.stderrText.find("Passive log flushed."), at) << child.stderrText;
  const std::string before = child.stderrText.substr(at + 6, 8),
                    after = child.stderrText.substr(at + 15, 8);
  const std::vector<std::string> files = FileJogTest::filesWith(dir.path(), "_NE_");
  ASSERT_EQ(1u, files.size());
  const std::vector<std::string> lines = FileJogTest::splitLines(
      FileJogTest::crashRecordPart(FileJogTest::readFile(dir.path() + "/" + files[0])));
  ASSERT_EQ(2u, lines.size());
  ASSERT_GE(lines[1].size(), 14u);
  const std::string lineTime = lines[1].substr(6, 8);  // "MM-DD HH:MM:SS"
  // The same clock second as the child saw around the event (a midnight in between aside).
  EXPECT_TRUE(lineTime >= before && lineTime <= after)
      << lineTime << " not in " << before << ".." << after;
}

// A record refused for its size reports its real rounded size, even past the range a record's
// header could hold.
TEST(RecordSize, TooLargeReportsTheRoundedSizeOfTheWholeRecord) {
  const std::vector<uint32_t> serials(300000, 1);
  struct Case {
    bool discard;
    size_t fixed;
  };
  for (const Case c :
       {Case{true, offsetof(LogDiscard, serials)}, Case{false, offsetof(LogSubreqs, subSerials)}}) {
    SCOPED_TRACE(c.discard ? "discard" : "sub-requests");
    JogTest::LogCapture log;
    FileJogTest::RecordProbe probe;
    if (c.discard) {
      probe.onLogDiscard(JOG_MODULE_ID, "caller", AppRequest, serials.data(), serials.size());
    } else {
      probe.onLogSubreqs(JOG_MODULE_ID, "caller", AppRequest, 1, PipelineFrame, serials.data(),
                         serials.size());
    }
    const size_t rounded = (c.fixed + 4 * serials.size() + 7 + 7) / 8 * 8;
    EXPECT_EQ(1u, log.count("Log size too large: " + std::to_string(rounded))) << rounded;
    if (c.discard) {
      EXPECT_EQ(1u, log.count("Log size too large: 1200056"));
    }
  }
}

}  // namespace
