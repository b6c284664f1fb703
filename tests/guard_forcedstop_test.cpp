// Forced stops end to end, each in a child process with short thresholds: a function guard, a
// request guard and a time bomb past their abort thresholds end the child with SIGKILL after the
// TIMEOUT line, the process back trace, the tracker dump, the finalizers (once) and the
// exception report; and a hang in the camera-device layer is attributed to the "...Node" class
// found in the stuck thread's real back trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "JogGuardMonitor.h"
#include "JogGuardTestPeer.h"
#include "JogTestSinks.h"
#include "JogTestSupport.h"
#include "jog/JogGuard.h"
#include "jog/JogRuntimeDiag.h"
#include "file/FileJogger.h"
#include "jog/JogTimeBomb.h"
#include "jogplatform/Kre.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;
using Peer = JogGuardTestPeer;

namespace {

constexpr unsigned kSensorModule = 0x101001;  // "HalSensorList"
constexpr unsigned kDeviceModule = 0x187001;  // "CamDevice"

void writeStderr(const std::string& text) {
  ssize_t ignored = write(2, text.data(), text.size());
  (void)ignored;
}

// Reports and finalizer calls go to standard error between markers: the parent reads them after
// the child has been killed.
class StderrKreHook : public Optik::Host::KreHook {
 public:
  void onReport(const char* module, const char*, const char* text) override {
    writeStderr(std::string("<<KRE ") + module + "|" + text + "|KRE>>\n");
  }
};

class StderrFinalizer : public JogGuard::IFinalizer {
 public:
  void onFinalize(const JogGuard::FinalizerCaller& caller) override {
    writeStderr("<<FINALIZER " + std::to_string(caller.moduleId) + " " + caller.tag + ">>\n");
  }
};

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

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Child set-up shared by every case: short thresholds, a report hook, a finalizer and a running
// patrol. Returns the finalizer, which the child must keep alive.
std::shared_ptr<JogGuard::IFinalizer> prepareChild() {
  Optik::Host::setProperty("persist.vendor.debug.camera.jog.apiabortms", "300");
  Optik::Host::setProperty("persist.vendor.debug.camera.jog.reqabortms", "300");
  Optik::Host::setProperty("vendor.debug.camera.jog.rwarnms", "100");
  Optik::Host::setProperty("vendor.debug.camera.jog.intms", "20");
  Optik::Host::setProperty("vendor.debug.camera.jog.guardreset", "7");
  static StderrKreHook hook;
  Optik::Host::setKreHook(&hook);
  auto finalizer = std::make_shared<StderrFinalizer>();
  JogGuard::registerFinalizer(finalizer);
  JogGuard::onInit();
  return finalizer;
}

void waitForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// What every forced stop shows, in this order: the TIMEOUT line, a back trace of the process,
// the finalizers, the report; then SIGKILL.
void expectForcedStop(const JogTest::ChildResult& result, const std::string& timeoutLine,
                      const std::string& report) {
  const std::string& err = result.stderrText;
  EXPECT_TRUE(result.signaled) << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(result.signal, SIGKILL);
  const std::vector<std::string> reports = reportsIn(err);
  ASSERT_EQ(reports.size(), 1u) << err;
  EXPECT_EQ(reports[0], "Camera/JogGuard|" + report);
  EXPECT_EQ(count(err, "<<FINALIZER " + std::to_string(JOG_MODULE_ID) + " JogGuard>>"), 1u)
      << "finalizers run once";
  const size_t timeout = err.find(timeoutLine);
  const size_t trace = err.find("pid(", timeout);
  const size_t runFinalizers = err.find("Run finalizers");
  const size_t finalizer = err.find("<<FINALIZER");
  const size_t kre = err.find("<<KRE");
  ASSERT_NE(timeout, std::string::npos) << err;
  EXPECT_NE(trace, std::string::npos);
  EXPECT_LT(timeout, runFinalizers);
  EXPECT_LT(runFinalizers, finalizer);
  EXPECT_LT(finalizer, kre);
  EXPECT_EQ(err.find("Dump did not complete"), std::string::npos);
}

}  // namespace

TEST(ForcedStop, FunctionGuardPastItsAbortThreshold) {
  const JogTest::ChildResult result = JogTest::runInChild([] {
    auto keep = prepareChild();
    int handle;
    JogGuard::registerFuncGuard(kSensorModule, "Test", "openSensor", "open the sensor", 100, 0,
                                "Sensor Team", &handle);
    writeStderr("<<TID " + std::to_string(currentTid()) + ">>\n");
    waitForever();
  });
  const std::smatch tid = [&] {
    std::smatch m;
    std::regex_search(result.stderrText, m, std::regex("<<TID (\\d+)>>"));
    return m;
  }();
  ASSERT_FALSE(tid.empty());
  expectForcedStop(result, "TIMEOUT tid=" + tid[1].str() + " open the sensor, executed ",
                   "HalSensorList/openSensor TIMEOUT\nCRDISPATCH_KEY:Sensor Team");
  // The error line's log copy names the reporting function and the watchdog's source.
  EXPECT_TRUE(std::regex_search(
      result.stderrText,
      std::regex("TIMEOUT tid=\\d+ open the sensor, executed \\d+ ms. M\\[HalSensorList:101001\\] "
                 "\\(onTimeout\\)\\{#\\d+:utils/jog/JogGuard\\}")))
      << result.stderrText;
  EXPECT_TRUE(result.stderrText.find("tid(" + tid[1].str() + ")") != std::string::npos);
}

