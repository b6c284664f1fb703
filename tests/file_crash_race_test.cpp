// Threads that fault while a crash file is written, in child processes: the second fault waits
// for the file, which stays whole (every record up to the newest, the first thread's F line and
// frames, a line naming the second fault and its thread), and the process ends as the first
// fault would. A fault of the writing thread itself, a writing thread that is stuck and a fault
// after the first one was handed on do not hold the process up for longer than the wait allows.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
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

#if defined(__SANITIZE_THREAD__)
// The children end while their threads still run, on purpose (a fault ends the process): a
// thread-leak report at their exit would change their exit code, which the tests check.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

using FileJogTest::kFlushMsKey;
using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;
using FileJogTest::kMaxKbKey;
using FileJogTest::kName34;
using FileJogTest::kRecordsPerBuffer;

constexpr int kOwnHandlerExit = 42;
constexpr const char* kThreadNames[2] = {"race-first", "race-second"};
constexpr const char* kLastWords[2] = {"last words of the first", "last words of the second"};

enum class Fault { Segv, Bus, Abort };
enum class Sink { Continuous, Passive };

int signalOf(Fault fault) {
  return fault == Fault::Segv ? SIGSEGV : fault == Fault::Bus ? SIGBUS : SIGABRT;
}
std::string nameOf(Fault fault) {
  return fault == Fault::Segv ? "SIGSEGV" : fault == Fault::Bus ? "SIGBUS" : "SIGABRT";
}

int32_t currentTid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// A page past the end of an empty file: a store to it faults with SIGBUS.
volatile char* mapPastEnd() {
  char name[] = "/tmp/jog_race_bus_XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return static_cast<volatile char*>(page);
}

// The null store is the point: keep the undefined-behaviour checker from reporting it first, and
// the thread checker from taking the fault inside its own bookkeeping of the store (a thread
// that faults there can hold the checker up in the other threads).
__attribute__((no_sanitize("undefined", "thread"))) void faultNow(Fault fault,
                                                                  volatile char* busPage) {
  switch (fault) {
    case Fault::Segv:
      *static_cast<volatile int*>(nullptr) = 1;
      break;
    case Fault::Bus:
      busPage[0] = 1;
      break;
    case Fault::Abort:
      abort();
  }
}

void setAction(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  if (handler != nullptr) {
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = handler;
  } else {
    action.sa_handler = SIG_DFL;  // also replaces a sanitizer's own handler
  }
  sigaction(signal, &action, nullptr);
}

void ownHandler(int, siginfo_t*, void*) { _exit(kOwnHandlerExit); }

bool crashFileStarted(const std::string& folder) {
  return !FileJogTest::filesWith(folder, "_NE_").empty();
}

// Until the crash file of the first fault exists: its dump is then under way.
void awaitCrashFile(const std::string& folder) {
  const struct timespec slice = {0, 100000};
  for (int i = 0; i < 100000 && !crashFileStarted(folder); ++i) nanosleep(&slice, nullptr);
}

using Handler = void (*)(int, siginfo_t*, void*);

// A continuous sink given the spares its backlog takes: producers never map, and one that logs
// flat out would otherwise outrun the spares its flush thread keeps and drop.
class StockedFileJogger : public FileJogger {
 public:
  void stock(size_t buffers) { pool().stock(buffers); }
};

// In a child: a sink with the hook in mode 2, its history filled; before the hook, the previous
// actions: the handlers given, else the default action. Continuous: the flush thread does not
// come round in the test's time, so the history is a backlog.
Jogger* startSink(Sink kind, const std::string& folder, size_t records,
                  Handler segvAction = nullptr, Handler busAction = nullptr) {
  Optik::Host::setProperty(kFolderKey, folder.c_str());
  Optik::Host::setProperty(kHookKey, "2");
  Optik::Host::setProperty(kFlushMsKey, "60000");
  Optik::Host::setProperty(kMaxKbKey, "4096");  // the passive history: 14 buffers
  setAction(SIGSEGV, segvAction);
  setAction(SIGBUS, busAction);
  setAction(SIGABRT, nullptr);
  FileJoggerBase* sink = nullptr;
  if (kind == Sink::Continuous) {
    // The backlog's thread logs a record of its own first (into a probe): a thread's first record
    // wakes the flush thread to watch the stream, and it would write the backlog's buffers as
    // they fill. Unwatched, it wakes next for its periodic work, up to a second later, and the
    // backlog is still in memory when the faults come: a crash file of some 9 MB, and a dump long
    // enough for the second fault to come during it.
    {
      FileJogTest::RecordProbe probe;
      probe.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
    }
    auto* continuous = new StockedFileJogger();  // never destroyed: the child dies with it
    continuous->onInit();
    continuous->stock(records / FileJogTest::kRecordsPerBuffer + 8);
    sink = continuous;
  } else {
    sink = new PassiveJogger();
    sink->onInit();
  }
  for (size_t i = 0; i < records; ++i) sink->onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
  return sink;
}

