// The watchdog's reporting tools: the printers of long texts, the CPU sample, the key-module
// search, the exception report texts, and the host report and unwinder services behind them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "JogGuardMonitor.h"
#include "JogGuardTimeout.h"
#include "JogTestSinks.h"
#include "JogTestSupport.h"
#include "jog/JogGuard.h"
#include "jogplatform/Backtrace.h"
#include "jogplatform/Kre.h"
#include "jogplatform/Trace.h"

using namespace Optik::Utils::Jog;

namespace {

// Installs a sink and a mode for the scope.
class ScopedSink {
 public:
  // Saves the current sink and mode first, so scopes can nest and each one puts back what it
  // found. The sink is not owned: declare it before the scope object, so that it is still alive
  // when the old pointer is restored.
  ScopedSink(Jogger* sink, uint32_t mode)
      : mSink(Jogger::sJogger.load()), mMode(Jogger::sMode.load()) {
    Jogger::sJogger.store(sink);
    Jogger::sMode.store(mode);
  }
  ~ScopedSink() {
    Jogger::sJogger.store(mSink);
    Jogger::sMode.store(mMode);
  }

 private:
  Jogger* mSink;
  uint32_t mMode;
};

// Calls the printer until it returns false, feeding the position it stored back in as the next
// start, so text must stay alive throughout. results gets one entry per call, the last false
// included; the returned lines can be fewer, because a call may print nothing.
std::vector<std::string> printAll(bool (*printer)(const char*, const char**), const char* text,
                                  std::vector<bool>* results) {
  JogTest::LogCapture log;
  const char* p = text;
  // The cap of 100 calls ends the loop for a printer that never returns false; the results
  // comparison then fails instead of the test hanging.
  for (int guard = 0; guard < 100; ++guard) {
    const bool more = printer(p, &p);
    results->push_back(more);
    if (!more) break;
  }
  std::vector<std::string> out;
  for (const JogTest::LogEntry& e : log.entries()) {
    EXPECT_EQ(e.priority, ANDROID_LOG_INFO);
    EXPECT_EQ(e.tag, "JogGuard");
    out.push_back(e.text);
  }
  return out;
}

// Each line takes width + 1 bytes with its newline, so lines(10, 100) is 1010 bytes. Line i
// repeats the letter 'a' + i, which lets a wrong cut show up in the content as well as in the
// length; count must stay within 26 for letters.
std::string lines(int count, int width) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(width, static_cast<char>('a' + i)) + "\n";
  return text;
}

}  // namespace

TEST(Printers, FileLogPrintsOneLinePerCall) {
  struct Case {
    std::string text;
    std::vector<size_t> printed;  // lengths of the printed lines
    std::vector<bool> results;
  };
  // A line is cut at 511 characters, so 1200 gives 511 + 511 + 178. A newline right after a full
  // 511-character line is consumed with it; otherwise the next call would see an empty line and
  // stop before "yy". Text ending without a newline returns false at once, while "trailing\n"
  // returns true and needs a second call that prints nothing.
  const std::vector<Case> cases = {
      {"a\nbb\nccc", {1, 2, 3}, {true, true, false}},
      {std::string(1200, 'x'), {511, 511, 178}, {true, true, false}},
      {std::string(511, 'x'), {511}, {false}},
      {"a\n\nb", {1}, {true, false}},  // the empty line ends the text
      {"", {}, {false}},
      {std::string(511, 'x') + "\nyy", {511, 2}, {true, false}},
      {"trailing\n", {8}, {true, false}},
  };
  for (const Case& c : cases) {
    std::vector<bool> results;
    const std::vector<std::string> printed =
        printAll(&JogGuardMonitor::printToFileLog, c.text.c_str(), &results);
    // Must stop the test on a mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(printed.size(), c.printed.size()) << c.text.substr(0, 20);
    for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i].size(), c.printed[i]);
    EXPECT_EQ(results, c.results) << c.text.substr(0, 20);
  }
}