TEST(ForcedStop, RequestGuardPastItsAbortThreshold) {
  const JogTest::ChildResult result = JogTest::runInChild([] {
    auto keep = prepareChild();
    while (!Peer::reqGuardEnabled().load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    JogGuard::registerReqGuard(kSensorModule, AppRequest, 42, 0);
    waitForever();
  });
  expectForcedStop(result, "TIMEOUT R AppRequest:42 NO EXIT, executed ", "Request TIMEOUT");
  EXPECT_TRUE(std::regex_search(result.stderrText,
                                std::regex("R AppRequest:42 executed \\d+ ms\\(>300\\) TIMEOUT; "
                                           "FORCE STOP \\(run\\)\\{#\\d+:utils/jog/JogGuard\\}")))
      << result.stderrText;
}

TEST(ForcedStop, RequestTimeoutNamesTheTrackersSuspect) {
  const JogTest::ChildResult result = JogTest::runInChild([] {
    // Tracker first, patrol last, as the initializer orders them.
    JogRuntimeDiag::onInit();
    auto keep = prepareChild();
    while (!Peer::reqGuardEnabled().load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    JogRuntimeDiag::onLogEnter(kSensorModule, AppRequest, 43);
    JogGuard::registerReqGuard(kSensorModule, AppRequest, 43, 0);
    waitForever();
  });
  expectForcedStop(result,
                   "TIMEOUT R AppRequest:43 NO EXIT(suspect: M[HalSensorList:101001]), executed ",
                   "Request TIMEOUT\nCRDISPATCH_KEY:Camera request TIMEOUT, key module: "
                   "HalSensorList");
  // The final dump lists the request still held.
  const size_t finalizers = result.stderrText.find("Run finalizers");
  const size_t dumpLine = result.stderrText.rfind("AppRequest:43", finalizers);
  EXPECT_NE(dumpLine, std::string::npos) << result.stderrText;
}

TEST(ForcedStop, TimeBombPastItsTimeout) {
  const JogTest::ChildResult result = JogTest::runInChild([] {
    auto keep = prepareChild();
    auto bomb =
        std::make_shared<JogTimeBombVerbose>(kSensorModule, "Bomb Owner", "frame 3", 100, 300);
    JogTimeBomb::registerToGuard(bomb);
    waitForever();
  });
  expectForcedStop(result, "TIMEOUT TimeBomb [frame 3] of M[HalSensorList:101001], executed ",
                   "HalSensorList TimeBomb TIMEOUT\nCRDISPATCH_KEY:Bomb Owner");
  EXPECT_TRUE(result.stderrText.find("TimeBomb [frame 3] of M[HalSensorList:101001] executed ") !=
              std::string::npos);
  EXPECT_TRUE(result.stderrText.find("ms(>300) TIMEOUT, dispatch key = Bomb Owner") !=
              std::string::npos);
}

namespace {

// A platform-mode sink whose flush takes a while, as a busy file sink's can.
class SlowFlushJogger : public JogTest::NullSink {
 public:
  void onFlush(int32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }
};

class SlowFinalizer : public JogGuard::IFinalizer {
 public:
  void onFinalize(const JogGuard::FinalizerCaller&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2900));
    writeStderr("<<SLOW FINALIZER DONE>>\n");
  }
};

}  // namespace

// The dump outlasts the 3000 ms wait but ends during the sink's flush: it counts as complete.
TEST(ForcedStop, ADumpThatEndsDuringTheFlushIsComplete) {
  const JogTest::ChildResult result = JogTest::runInChild([] {
    static SlowFlushJogger sink;
    Jogger::sJogger.store(&sink);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    auto slow = std::make_shared<SlowFinalizer>();
    JogGuard::registerFinalizer(slow);
    auto keep = prepareChild();
    int handle;
    JogGuard::registerFuncGuard(kSensorModule, "Test", "openSensor", "open the sensor", 100, 0,
                                nullptr, &handle);
    waitForever();
  });
  EXPECT_TRUE(result.signaled) << result.stderrText;
  EXPECT_EQ(reportsIn(result.stderrText).size(), 1u) << result.stderrText;
  const size_t done = result.stderrText.find("<<SLOW FINALIZER DONE>>");
  EXPECT_NE(done, std::string::npos) << result.stderrText;
  EXPECT_LT(done, result.stderrText.find("<<KRE")) << result.stderrText;
  EXPECT_EQ(result.stderrText.find("Dump did not complete"), std::string::npos)
      << result.stderrText;
}