// The faulting thread's own tid, for the parent: "FAULTER <who> <tid>".
void sayFaulter(int who) {
  prctl(PR_SET_NAME, kThreadNames[who], 0, 0, 0);
  fprintf(stderr, "FAULTER %d %d\n", who, currentTid());
  fflush(stderr);
}

// Just before the fault: a thread held up before it (the machine is shared) may find the
// process ended by the first fault, with nothing left to name it.
void sayFaultNow(int who) {
  const char line[] = {'G', 'O', ' ', static_cast<char>('0' + who), '\n'};
  if (write(STDERR_FILENO, line, sizeof(line)) < 0) {
  }
}
bool faultedNow(const std::string& stderrText, int who) {
  return stderrText.find("GO " + std::to_string(who) + "\n") != std::string::npos;
}

int32_t faulterTid(const std::string& stderrText, int who) {
  const std::string mark = "FAULTER " + std::to_string(who) + " ";
  const size_t at = stderrText.find(mark);
  return at == std::string::npos ? -1 : std::atoi(stderrText.c_str() + at + mark.size());
}

// The serials of the history's enter lines.
std::set<uint64_t> serialsOf(const std::string& text) {
  const std::string mark = std::string(":") + kName34 + " #";
  std::set<uint64_t> serials;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    serials.insert(std::strtoull(text.c_str() + at + mark.size(), nullptr, 10));
  }
  return serials;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Race {
  Sink sink;
  Fault faults[2];
  bool together;  // both at once; else the second faults once the first one's file is under way
};

std::string describe(const Race& race) {
  return std::string(race.sink == Sink::Continuous ? "continuous" : "passive") + ", " +
         nameOf(race.faults[0]) + " then " + nameOf(race.faults[1]) +
         (race.together ? ", at once" : ", second during the dump");
}

JogTest::ChildResult runRace(const Race& race, const std::string& folder, size_t records) {
  return JogTest::runInChild([&] {
    Jogger* sink = startSink(race.sink, folder, records);
    std::atomic<int> ready{0};
    auto fault = [&](int who) {
      sayFaulter(who);
      volatile char* busPage = race.faults[who] == Fault::Bus ? mapPastEnd() : nullptr;
      sink->onLogDetails(JOG_MODULE_ID, "Race", DETAILS_INFO, kLastWords[who],
                         strlen(kLastWords[who]));
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      if (!race.together && who == 1) awaitCrashFile(folder);
      sayFaultNow(who);
      faultNow(race.faults[who], busPage);
    };
    std::thread second(fault, 1);
    fault(0);
    second.join();
  });
}