TEST(Printers, PlatformLogPrintsChunksUpToTheLastNewline) {
  struct Case {
    std::string text;
    std::vector<size_t> printed;
    std::vector<bool> results;
  };
  // In the first case the newlines within the first 511 bytes are at 100, 201, 302, 403 and 504.
  // The cut is at the last one, so 504 bytes are printed and that newline is dropped; the
  // remaining 1010 - 505 = 505 bytes fit and go out whole, final newline included. In the last
  // case a cut at position 0 would print nothing, so a full 511 bytes go out, leaving 601 - 511 =
  // 90.
  const std::vector<Case> cases = {
      {lines(10, 100), {504, 505}, {true, false}},
      {std::string(1200, 'x'), {511, 511, 178}, {true, true, false}},
      {"a\n\nb", {4}, {false}},
      {"\n" + std::string(600, 'x'), {511, 90}, {true, false}},  // newline only at position 0
  };
  for (const Case& c : cases) {
    std::vector<bool> results;
    const std::vector<std::string> printed =
        printAll(&JogGuardMonitor::printToPlatformLog, c.text.c_str(), &results);
    ASSERT_EQ(printed.size(), c.printed.size());
    for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i].size(), c.printed[i]);
    EXPECT_EQ(results, c.results);
  }
  std::vector<bool> results;
  // The temporary string lives until the end of this full expression, so the pointer stays valid
  // for all the calls inside printAll.
  const std::vector<std::string> printed =
      printAll(&JogGuardMonitor::printToPlatformLog, lines(10, 100).c_str(), &results);
  // Five lines take 505 bytes; the first chunk is those lines without the fifth newline.
  EXPECT_EQ(printed[0], lines(5, 100).substr(0, 504));
}

TEST(Printers, LongTextGoesToTheFileSinkLineByLineUntilAnEmptyLine) {
  const std::string text = "first\nsecond\n\nafter the gap\n";
  JogTest::DetailsSink sink;
  {
    // The inner scope ends before the second print below, so that print finds the previous sink
    // and mode again and its text lands in the captured platform log.
    ScopedSink scoped(&sink, kModeFile);
    JogGuardMonitor::printLongStringToLog(text);
  }
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"first", "second"}));
  for (const JogTest::DetailsLine& line : sink.details()) {
    EXPECT_EQ(line.moduleId, JOG_MODULE_ID);
    EXPECT_EQ(line.tag, "JogGuard");
    EXPECT_EQ(line.type, DETAILS_INFO);
  }
  // Platform log only: the whole text in one entry, gap included.
  JogTest::LogCapture log;
  JogGuardMonitor::printLongStringToLog(text);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("after the gap"), std::string::npos);
}

TEST(CpuLoading, ParsesTheFirstLineOfProcStat) {
  struct Case {
    std::string text;
    int64_t busy, idle;
  };
  // Busy is the sum of the first seven numbers except the fourth, which is idle: 100 + 20 + 30 + 5
  // + 6 + 7 = 168 against 400. The third text is long enough at 16 bytes but has only six numbers,
  // so it yields zeros like the too short one.
  const std::vector<Case> cases = {
      {"cpu  100 20 30 400 5 6 7 0 0 0\ncpu0 1 2 3 4 5 6 7\n", 168, 400},
      {"cpu 1 2 3", 0, 0},          // fewer than 11 bytes
      {"cpu 1 2 3 4 5 6\n", 0, 0},  // fewer than seven numbers
      {"cpu  9 0 0 1 0 0 0\n", 9, 1},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.text.begin(), c.text.end());
    // The terminator is in the buffer but not counted in the size passed on, so the 11-byte
    // minimum is tested against the text alone.
    buffer.push_back('\0');
    // Starts at -1 so that the expected zeros prove the parser writes both fields even when it
    // rejects the text.
    JogGuardMonitor::CpuLoading sample{-1, -1};
    JogGuardMonitor::parseCpuLoading(buffer.data(), c.text.size(), &sample);
    EXPECT_EQ(sample.busy, c.busy) << c.text;
    EXPECT_EQ(sample.idle, c.idle) << c.text;
  }
}

TEST(CpuLoading, SampledOnlyWithAFileSink) {
  // Non-zero start values show that a refused sample is cleared rather than left with old numbers.
  // This half relies on no sink being installed when the test begins.
  JogGuardMonitor::CpuLoading sample{5, 5};
  EXPECT_FALSE(JogGuardMonitor::getCpuLoading(&sample));
  EXPECT_EQ(sample.busy, 0);
  EXPECT_EQ(sample.idle, 0);
  JogTest::NullSink sink;
  ScopedSink scoped(&sink, kModePassive);
  EXPECT_TRUE(JogGuardMonitor::getCpuLoading(&sample));
  EXPECT_GT(sample.busy + sample.idle, 0);
}

