// The crash hook, in child processes: SIGSEGV, abort() and SIGBUS with hook modes 0, 1 and 2.
// The crash file holds the header and the committed records (records still being filled are
// skipped), and the signal then reaches the previous action: the child's own handler, or the
// default action that ends the child by the signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;
using FileJogTest::kName34;

constexpr int kOwnHandlerExit = 42;
constexpr char kOwnHandlerMark[] = "OWN-HANDLER\n";

enum class Crash { Segv, Abort, Bus };
enum class Prev { Own, Default };

// The passive sink keeps full buffers queued, so the tests see queued and current records.
class CrashProbe : public PassiveJogger {
 public:
  // Reserves an enter record and fills it without committing: a producer cut off mid-record.
  void reserveWithoutCommit(const char* callerName) {
    LogHeader* header;
    Buffer* buffer;
    uint32_t serial;
    ASSERT_TRUE(recorder().allocLogSpace(
        offsetof(LogEnterExit, callerName) + strlen(callerName) + 1, &header, &buffer, &serial));
    auto* record = reinterpret_cast<LogEnterExit*>(header);
    record->serial = serial;
    record->moduleId = JOG_MODULE_ID;
    record->reqSerial = 0;
    record->reqType = AppRequest;
    strcpy(record->callerName, callerName);
  }
};

void ownHandler(int, siginfo_t*, void*) {
  if (write(STDERR_FILENO, kOwnHandlerMark, sizeof(kOwnHandlerMark) - 1) < 0) {
  }
  _exit(kOwnHandlerExit);
}

int signalOf(Crash crash) {
  return crash == Crash::Segv ? SIGSEGV : crash == Crash::Abort ? SIGABRT : SIGBUS;
}

