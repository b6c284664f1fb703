// The watchdog side of the reporting API: function-guard scopes, time-bomb helpers and the
// routine-overtime macros with their key forms.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "JogTestSupport.h"
#include "jog/CamJog.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr uint32_t kModule = 0x1004001;
constexpr const char* kTag = "ApiGuard";
// Mask for the nesting level inside a guard handle: thread 1234 at level 2 gives (1234 << 8) | 2 =
// 315906, and 315906 & 0xff is 2.
constexpr int kHandleDepthBits = 0xff;

// Platform-log mode with warnings on, so overtime and bomb lines reach the captured log.
class ApiGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These settings are static and shared by the whole process, so they are saved before being
    // overwritten and TearDown puts them back; otherwise later tests would run with this mode and
    // level.
    mMode = Jogger::sMode.load();
    mLevel = Jogger::sDetailsLevel.load();
    Jogger::sMode.store(kModePlatform);
    Jogger::sDetailsLevel.store(DETAILS_INFO);
  }
  void TearDown() override {
    Jogger::sMode.store(mMode);
    Jogger::sDetailsLevel.store(mLevel);
  }

 private:
  uint32_t mMode;
  int32_t mLevel;
};

TEST_F(ApiGuardTest, FunctionGuardScopesNestAndUnwind) {
  // The kernel's thread ID, not a pthread handle, because the expected handles below are built
  // from it.
  const int tid = static_cast<int>(syscall(SYS_gettid));
  int outer = 0, inner = 0, again = 0;
  { CAM_JOG_FUNC_GUARD(kModule, kTag, 500); }  // the macro form ends its guard too
  // The handle carries the depth in its low byte and the thread ID above it.
  {
    JogFuncGuard first(kModule, kTag, "first", "first()", 500);
    {
      // Opened while first is still alive, so it takes level 2.
      JogFuncGuard second(kModule, kTag, "second", "second()", 500, 2000, "key");
      inner = second.handle();
    }
    outer = first.handle();
  }
  {
    // Both earlier guards have ended, so the level starts at 1 again; a guard that kept its level
    // would make this handle end in 2 or more.
    JogFuncGuard third(kModule, kTag, "third", "third()", 500);
    again = third.handle();
  }
  EXPECT_EQ(outer, (tid << 8) | 1);
  EXPECT_EQ(inner & kHandleDepthBits, 2);
  EXPECT_EQ(again, (tid << 8) | 1);
}

TEST_F(ApiGuardTest, OvertimeMacrosPrintTheirKeyForms) {
  struct Case {
    int which;
    bool expectLine;
    const char* expected;  // the line starts with "[name] " and contains this
    const char* absent;
  };
  for (const Case& c :
       {Case{0, true, "executed", "key ="}, Case{1, true, "key = 7(0x7)", nullptr},
        Case{2, true, "TOO LONG: after frame", nullptr}, Case{3, false, nullptr, nullptr}}) {
    SCOPED_TRACE(c.which);
    // A fresh capture per case keeps the line counts apart. It is declared outside the inner block
    // because the overtime line is written when the macro's scope ends.
    JogTest::LogCapture log;
    {
      switch (c.which) {
        // The braces of each case end the macro's scoped object before the capture is read, and
        // keep later case labels from jumping over its initialisation.
        case 0: {
          CAM_JOG_TAG_OVERTIME(kModule, kTag, "noKey", 1);
          // sleep_for waits at least 10 ms, well past the 1 ms threshold, so the line is certain.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          break;
        }
        case 1: {
          CAM_JOG_TAG_OVERTIME(kModule, kTag, "withKey", 1, 7);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          break;
        }
        case 2: {
          CAM_JOG_TAG_OVERTIMEF(kModule, kTag, "text", 1, "after frame");
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          break;
        }
        default: {
          // No sleep and a 10000 ms threshold: the scope ends in time and must stay silent, even
          // with a key.
          CAM_JOG_TAG_OVERTIME(kModule, kTag, "inBudget", 10000, 7);
          break;
        }
      }
    }
    size_t lines = 0;
    for (const JogTest::LogEntry& e : log.entries()) {
      if (e.tag != kTag) continue;
      ++lines;
      EXPECT_EQ(e.priority, ANDROID_LOG_WARN);
      EXPECT_NE(e.text.find("TOO LONG"), std::string::npos) << e.text;
      if (c.expected) {
        EXPECT_NE(e.text.find(c.expected), std::string::npos) << e.text;
      }
      if (c.absent) {
        EXPECT_EQ(e.text.find(c.absent), std::string::npos) << e.text;
      }
    }
    // The checks in the loop pass trivially when nothing was logged, so this count is what catches
    // a missing line, as well as a duplicate.
    EXPECT_EQ(lines, c.expectLine ? 1u : 0u);
  }
  EXPECT_EQ(kOvertimeNoKey, -12345487);
}

TEST_F(ApiGuardTest, TimeBombHelpersBuildRegisteredBombs) {
  JogTest::LogCapture log;
  {
    std::shared_ptr<JogTimeBomb> bomb = CAM_JOG_TIMEBOMB(kModule, 42, "capture-owner", 0, 60000);
    // Stops the test here on null, since the following lines dereference the pointer.
    ASSERT_NE(bomb, nullptr);
    EXPECT_EQ(bomb->type, JogTimeBomb::TIMEBOMB_SERIAL);
    EXPECT_EQ(bomb->moduleId, kModule);
    EXPECT_STREQ(bomb->dispatchKey, "capture-owner");
    // The type field tells which derived class the base pointer holds; the cast itself checks
    // nothing at run time.
    EXPECT_EQ(static_cast<JogTimeBombSerial*>(bomb.get())->serial, 42u);

    std::shared_ptr<JogTimeBomb> verbose =
        CAM_JOG_TIMEBOMB_VERBOSE(kModule, "merge", "merge-owner", 0, 60000);
    EXPECT_EQ(verbose->type, JogTimeBomb::TIMEBOMB_VERBOSE);
    EXPECT_STREQ(static_cast<JogTimeBombVerbose*>(verbose.get())->tag, "merge");
  }
  // Released past their warning time (0): each writes its final line.
  EXPECT_EQ(log.count("TimeBomb 42 of M["), 1u);
  EXPECT_EQ(log.count("TimeBomb [merge] of M["), 1u);
  // Both bombs have ended, but the other one carries the key merge-owner, so this text matches
  // once.
  EXPECT_EQ(log.count("finally, dispatch key = capture-owner"), 1u);
}

}  // namespace