// Outside an anonymous namespace: the unwinder names only symbols the executable exports.
namespace GuardForcedStopTest {

class StuckNode {
 public:
  // Uses its object, so the compiler keeps it a real member function with an exported name.
  __attribute__((noinline)) void process() {
    JogGuard::registerFuncGuard(kDeviceModule, "Test", "processFrame", "process a frame", 100, 0,
                                nullptr, &mHandle);
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(mPauseMs));
  }

  int mHandle = 0;
  int mPauseMs = 50;
};

}  // namespace GuardForcedStopTest

TEST(ForcedStop, DeviceLayerHangNamesTheNodeFoundInTheBackTrace) {
  const JogTest::ChildResult result = JogTest::runInChild([] {
    auto keep = prepareChild();
    std::thread([] { GuardForcedStopTest::StuckNode().process(); }).detach();
    waitForever();
  });
  expectForcedStop(result, "TIMEOUT tid=",
                   "CamDevice/processFrame TIMEOUT\nCRDISPATCH_KEY:CamDevice function TIMEOUT, key "
                   "module: StuckNode");
  EXPECT_NE(result.stderrText.find("(GuardForcedStopTest::StuckNode::process()+"),
            std::string::npos)
      << result.stderrText;
}

// After fork() the stuck thread is the child's main thread, whose ID (and guard record) the
// parent had cached: the TIMEOUT line and the key-module search must use the child's own ID.
TEST(ForcedStop, ForkedChildNamesItsOwnThread) {
  int handle;
  JogGuard::registerFuncGuard(kSensorModule, "Test", "warmUp", "warm up", 0, &handle);
  JogGuard::unregisterFuncGuard(handle);
  const JogTest::ChildResult result = JogTest::runInChild([] {
    auto keep = prepareChild();
    writeStderr("<<TID " + std::to_string(syscall(SYS_gettid)) + ">>\n");
    GuardForcedStopTest::StuckNode().process();
  });
  std::smatch tid;
  ASSERT_TRUE(std::regex_search(result.stderrText, tid, std::regex("<<TID (\\d+)>>")));
  expectForcedStop(result, "TIMEOUT tid=" + tid[1].str() + " process a frame, executed ",
                   "CamDevice/processFrame TIMEOUT\nCRDISPATCH_KEY:CamDevice function TIMEOUT, key "
                   "module: StuckNode");
}

namespace {

// Every log file the file sink wrote into dir, concatenated.
std::string logFilesIn(const std::string& dir) {
  std::string all;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return all;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("cam_jog_", 0) != 0) continue;
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  closedir(d);
  return all;
}

}  // namespace

TEST(ForcedStop, TheFlushBringsTheTimeoutAndTheDumpIntoTheLogFile) {
  JogTest::TempDir dir;
  const std::string folder = dir.path();
  const JogTest::ChildResult result = JogTest::runInChild([folder] {
    Optik::Host::setProperty("vendor.debug.camera.jog.folder", folder.c_str());
    // Only the forced stop's flush can bring the lines into the file in time.
    Optik::Host::setProperty("vendor.debug.camera.jog.flushms", "100000");
    // Tracker and sink first, patrol last, as the initializer orders them.
    JogRuntimeDiag::onInit();
    static File::FileJogger sink;
    Jogger::sJogger.store(&sink);
    Jogger::sMode.store(kModeFile);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    sink.onInit();
    auto keep = prepareChild();
    JogRuntimeDiag::onLogEnter(kSensorModule, AppRequest, 44);
    int handle;
    JogGuard::registerFuncGuard(kSensorModule, "Test", "openSensor", "open the sensor", 100, 0,
                                nullptr, &handle);
    waitForever();
  });
  EXPECT_TRUE(result.signaled) << result.stderrText;
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.stderrText.find("Sanitizer"), std::string::npos) << result.stderrText;
  const std::vector<std::string> reports = reportsIn(result.stderrText);
  ASSERT_EQ(reports.size(), 1u) << result.stderrText;
  EXPECT_EQ(reports[0],
            "Camera/JogGuard|HalSensorList/openSensor TIMEOUT\nCRDISPATCH_KEY:HalSensorList "
            "function TIMEOUT");
  EXPECT_EQ(count(result.stderrText, "<<FINALIZER"), 1u);
  const std::string log = logFilesIn(folder);
  EXPECT_TRUE(std::regex_search(
      log, std::regex(
               "TIMEOUT tid=\\d+ open the sensor, executed \\d+ ms. M\\[HalSensorList:101001\\]")))
      << log;
  EXPECT_NE(log.find("pid("), std::string::npos) << "the process back trace";
  EXPECT_NE(log.find("AppRequest:44"), std::string::npos) << "the tracker's final dump";
}