TEST(KeyModule, FoundInTheStuckThreadsPartOnly) {
  const std::string trace =
      "pid(1) tid(10) \"a\"\n"
      "  #00 pc 0x10 /vendor/lib64/libfoo.so (Foo::run()+4)\n"
      "pid(1) tid(11) \"b\"\n"
      "  #00 pc 0x10 /vendor/lib64/libx.so (NSCam::FooNodeImpl::process(int)+8)\n"
      "  #01 pc 0x20 /vendor/lib64/libcam_hal.so (Bar::go()+8)\n"
      "pid(1) tid(12) \"c\"\n"
      "  #00 pc 0x20 /vendor/lib64/libcam_hal.so (Bar::go()+8)\n"
      "pid(1) tid(13) \"d\"\n"
      "  #00 pc 0x20 /vendor/lib64/libcam.so (Bar::go()+8)\n"
      "  #01 pc 0x20 /vendor/lib64/lib3a.so (Bar::go()+8)\n"
      "pid(1) tid(14) \"e\"\n"
      "  #00 pc 0x20 /vendor/lib64/libmtk3a_core.so (Bar::go()+8)\n";
  // A thread's part runs from its header to the next one. Thread 10 has no match of its own, so
  // finding "FooNode" for it would mean the search ran on into thread 11. For 11 the node class
  // gives the name, without its namespace and "Impl", although a camera library follows in frame
  // #01. Thread 13 shows that plain libcam.so and lib3a.so do not count, and 99 has no header at
  // all.
  struct Case {
    int tid;
    bool found;
    const char* name;
  };
  for (const Case& c :
       {Case{11, true, "FooNode"}, Case{12, true, "libcam_hal.so"}, Case{10, false, ""},
        Case{13, false, ""}, Case{99, false, ""}, Case{14, true, "libmtk3a_core.so"}}) {
    std::string name = "unchanged";
    EXPECT_EQ(getTopCamModuleName(c.tid, trace, &name), c.found) << c.tid;
    if (c.found) {
      EXPECT_EQ(name, c.name) << c.tid;
    }
  }
  // Thread 11 does have a match, so only the null output can make this fail.
  EXPECT_FALSE(getTopCamModuleName(11, trace, nullptr));
  std::string group;
  EXPECT_FALSE(getFirstMatch(re2::RE2("x"), trace.cbegin(), trace.cend(), &group))
      << "a match without a capture group";
}

namespace {

// Writes each report to standard error between markers, so a parent can read it after SIGKILL.
class StderrKreHook : public Optik::Host::KreHook {
 public:
  // Builds the whole report first and writes it straight to descriptor 2, because text held in a
  // stdio buffer would be lost when SIGKILL ends the process. The path is reduced to "path" or
  // "nopath", so the expected texts need no file name.
  void onReport(const char* module, const char* path, const char* text) override {
    std::string out =
        std::string("<<KRE ") + module + (path ? " path" : " nopath") + "|" + text + "|KRE>>\n";
    ssize_t ignored = write(2, out.data(), out.size());
    (void)ignored;
  }
};

// Returns the text between each pair of markers; 6 is the length of "<<KRE ". A report whose end
// marker is missing is dropped, so output cut short shows as a wrong count.
std::vector<std::string> reportsIn(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find("<<KRE ", at)) != std::string::npos) {
    const size_t end = text.find("|KRE>>", at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at + 6, end - at - 6));
    at = end;
  }
  return out;
}

// The raise ends in SIGKILL, so it has to run in a child process. The hook is static so that the
// registered pointer stays valid however deep the report call is made, and it is set in the child
// only, leaving the parent's hook alone.
JogTest::ChildResult runReport(const std::function<void()>& raise) {
  return JogTest::runInChild([raise] {
    static StderrKreHook hook;
    Optik::Host::setKreHook(&hook);
    raise();
  });
}

}  // namespace