// The null store is the point: keep the undefined-behaviour checker from reporting it first.
__attribute__((no_sanitize("undefined"))) void crashNow(Crash crash) {
  switch (crash) {
    case Crash::Segv:
      *static_cast<volatile int*>(nullptr) = 1;
      break;
    case Crash::Abort:
      abort();
    case Crash::Bus: {
      // A mapping past the end of an empty file faults with SIGBUS at a known address.
      char name[] = "/tmp/jog_sigbus_XXXXXX";
      const int fd = mkstemp(name);
      unlink(name);
      auto* page = static_cast<volatile char*>(
          mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      fprintf(stderr, "BUS-ADDR %p\n", const_cast<char*>(page));
      fflush(stderr);
      page[0] = 1;
      break;
    }
  }
}

struct Outcome {
  JogTest::ChildResult child;
  std::vector<std::string> crashFiles;
  std::string crashText;
};

// In a child: set the hook mode, the previous action, log, fill the buffers as asked, crash.
// queuedRecords go into full buffers before the current one gets currentRecords.
Outcome runCrash(Crash crash, const char* hookMode, Prev prev, size_t queuedRecords,
                 size_t currentRecords, const std::string& folder) {
  Outcome out;
  out.child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, folder.c_str());
    Optik::Host::setProperty(kHookKey, hookMode);
    Optik::Host::setProperty("vendor.debug.camera.jog.maxkb", "4096");  // nothing is discarded
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    if (prev == Prev::Own) {
      action.sa_flags = SA_SIGINFO;
      action.sa_sigaction = ownHandler;
    } else {
      action.sa_handler = SIG_DFL;  // also replaces a sanitizer's own handler
    }
    sigaction(signalOf(crash), &action, nullptr);
    static CrashProbe* sink = new CrashProbe();  // never destroyed: the child dies with it
    sink->onInit();
    for (size_t i = 0; i < queuedRecords; ++i) {
      sink->onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
    }
    sink->onLogEnter(JOG_MODULE_ID, "before", AppRequest, 2);
    sink->reserveWithoutCommit("uncommitted");
    for (size_t i = 0; i < currentRecords; ++i) {
      sink->onLogEnter(JOG_MODULE_ID, "current", AppRequest, 3);
    }
    sink->onLogDetails(JOG_MODULE_ID, "Tag", DETAILS_INFO, "last words", 10);
    crashNow(crash);
  });
  out.crashFiles = FileJogTest::filesWith(folder, "_NE_");
  if (out.crashFiles.size() == 1) {
    out.crashText = FileJogTest::readFile(folder + "/" + out.crashFiles[0]);
  }
  return out;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FileJogCrashHook, DumpsCommittedRecordsAndChainsToThePreviousAction) {
  struct Case {
    Crash crash;
    const char* mode;
    Prev prev;
    const char* name;
  };
  for (const Case c :
       {Case{Crash::Segv, nullptr, Prev::Own, "SIGSEGV"},
        Case{Crash::Segv, "2", Prev::Default, "SIGSEGV"},
        Case{Crash::Abort, "1", Prev::Default, "SIGABRT"},
        Case{Crash::Abort, "2", Prev::Own, "SIGABRT"}, Case{Crash::Bus, "1", Prev::Own, "SIGBUS"},
        Case{Crash::Bus, nullptr, Prev::Default, "SIGBUS"}}) {
    SCOPED_TRACE(std::string(c.name) + " mode " + (c.mode ? c.mode : "unset") +
                 (c.prev == Prev::Own ? " own handler" : " default action"));
    JogTest::TempDir dir;
    const Outcome out = runCrash(c.crash, c.mode, c.prev, 0, 3, dir.path());
    if (c.prev == Prev::Own) {
      EXPECT_TRUE(out.child.exited && out.child.exitCode == kOwnHandlerExit)
          << out.child.stderrText;
      EXPECT_NE(std::string::npos, out.child.stderrText.find(kOwnHandlerMark));
    } else {
      EXPECT_TRUE(out.child.signaled && out.child.signal == signalOf(c.crash))
          << out.child.stderrText;
    }
    ASSERT_EQ(1u, out.crashFiles.size());
    const std::string& name = out.crashFiles[0];
    EXPECT_TRUE(FileJogWriter::isOwnFileName(name.c_str())) << name;
    EXPECT_EQ("_NE_", name.substr(name.size() - 7 - 16 - 4, 4)) << name;
    EXPECT_EQ("_01.txt", name.substr(name.size() - 7)) << name;
    const std::vector<std::string> lines =
        FileJogTest::splitLines(FileJogTest::crashRecordPart(out.crashText));
    ASSERT_EQ(6u, lines.size()) << out.crashText;
    if (c.crash == Crash::Segv) {
      char header[64];
      snprintf(header, sizeof(header), "SIGSEGV : addr = %p", static_cast<void*>(nullptr));
      EXPECT_EQ(header, lines[0]);
    } else if (c.crash == Crash::Bus) {
      const size_t at = out.child.stderrText.find("BUS-ADDR ");
      ASSERT_NE(std::string::npos, at);
      const std::string addr =
          out.child.stderrText.substr(at + 9, out.child.stderrText.find('\n', at) - at - 9);
      EXPECT_EQ("SIGBUS : addr = " + addr, lines[0]);
    } else {
      EXPECT_EQ(0u, lines[0].rfind("SIGABRT : addr = ", 0)) << lines[0];
    }
    EXPECT_NE(std::string::npos, lines[1].find("R AppRequest:2 M[Jog:40087001] +  :before #1"));
    // The record being filled is skipped and takes no serial; the later ones follow.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(std::string::npos, lines[2 + i].find(":current #" + std::to_string(2 + i)))
          << lines[2 + i];
    }
    EXPECT_NE(std::string::npos, lines[5].find("I Tag     : last words"));
    EXPECT_EQ(std::string::npos, out.crashText.find("uncommitted"));
  }
}

// The previous action of the two-thread case: the process ends once both faults reached it (the
// second one after the first one's previous action has had its time to end the process).
std::atomic<int> sChained{0};
void chainCounter(int, siginfo_t*, void*) {
  if (sChained.fetch_add(1) + 1 == 2) _exit(kOwnHandlerExit);
  const struct timespec slice = {0, 1000000};
  for (int i = 0; i < 10000; ++i) nanosleep(&slice, nullptr);
  _exit(kOwnHandlerExit + 1);
}