// The crash file of a race is whole and names both faults; the process ended by the first.
// raced: false when the second thread did not get to its fault while the process lived.
void expectWholeCrashFile(const Race& race, const JogTest::ChildResult& child,
                          const std::string& folder, size_t records, bool* raced) {
  *raced = false;
  const int32_t tids[2] = {faulterTid(child.stderrText, 0), faulterTid(child.stderrText, 1)};
  const std::vector<std::string> files = FileJogTest::filesWith(folder, "_NE_");
  ASSERT_EQ(1u, files.size()) << child.stderrText;
  const std::string text = FileJogTest::readFile(folder + "/" + files[0]);
  const std::string recordsPart = FileJogTest::crashRecordPart(text);
  // One run of serials up to the newest record. The continuous sink's flush thread has written
  // the start of a large backlog to the log file: the crash file starts later.
  const std::set<uint64_t> serials = serialsOf(recordsPart);
  ASSERT_FALSE(serials.empty()) << "crash file of " << text.size() << " bytes";
  const uint64_t oldest = *serials.begin();
  const uint64_t newest = *serials.rbegin();
  EXPECT_EQ(records, newest) << "crash file of " << text.size() << " bytes cut short";
  EXPECT_EQ(newest - oldest + 1, serials.size()) << "a hole in " << oldest << ".." << newest;
  if (race.sink == Sink::Passive) {
    EXPECT_EQ(1u, oldest);
  }
  for (const char* words : kLastWords) {
    EXPECT_EQ(1u, countOf(recordsPart, words)) << words << " missing";
  }
  // The first fault: the F line of the first thread and its frames.
  std::smatch heading;
  ASSERT_TRUE(std::regex_search(
      text, heading,
      std::regex(
          R"re(\n\S+ \S+ +\d+ +(\d+) F JogFile : (SIG[A-Z]+) : addr = \S+ in thread "([^"]*)"\n  #00 pc )re")))
      << "no F line and frames in a crash file of " << text.size() << " bytes";
  const int first = heading[3] == kThreadNames[0] ? 0 : 1;
  const int second = 1 - first;
  if (!race.together) {
    EXPECT_EQ(0, first);
  }
  EXPECT_EQ(std::to_string(tids[first]), heading[1].str());
  EXPECT_EQ(nameOf(race.faults[first]), heading[2].str());
  EXPECT_EQ(0u, text.rfind(nameOf(race.faults[first]) + " : addr = ", 0));
  EXPECT_TRUE(child.signaled && child.signal == signalOf(race.faults[first]))
      << (child.signaled ? "ended by signal " + std::to_string(child.signal) : "exited") << "\n"
      << child.stderrText;
  // The second fault: its line after the first one's frames, and on standard error.
  if (!faultedNow(child.stderrText, second)) return;
  *raced = true;
  const std::string also = " F JogFile : also " + nameOf(race.faults[second]) + " : addr = ";
  const size_t alsoAt = text.find(also, heading.position(0));
  ASSERT_NE(std::string::npos, alsoAt) << "no line of the second fault\n"
                                       << child.stderrText << text.substr(heading.position(0));
  const std::string alsoLine = text.substr(alsoAt, text.find('\n', alsoAt) - alsoAt);
  EXPECT_NE(std::string::npos, alsoLine.find(" on tid " + std::to_string(tids[second]) +
                                             " in thread \"" + kThreadNames[second] + "\""))
      << alsoLine;
  EXPECT_NE(std::string::npos,
            child.stderrText.find("JogFile: crash hook: " + nameOf(race.faults[second])))
      << child.stderrText;
  EXPECT_NE(std::string::npos, child.stderrText.find(" on tid " + std::to_string(tids[second]) +
                                                     " waits for the crash file under way"))
      << child.stderrText;
}

// Each race a few times: at once, which thread comes first varies from run to run, and now and
// then the second thread is held up past the end of the process. Sanitized, a smaller backlog
// still takes the dump long enough for the second fault to come during it.
constexpr int kRuns = JogTest::kSanitized ? 2 : 3;
constexpr size_t kBacklogBuffers = JogTest::kSanitized ? 8 : 24;
constexpr size_t kLargeBacklogBuffers = JogTest::kSanitized ? 60 : 300;

TEST(CrashRace, TwoFaultsGiveOneWholeCrashFileAndTheFirstOneEndsTheProcess) {
  const std::vector<std::pair<Fault, Fault>> pairs = {
      {Fault::Segv, Fault::Bus},   {Fault::Bus, Fault::Segv},  {Fault::Segv, Fault::Segv},
      {Fault::Segv, Fault::Abort}, {Fault::Abort, Fault::Bus},
  };
  for (const Sink sink : {Sink::Continuous, Sink::Passive}) {
    // Continuous: a backlog (24 buffers, some 9 MB of text); passive: its whole history.
    const size_t records = (sink == Sink::Continuous ? kBacklogBuffers : 12) * kRecordsPerBuffer;
    for (const auto& pair : pairs) {
      for (const bool together : {false, true}) {
        const Race race{sink, {pair.first, pair.second}, together};
        int raced = 0;
        for (int run = 0; run < kRuns; ++run) {
          SCOPED_TRACE(describe(race) + ", run " + std::to_string(run));
          JogTest::TempDir dir;
          const JogTest::ChildResult child = runRace(race, dir.path(), records);
          ASSERT_FALSE(child.timedOut);
          bool secondInTime = false;
          expectWholeCrashFile(race, child, dir.path(), records, &secondInTime);
          raced += secondInTime ? 1 : 0;
        }
        EXPECT_LT(0, raced) << describe(race) << ": the second fault never came in time";
      }
    }
  }
}

// The continuous sink with a backlog near its memory bound, as crash files of the field come:
// some 140 MB in the crash file, one file of it (the flush thread has written the start of it to
// the log file).
// The second fault waits through the whole of it.
TEST(CrashRace, ALargeBacklogIsWrittenWholeWhileTheSecondFaultWaits) {
  const Race race{Sink::Continuous, {Fault::Segv, Fault::Bus}, false};
  JogTest::TempDir dir;
  // One crash file: under 180 MiB of text.
  const size_t records = kLargeBacklogBuffers * kRecordsPerBuffer;
  const JogTest::ChildResult child = runRace(race, dir.path(), records);
  ASSERT_FALSE(child.timedOut);
  bool secondInTime = false;
  expectWholeCrashFile(race, child, dir.path(), records, &secondInTime);
}

std::atomic<bool> sStuck{false};
void stuckHandler(int, siginfo_t*, void*) {
  sStuck.store(true);
  const struct timespec slice = {0, 10000000};
  for (int i = 0; i < 4000; ++i) nanosleep(&slice, nullptr);
  _exit(kOwnHandlerExit + 1);
}

// The thread that writes the crash file faults again (SIGBUS sent to it mid-dump): that fault
// goes to its previous action at once. When that action never returns, a third thread's fault
// waits for the stuck file no longer than the stall bound, then ends the process itself.
TEST(CrashRace, AFaultOfTheWritingThreadGoesOnAtOnceAndAStuckFileIsNotWaitedForLong) {
  for (const bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "previous SIGBUS action never returns" : "previous SIGBUS action exits");
    JogTest::TempDir dir;
    const std::string folder = dir.path();
    const JogTest::ChildResult child = JogTest::runInChild([&] {
      Jogger* sink = startSink(Sink::Continuous, folder, 24 * kRecordsPerBuffer, nullptr,
                               stuck ? stuckHandler : ownHandler);
      sink->onLogDetails(JOG_MODULE_ID, "Race", DETAILS_INFO, "x", 1);
      const int32_t writer = currentTid();
      std::thread other([&] {
        awaitCrashFile(folder);
        syscall(SYS_tgkill, getpid(), writer, SIGBUS);
        if (!stuck) return;
        while (!sStuck.load()) {
        }
        sayFaulter(1);
        faultNow(Fault::Segv, nullptr);
      });
      sayFaulter(0);
      faultNow(Fault::Segv, nullptr);
      other.join();
    });
    ASSERT_FALSE(child.timedOut);
    const std::string writer = std::to_string(faulterTid(child.stderrText, 0));
    EXPECT_NE(std::string::npos, child.stderrText.find("JogFile: crash hook: SIGBUS at "))
        << child.stderrText;
    EXPECT_NE(std::string::npos,
              child.stderrText.find(" on tid " + writer +
                                    " inside its crash file, which is cut short (crash file of "
                                    "SIGSEGV on tid " +
                                    writer + ")"))
        << child.stderrText;
    if (stuck) {
      const std::string third = std::to_string(faulterTid(child.stderrText, 1));
      EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
      EXPECT_NE(std::string::npos,
                child.stderrText.find("SIGSEGV at 0x0 on tid " + third +
                                      " goes on: the crash file under way is stuck"))
          << child.stderrText;
    } else {
      EXPECT_TRUE(child.exited && child.exitCode == kOwnHandlerExit) << child.stderrText;
    }
  }
}

std::atomic<bool> sHandedOn{false};
void slowExitHandler(int, siginfo_t*, void*) {
  sHandedOn.store(true);
  const struct timespec slice = {0, 300000000};
  nanosleep(&slice, nullptr);
  _exit(kOwnHandlerExit);
}

// A fault that comes once the first one has been handed on (its previous action takes a while
// to end the process) is not dumped again and does not end the process before that action does.
TEST(CrashRace, AFaultAfterTheFirstWasHandedOnLetsItsPreviousActionEndTheProcess) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    startSink(Sink::Passive, dir.path(), kRecordsPerBuffer, slowExitHandler);
    std::thread late([] {
      volatile char* busPage = mapPastEnd();
      while (!sHandedOn.load()) {
      }
      sayFaulter(1);
      faultNow(Fault::Bus, busPage);
    });
    faultNow(Fault::Segv, nullptr);
    late.join();
  });
  ASSERT_FALSE(child.timedOut);
  EXPECT_TRUE(child.exited && child.exitCode == kOwnHandlerExit) << child.stderrText;
  EXPECT_EQ(1u, FileJogTest::filesWith(dir.path(), "_NE_").size());
  const std::string late = std::to_string(faulterTid(child.stderrText, 1));
  EXPECT_NE(std::string::npos,
            child.stderrText.find(" on tid " + late + " comes after the crash file was written"))
      << child.stderrText;
}

}  // namespace