TEST(ExceptionReport, TextsOfTheThreeTimeouts) {
  const std::string traceFor11 =
      "pid(1) tid(11) \"b\"\n  #00 pc 0x10 /x/libx.so (P1NodeImpl::queue(int)+8)\n";
  // The frame is zeroed first, so fields not set here are null or 0.
  auto frame = [](unsigned module, const char* key, uint32_t tid) {
    GuardFrame f{};
    f.moduleId = module;
    f.funcName = "configure";
    f.dispatchKey = key;
    f.tid = tid;
    return f;
  };
  struct Case {
    std::function<void()> raise;
    const char* report;
  };
  // For module 0x187001 the key comes from the trace: thread 11 has P1NodeImpl, giving "P1Node",
  // while thread 12 is not in the trace, so the key line is left out and the frame's own dispatch
  // key is not used instead. Module 0x101001 ignores the trace: it uses its dispatch key, or its
  // module name when that is null. An unknown module prints as "?", and a request without a module
  // gets no key line.
  const std::vector<Case> cases = {
      {[=] {
         GuardFrame f = frame(0x187001, nullptr, 11);
         FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(&f, &traceFor11);
       },
       "CamDevice/configure TIMEOUT\nCRDISPATCH_KEY:CamDevice function TIMEOUT, key module: "
       "P1Node"},
      {[=] {
         GuardFrame f = frame(0x187001, "ignored", 12);
         FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(&f, &traceFor11);
       },
       "CamDevice/configure TIMEOUT"},
      {[=] {
         GuardFrame f = frame(0x101001, "Owner Team", 11);
         FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(&f, &traceFor11);
       },
       "HalSensorList/configure TIMEOUT\nCRDISPATCH_KEY:Owner Team"},
      {[=] {
         GuardFrame f = frame(0x101001, nullptr, 11);
         FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(&f, nullptr);
       },
       "HalSensorList/configure TIMEOUT\nCRDISPATCH_KEY:HalSensorList function TIMEOUT"},
      {[=] {
         GuardFrame f = frame(0x7, nullptr, 11);
         FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(&f, nullptr);
       },
       "?/configure TIMEOUT\nCRDISPATCH_KEY:? function TIMEOUT"},
      {[] { REQUEST_TIMEOUT_PleaseCheckLogToFindOwner(0); }, "Request TIMEOUT"},
      {[] { REQUEST_TIMEOUT_PleaseCheckLogToFindOwner(0x187001); },
       "Request TIMEOUT\nCRDISPATCH_KEY:Camera request TIMEOUT, key module: CamDevice"},
      {[] { TIMEBOMB_TIMEOUT_PleaseCheckLogToFindOwner(0x187001, "Bomb Owner"); },
       "CamDevice TimeBomb TIMEOUT\nCRDISPATCH_KEY:Bomb Owner"},
  };
  for (const Case& c : cases) {
    const JogTest::ChildResult result = runReport(c.raise);
    EXPECT_TRUE(result.signaled);
    // Checked apart from the signal, because a sanitizer error in the child could otherwise pass
    // unnoticed behind the expected kill.
    EXPECT_EQ(result.stderrText.find("Sanitizer"), std::string::npos) << result.stderrText;
    EXPECT_EQ(result.signal, SIGKILL);
    const std::vector<std::string> reports = reportsIn(result.stderrText);
    ASSERT_EQ(reports.size(), 1u) << result.stderrText;
    EXPECT_EQ(reports[0], std::string("Camera/JogGuard nopath|") + c.report);
  }
}

TEST(ExceptionReport, HostReportGoesToTheLogAndANewFileEachTime) {
  JogTest::TempDir dir;
  setenv("JOG_KRE_DIR", dir.path().c_str(), 1);
  {
    JogTest::LogCapture log;
    Optik::Utils::Kre::triggerKreException("Camera/JogGuard", nullptr, "%s TIMEOUT\nKEY:%d", "Mod",
                                           5);
    // Raised by the same process right after the first, so both file names share the pid prefix
    // and must differ in the rest.
    Optik::Utils::Kre::triggerKreException("Camera/JogGuard", nullptr, "second");
    size_t errors = 0;
    for (const JogTest::LogEntry& e : log.entries()) {
      if (e.tag == "Kre" && e.priority == ANDROID_LOG_ERROR) ++errors;
    }
    // A lower bound, since one report may take several log entries.
    EXPECT_GE(errors, 2u);
    EXPECT_TRUE(log.contains("Mod TIMEOUT"));
  }
  unsetenv("JOG_KRE_DIR");
  std::vector<std::string> contents;
  const std::string prefix = "kre_" + std::to_string(getpid()) + "_";
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name[0] == '.') continue;
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    std::ifstream in(dir.path() + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    contents.push_back(ss.str());
  }
  closedir(d);
  ASSERT_EQ(contents.size(), 2u) << "a report never overwrites another";
  // readdir returns entries in no fixed order; sorting makes the two indexed checks below
  // independent of it.
  std::sort(contents.begin(), contents.end());
  EXPECT_NE(contents[0].find("Mod TIMEOUT\nKEY:5"), std::string::npos);
  EXPECT_NE(contents[1].find("second"), std::string::npos);
}