TEST(FileJogCrashHook, TwoThreadsFaultingAtOnceGiveOneWholeCrashFile) {
  constexpr size_t kRecords = 3 * 4096;  // a few buffers, so the dump takes a while
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, dir.path().c_str());
    Optik::Host::setProperty(kHookKey, "2");
    Optik::Host::setProperty("vendor.debug.camera.jog.maxkb", "4096");
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = chainCounter;
    sigaction(SIGABRT, &action, nullptr);
    static CrashProbe* sink = new CrashProbe();  // never destroyed: the child dies with it
    sink->onInit();
    for (size_t i = 0; i < kRecords; ++i) sink->onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
    std::atomic<int> ready{0};
    auto fault = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      raise(SIGABRT);
    };
    std::thread other(fault);
    fault();
    other.join();
  });
  EXPECT_TRUE(child.exited && child.exitCode == kOwnHandlerExit) << child.stderrText;
  const std::vector<std::string> files = FileJogTest::filesWith(dir.path(), "_NE_");
  ASSERT_EQ(1u, files.size());
  const std::string text = FileJogTest::readFile(dir.path() + "/" + files[0]);
  const std::vector<std::string> lines =
      FileJogTest::splitLines(FileJogTest::crashRecordPart(text));
  ASSERT_EQ(kRecords + 1, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("SIGABRT : addr = ", 0)) << lines[0];
  EXPECT_EQ(kRecords, countOf(text, std::string(":") + kName34 + " #"));
  // The second fault is named when it came while the file was written; on a busy machine the
  // first thread may finish the file and end the process before the second one runs at all
  // (the crash race tests hold the case where it comes every time).
  const bool secondWaited =
      child.stderrText.find(" waits for the crash file under way") != std::string::npos;
  EXPECT_EQ(secondWaited ? 1u : 0u, countOf(text, " F JogFile : also SIGABRT : addr = "))
      << text.substr(FileJogTest::crashRecordPart(text).size()) << child.stderrText;
}

TEST(FileJogCrashHook, ModeZeroInstallsNothing) {
  for (const Prev prev : {Prev::Own, Prev::Default}) {
    JogTest::TempDir dir;
    const Outcome out = runCrash(Crash::Segv, "0", prev, 0, 3, dir.path());
    EXPECT_TRUE(out.crashFiles.empty());
    if (prev == Prev::Own) {
      EXPECT_TRUE(out.child.exited && out.child.exitCode == kOwnHandlerExit);
    } else {
      EXPECT_TRUE(out.child.signaled && out.child.signal == SIGSEGV);
    }
  }
}

TEST(FileJogCrashHook, LimitedModeDropsQueuedBuffersBehindALargeCurrentOne) {
  // Two full buffers queued; a current buffer below or above the 12800-byte mark.
  constexpr size_t kQueued = 2 * 4096;
  struct Case {
    const char* mode;
    size_t current;
    bool queuedDumped;
  };
  for (const Case c : {Case{"1", 10, true}, Case{"1", 400, false}, Case{"2", 400, true}}) {
    SCOPED_TRACE(std::string("mode ") + c.mode + ", current records " + std::to_string(c.current));
    JogTest::TempDir dir;
    const Outcome out = runCrash(Crash::Segv, c.mode, Prev::Own, kQueued, c.current, dir.path());
    EXPECT_TRUE(out.child.exited && out.child.exitCode == kOwnHandlerExit) << out.child.stderrText;
    ASSERT_EQ(1u, out.crashFiles.size());
    EXPECT_EQ(c.queuedDumped ? kQueued : 0u,
              countOf(out.crashText, std::string(":") + kName34 + " #"));
    EXPECT_EQ(c.current, countOf(out.crashText, ":current #"));
    EXPECT_EQ(1u, countOf(out.crashText, "last words"));
  }
}

TEST(FileJogCrashHook, UninitRestoresThePreviousActions) {
  JogTest::ScopedProperty hook(kHookKey, "2");
  struct sigaction before[3], after[3];
  const int signals[] = {SIGABRT, SIGSEGV, SIGBUS};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &before[i]);
  {
    JogTest::TempDir dir;
    JogTest::ScopedProperty folder(kFolderKey, dir.path());
    JogTest::LogCapture log;
    FileJogger sink;
    sink.onInit();
    struct sigaction installed;
    sigaction(SIGSEGV, nullptr, &installed);
    EXPECT_EQ(&FileJoggerBase::sigHandler, installed.sa_sigaction);
    EXPECT_NE(0, installed.sa_flags & SA_SIGINFO);
    sink.onUninit();
  }
  for (int i = 0; i < 3; ++i) {
    sigaction(signals[i], nullptr, &after[i]);
    EXPECT_EQ(reinterpret_cast<void*>(before[i].sa_handler),
              reinterpret_cast<void*>(after[i].sa_handler));
    EXPECT_EQ(before[i].sa_flags & SA_SIGINFO, after[i].sa_flags & SA_SIGINFO);
  }
}

}  // namespace
