// Bad settings and hostile input on the watchdog's own paths: thresholds out of range fall back
// with one line each, extendTime cannot force a stop by itself, the key-module search matches
// what it always matched but in linear time and without recursion, the CPU-load parse
// saturates, a forked child reports its own thread ID, and a long overrun line reaches the log
// whole.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/KeyModuleStdRegex.h"
#include "JogGuardMonitor.h"
#include "JogGuardPatrolInterval.h"
#include "JogTestSupport.h"
#include "jog/JogGuard.h"
#include "jog/JogRoutineOvertime.h"
#include "jog/JogTimeBomb.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr unsigned kModule = 0x804001;

// Starts the patrol with the given properties, waits for its start line and stops it again;
// returns what the patrol logged.
std::vector<JogTest::LogEntry> patrolStartLines(
    const std::vector<std::pair<std::string, std::string>>& properties) {
  std::vector<std::unique_ptr<JogTest::ScopedProperty>> set;
  for (const auto& p : properties) {
    set.push_back(std::make_unique<JogTest::ScopedProperty>(p.first, p.second));
  }
  JogTest::LogCapture log;
  JogGuard::onInit();
  for (int i = 0; i < 200 && !log.contains("Running: "); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  JogGuard::onUninit();
  return log.entries();
}

}  // namespace