namespace {

// The kernel's recording switch of every tracefs root the pause knows, as read now ("" when
// there is none to read).
std::string tracingSwitches() {
  std::string state;
  for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
    std::ifstream in(std::string(root) + "/tracing_on");
    std::string value;
    std::getline(in, value);
    state += value + ";";
  }
  return state;
}

}  // namespace

// With the markers redirected to a file there is no kernel recording to pause: the switch is
// left as it is, and the markers after the pause still reach the file.
TEST(ExceptionReport, TracePauseWithATraceFileLeavesTheMarkersFlowing) {
  JogTest::TempDir dir;
  const std::string path = dir.path() + "/trace.txt";
  JogTest::ScopedProperty tags("debug.atrace.tags.enableflags", "0x400");  // the camera's tag
  setenv("JOG_TRACE_FILE", path.c_str(), 1);
  // The reset has to follow the setenv, so that the markers below pick up the redirection instead
  // of an output chosen earlier.
  Optik::Host::resetTraceOutput();
  const std::string switches = tracingSwitches();
  atrace_begin_body("before the pause");
  atrace_end_body();
  Optik::Utils::Kre::triggerTracePause();
  atrace_begin_body("after the pause");
  atrace_end_body();
  EXPECT_EQ(tracingSwitches(), switches);
  // Resets the output before the file is read back and the variable removed, so later tests do not
  // go on writing to a file in a deleted directory.
  Optik::Host::resetTraceOutput();
  unsetenv("JOG_TRACE_FILE");

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string pid = std::to_string(getpid());
  EXPECT_NE(text.str().find("tracing_mark_write: B|" + pid + "|before the pause"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("tracing_mark_write: B|" + pid + "|after the pause"), std::string::npos)
      << text.str();
}

// Outside an anonymous namespace: the unwinder names only symbols the executable exports.
namespace GuardReportTest {

// Parks a thread inside a named, never-inlined function until released.
struct ParkedThread {
  // The mutex guards parked, release and tid. tid is written once, before parked is set, so it can
  // be read without the lock after start() has returned.
  std::mutex m;
  std::condition_variable cv;
  bool parked = false, release = false;
  int tid = 0;
  std::thread thread;

  // parked becomes visible here only once park() gives up the mutex inside its wait, so on return
  // the thread is already waiting within park() and a back trace will find that frame.
  void start() {
    thread = std::thread([this] { park(); });
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [this] { return parked; });
  }
  // noinline gives the function a frame of its own to look for. The thread name is set before
  // parked, so it is in place once start() returns; at 12 characters it fits the Linux limit of
  // 15.
  __attribute__((noinline)) void park() {
    pthread_setname_np(pthread_self(), "parked-guard");
    std::unique_lock<std::mutex> lk(m);
    tid = static_cast<int>(syscall(SYS_gettid));
    parked = true;
    cv.notify_all();
    cv.wait(lk, [this] { return release; });
  }
  // Must be called once after start(): destroying a std::thread that is still joinable terminates
  // the process. release stays true, so an object serves for one run only.
  void stop() {
    {
      std::lock_guard<std::mutex> lk(m);
      release = true;
    }
    cv.notify_all();
    thread.join();
  }
};

}  // namespace GuardReportTest

using GuardReportTest::ParkedThread;