TEST(PatrolSettings, ValuesOutOfRangeOrHardlyMeantGetOneLineEach) {
  struct Case {
    const char* key;
    const char* value;
    const char* running;  // expected part of the start line
    const char* warning;  // expected WARN text, null for none
  };
  const Case cases[] = {
      {"vendor.debug.camera.jog.rwarnms", "-1", "req(1) = 10000,30000",
       "vendor.debug.camera.jog.rwarnms=-1 is out of range; using 10000"},
      {"vendor.debug.camera.jog.rwarnms", "0", "req(1) = 0,30000",
       "vendor.debug.camera.jog.rwarnms=0 reports every watched request as too long at the first "
       "pass; using 0"},
      {"persist.vendor.debug.camera.jog.apiabortms", "-7", "func(1) = 1000,4500",
       "persist.vendor.debug.camera.jog.apiabortms=-7 is out of range; using 4500"},
      {"persist.vendor.debug.camera.jog.apiabortms", "0", "func(1) = 1000,4500", nullptr},
      {"persist.vendor.debug.camera.jog.apiabortms", "12", "func(1) = 1000,12",
       "persist.vendor.debug.camera.jog.apiabortms=12 is below the 1000 ms warning time: a "
       "function guard without times of its own is stopped at 1000 ms, unwarned; using 12"},
      {"persist.vendor.debug.camera.jog.apiabortms", "1000", "func(1) = 1000,1000", nullptr},
      {"persist.vendor.debug.camera.jog.reqabortms", "-30000", "req(1) = 10000,30000",
       "persist.vendor.debug.camera.jog.reqabortms=-30000 is out of range; using 30000"},
      {"vendor.debug.camera.jog.intms", "2147483647", "Patrol every 10000 ms",
       "vendor.debug.camera.jog.intms=2147483647 is out of range; using 10000"},
      {"vendor.debug.camera.jog.intms", "10000", "Patrol every 10000 ms", nullptr},
      {"vendor.debug.camera.jog.intms", "-3", "Patrol every 5 ms",
       "vendor.debug.camera.jog.intms=-3 is out of range; using 5"},
      {"vendor.debug.camera.jog.intms", "5", "Patrol every 5 ms", nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<JogTest::LogEntry> entries =
        patrolStartLines({{"vendor.debug.camera.jog.guardreset", "7"}, {c.key, c.value}});
    size_t warnings = 0;
    bool running = false;
    for (const JogTest::LogEntry& e : entries) {
      if (e.text.find("Running: ") == 0) {
        running = true;
        EXPECT_NE(e.text.find(c.running), std::string::npos)
            << c.key << "=" << c.value << ": " << e.text;
      }
      if (e.text.find(std::string(c.key) + "=") == 0) {
        ++warnings;
        EXPECT_EQ(e.priority, ANDROID_LOG_WARN);
        EXPECT_EQ(e.tag, "JogGuard");
        EXPECT_EQ(e.text, c.warning != nullptr ? c.warning : "") << c.key << "=" << c.value;
      }
    }
    EXPECT_TRUE(running) << c.key << "=" << c.value;
    EXPECT_EQ(warnings, c.warning != nullptr ? 1u : 0u) << c.key << "=" << c.value;
  }
}

TEST(TimeBombExtend, LargeNegativeAmountsKeepOneIntervalAhead) {
  // The interval of the last patrol started in this process (1000 ms before the first; the
  // settings case above starts some).
  const int interval = patrolIntervalMs();
  JogTimeBombSerial bomb(kModule, "key", 1, 2000, 5000);
  bomb.extendTime(-100000, -100000);
  const int elapsed = bomb.getElapsedMs();
  EXPECT_EQ(bomb.warnMs.load(), 2000 - 100000) << "only the timeout is held back";
  EXPECT_GE(bomb.timeoutMs.load(), elapsed + interval);
  EXPECT_LE(bomb.timeoutMs.load(), elapsed + interval + 50);
  bomb.extendTime(0, INT_MIN);
  EXPECT_GE(bomb.timeoutMs.load(), bomb.getElapsedMs() + interval);
  // Within reach, a shortening still applies.
  JogTimeBombSerial later(kModule, "key", 2, 2000, 60000);
  later.extendTime(0, -50000);
  EXPECT_EQ(later.timeoutMs.load(), 10000);
}

// Cases with the matches of the two expressions as written: the class name up to "Node" of the
// first Node method, else the first camera or 3A library after a slash.
TEST(KeyModule, SameMatchesAsTheStandardExpressions) {
  struct Case {
    const char* part;  // the stuck thread's part after its header
    const char* name;  // null: no key module
  };
  const Case cases[] = {
      {"  #00 pc 0x10 /x/libx.so (NSCam::FooNodeImpl::process(int)+8)\n", "FooNode"},
      {"(A::BarNode::run()+1)", "BarNode"},
      {"(ANodeBNodeC::f(", "ANodeBNode"},  // greedy: the last "Node" of the word
      {"(xNode::(", nullptr},              // a method name is needed
      {"(Node::f(", nullptr},              // and a character before "Node"
      {"(\xc3\xa9Node::f(", nullptr},      // bytes above 0x7f are no word characters
      {"FooNode ::f( /v/libcam_hal.so (", "libcam_hal.so"},
      {"/v/libcam_hal.so\n", "libcam_hal.so"},
      {"/v/libcam.so ", nullptr},                  // a character between cam and .so is needed
      {"/v/lib3a.so.1 /v/x3a_y.so ", "x3a_y.so"},  // ".so" must end the name
      {"/v/libmtk3a_core.so)", "libmtk3a_core.so"},
      {"/a.cam.b.so.cam.so:", "a.cam.b.so.cam.so"},
      {"/ab/cam1.so/xcam2.so/ycam3.so ", "xcam2.so"},  // a character before cam too
      {"/v/libcamx.so (BazNode::go(", "BazNode"},      // a Node method wins over an earlier library
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::string trace = std::string("pid(1) tid(7) \"t\"\n") + c.part +
                              "\npid(1) tid(8) \"u\"\n (OtherNode::f( /v/libcam_x.so \n";
    std::string name = "unchanged";
    const bool found = getTopCamModuleName(7, trace, &name);
    std::string reference;
    const bool referenceFound = KeyModuleStdRegex::getTopCamModuleName(7, trace, &reference);
    EXPECT_EQ(found, c.name != nullptr) << c.part;
    EXPECT_EQ(found, referenceFound) << c.part;
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name) << c.part;
      EXPECT_EQ(name, reference) << c.part;
    }
  }
  // A text with a NUL byte is searched past it.
  std::string withNul = "pid(1) tid(7) ";
  withNul += '\0';
  withNul += " (QNode::f(";
  std::string name;
  EXPECT_TRUE(getTopCamModuleName(7, withNul, &name));
  EXPECT_EQ(name, "QNode");
}

// The recursive engine overflowed an 8 MiB stack from about 26 000 word characters in a row.
TEST(KeyModule, LongWordRunsNeitherCrashNorMatch) {
  const JogTest::ChildResult result = JogTest::runInChild([] {
    const std::string trace = "pid(1) tid(7) \"t\"\n  " + std::string(30000, 'a') + "Node\n";
    std::string name;
    EXPECT_FALSE(getTopCamModuleName(7, trace, &name));
  });
  EXPECT_TRUE(result.exited) << "signal " << result.signal;
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
}

TEST(CpuLoading, SumsSaturateInsteadOfOverflowing) {
  struct Case {
    const char* text;
    int64_t busy, idle;
  };
  const Case cases[] = {
      {"cpu  1 99999999999999999999 0 0 0 0 0\n", INT64_MAX, 0},
      {"cpu  9223372036854775807 1 0 5 0 0 0\n", INT64_MAX, 5},
      {"cpu  -9223372036854775807 -9 0 0 0 0 0\n", INT64_MIN, 0},
      {"cpu  1 2 3 99999999999999999999 5 6 7\n", 24, INT64_MAX},
      {"cpu  100 20 30 400 5 6 7 0 0 0\n", 168, 400},
      {"cpu  1 2 x 4 5 6 7\n", 0, 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    JogGuardMonitor::CpuLoading sample{-1, -1};
    JogGuardMonitor::parseCpuLoading(&text[0], text.size(), &sample);
    EXPECT_EQ(sample.busy, c.busy) << c.text;
    EXPECT_EQ(sample.idle, c.idle) << c.text;
  }
}

// A thread that had its ID cached (and a guard record) before fork() must not carry the
// parent's ID into the child.
TEST(ForkedChild, UsesItsOwnThreadId) {
  const int32_t parentTid = currentTid();
  int handle = 0;
  JogGuard::registerFuncGuard(kModule, "T", "f", "before fork", 0, &handle);
  JogGuard::unregisterFuncGuard(handle);
  const JogTest::ChildResult result = JogTest::runInChild([parentTid] {
    const int32_t tid = static_cast<int32_t>(syscall(SYS_gettid));
    ASSERT_NE(tid, parentTid);
    EXPECT_EQ(currentTid(), tid);
    EXPECT_EQ(sTid, tid);
    int childHandle = 0;
    JogGuard::registerFuncGuard(kModule, "T", "f", "in the child", 0, &childHandle);
    EXPECT_EQ(childHandle >> 8, tid);
    JogGuard::unregisterFuncGuard(childHandle);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  EXPECT_EQ(currentTid(), parentTid) << "the parent keeps its own";
}

TEST(RoutineOvertime, LongTextReachesTheLogWhole) {
  const uint32_t mode = Jogger::sMode.load();
  Jogger::sMode.store(kModePlatform);
  JogTest::LogCapture log;
  const std::string text = std::string(1500, 't') + "end";
  {
    JogRoutineOvertime ro(JogRoutineOvertime::please_use_CAM_JOG_TAG_OVERTIMEF{}, kModule, nullptr,
                          "long", text.c_str(), -1, 0);
  }
  Jogger::sMode.store(mode);
  const std::vector<JogTest::LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string head = "[long] executed ";
  const std::string tail = " ms(>-1) TOO LONG: " + text;
  ASSERT_GT(entries[0].text.size(), head.size() + tail.size());
  EXPECT_EQ(entries[0].text.substr(0, head.size()), head);
  EXPECT_EQ(entries[0].text.substr(entries[0].text.size() - tail.size()), tail);
  EXPECT_EQ(entries[0].priority, ANDROID_LOG_WARN);
}