TEST(Unwinder, ProcessBackTraceNamesThreadsAndDemangledFunctions) {
  ParkedThread parked;
  parked.start();
  std::string text;
  EXPECT_TRUE(Optik::Utils::Backtrace::unwindCurProcessBT(&text));
  // Stopped before the first ASSERT, because an early return with the thread still joinable would
  // terminate the test program.
  parked.stop();

  const std::string pid = "pid(" + std::to_string(getpid()) + ")";
  const std::string self = pid + " tid(" + std::to_string(syscall(SYS_gettid)) + ") \"";
  const std::string other = pid + " tid(" + std::to_string(parked.tid) + ") \"parked-guard\"";
  EXPECT_NE(text.find(self), std::string::npos) << text;
  const size_t at = text.find(other);
  ASSERT_NE(at, std::string::npos) << text;
  const size_t next = text.find("pid(", at + 1);
  // Cuts out the parked thread's part, from its header to the next header or the end of the text,
  // so that the frame checks cannot be met by another thread.
  const std::string part =
      text.substr(at, next == std::string::npos ? std::string::npos : next - at);
  EXPECT_NE(part.find("  #00 pc 0x"), std::string::npos) << part;
  EXPECT_NE(part.find("libc.so"), std::string::npos) << part;
  // Matters for logging: the file printer takes an empty line as the end of the text and would
  // drop the rest of the trace.
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "no empty lines";
  // Every line is a header, a frame, or the line of a thread that did not answer (a sanitizer's
  // own threads block signals).
  std::istringstream in(text);
  std::string line;
  const std::regex header("pid\\(\\d+\\) tid\\(\\d+\\) \".*\"");
  // A source position, then for inlined code the sites it was inlined at.
  const std::regex frameLine(
      "  #\\d\\d pc 0x[0-9a-f]+ \\S+ \\(.+\\+\\d+\\)( \\S+:\\d+( \\(inlined by\\) \\S+:\\d+)*)?");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, header) || std::regex_match(line, frameLine) ||
                line == "  (no answer within 200 ms)")
        << line;
  }
  // The test executable exports its symbols, so its own frames are named and demangled.
  EXPECT_NE(part.find("ParkedThread::park()"), std::string::npos) << part;

  // One thread on its own: the same layout.
  std::string one;
  EXPECT_TRUE(Optik::Utils::Backtrace::unwindThreadBT(static_cast<int>(syscall(SYS_gettid)), &one));
  EXPECT_EQ(one.rfind(self, 0), 0u) << one;
  // TEST joins the suite and test names into the class whose body is running, so this name must
  // appear in the thread's own frames. Renaming the test means changing this string.
  EXPECT_NE(one.find("Unwinder_ProcessBackTraceNamesThreadsAndDemangledFunctions"),
            std::string::npos)
      << one;
}

TEST(Unwinder, AThreadThatCannotAnswerGetsOneLine) {
  // A thread that blocks the unwind signal never answers.
  std::mutex m;
  std::condition_variable cv;
  bool ready = false, release = false;
  int tid = 0;
  std::thread blocked([&] {
    sigset_t set;
    sigemptyset(&set);
    // Has to be the signal the unwinder sends; with another one the thread would answer and the
    // test would check nothing.
    sigaddset(&set, SIGRTMIN + 3);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::unique_lock<std::mutex> lk(m);
    tid = static_cast<int>(syscall(SYS_gettid));
    // Set only after the signal is blocked, so the unwind request cannot reach the thread while it
    // could still answer.
    ready = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return ready; });
  }
  std::string text;
  Optik::Utils::Backtrace::unwindThreadBT(tid, &text);
  {
    std::lock_guard<std::mutex> lk(m);
    release = true;
  }
  cv.notify_all();
  // The thread uses the locals by reference, so it is joined before any check.
  blocked.join();
  EXPECT_NE(text.find("tid(" + std::to_string(tid) + ")"), std::string::npos);
  EXPECT_NE(text.find("(no answer within 200 ms)"), std::string::npos) << text;
  // Exactly two lines: the thread's header and the no-answer line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // The unwinder still works for the next thread (the late answer claims nothing).
  ParkedThread parked;
  parked.start();
  std::string next;
  Optik::Utils::Backtrace::unwindThreadBT(parked.tid, &next);
  parked.stop();
  EXPECT_NE(next.find("ParkedThread::park()"), std::string::npos) << next;
}
