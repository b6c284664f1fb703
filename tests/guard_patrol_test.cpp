// The patrol: its start and stop lines, warnings and their thinning, back traces once per
// episode, the status-line rate, sleeping while nothing is watched, request and time-bomb
// watching. Time rules run on passes that the test drives with its own clock; only the start,
// the stop and the wake-up use the patrol thread. No forced stop here (see the forced-stop
// suite).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "JogClock.h"
#include "JogGuardMonitor.h"
#include "JogGuardTestPeer.h"
#include "JogTestSupport.h"
#include "jog/JogGuard.h"
#include "jog/JogTimeBomb.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr unsigned kModule = 0x187001;  // "CamDevice"

using Peer = JogGuardTestPeer;

// Patrol settings for one test; the patrol reads them when it starts.
struct Settings {
  const char* reset = "6";
  const char* intervalMs = "20";
  const char* apiAbortMs = nullptr;
  const char* reqAbortMs = nullptr;
  const char* reqWarnMs = nullptr;
};

class PatrolProperties {
 public:
  explicit PatrolProperties(const Settings& s)
      : mReset("vendor.debug.camera.jog.guardreset", s.reset),
        mInterval("vendor.debug.camera.jog.intms", s.intervalMs),
        mApiAbort("persist.vendor.debug.camera.jog.apiabortms", s.apiAbortMs),
        mReqAbort("persist.vendor.debug.camera.jog.reqabortms", s.reqAbortMs),
        mReqWarn("vendor.debug.camera.jog.rwarnms", s.reqWarnMs) {}

 private:
  JogTest::ScopedProperty mReset, mInterval, mApiAbort, mReqAbort, mReqWarn;
};

// The patrol thread, started and stopped with the watchdog's life cycle.
class Patrol {
 public:
  explicit Patrol(const Settings& s) : mProperties(s) { JogGuard::onInit(); }
  ~Patrol() { JogGuard::onUninit(); }

 private:
  PatrolProperties mProperties;
};

timespec msAfter(const timespec& base, int64_t ms) {
  const int64_t ns = static_cast<int64_t>(base.tv_nsec) + ms * 1000000;
  timespec t;
  t.tv_sec = base.tv_sec + static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

// A patrol whose passes the test runs on its own thread at the times it chooses, in ms after
// the patrol's start. Items registered after the start are younger than these times say by the
// few microseconds between the start and their registration.
class DrivenPatrol {
 public:
  explicit DrivenPatrol(const Settings& s)
      : mProperties(s), mStart(monotonicNow()), mPatrol(mStart) {}
  bool overdueAt(const timespec& now, JogGuardMonitor::TimeoutKind* kind) {
    return mPatrol.overdueAt(now, kind);
  }
  void passAt(int64_t ms) {
    mPatrol.pass(msAfter(mStart, ms));
    mLastMs = ms;
  }
  // One pass every intervalMs for the next forMs, as the patrol thread would run them.
  void passFor(int64_t forMs, int64_t intervalMs = 20) {
    const int64_t end = mLastMs + forMs;
    for (int64_t t = mLastMs + intervalMs; t <= end; t += intervalMs) passAt(t);
  }

 private:
  PatrolProperties mProperties;
  timespec mStart;
  Peer::Patrol mPatrol;
  int64_t mLastMs = 0;
};

// Waits, without sleeping, for what the patrol thread is about to do; false after 10 s.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A thread that holds function guards until released.
class GuardedThread {
 public:
  struct Guard {
    int warnMs;
    int abortMs;
    const char* description;
  };
  explicit GuardedThread(std::vector<Guard> guards) : mGuards(std::move(guards)) {
    mThread = std::thread([this] {
      std::vector<int> handles(mGuards.size());
      for (size_t i = 0; i < mGuards.size(); ++i) {
        JogGuard::registerFuncGuard(kModule, "Test", "func", mGuards[i].description,
                                    mGuards[i].warnMs, mGuards[i].abortMs, nullptr, &handles[i]);
      }
      std::unique_lock<std::mutex> lk(mLock);
      mTid = currentTid();
      mReady = true;
      mCond.notify_all();
      mCond.wait(lk, [this] { return mRelease; });
      for (size_t i = mGuards.size(); i-- > 0;) JogGuard::unregisterFuncGuard(handles[i]);
    });
    std::unique_lock<std::mutex> lk(mLock);
    mCond.wait(lk, [this] { return mReady; });
  }
  ~GuardedThread() { release(); }
  void release() {
    {
      std::lock_guard<std::mutex> lk(mLock);
      mRelease = true;
    }
    mCond.notify_all();
    if (mThread.joinable()) mThread.join();
  }
  int tid() const { return mTid; }

 private:
  std::vector<Guard> mGuards;
  std::mutex mLock;
  std::condition_variable mCond;
  bool mReady = false, mRelease = false;
  int mTid = 0;
  std::thread mThread;
};

// Elapsed times of the warning lines of one thread and description, in order.
std::vector<int> warningsOf(const JogTest::LogCapture& log, int tid, const std::string& what) {
  const std::regex line("Thread tid=" + std::to_string(tid) + " " + what +
                        " executed (\\d+) ms\\(>(\\d+)\\) TOO LONG M\\[CamDevice:187001\\]; "
                        "frameData = 0x[0-9a-f]+");
  std::vector<int> out;
  for (const JogTest::LogEntry& e : log.entries()) {
    std::smatch m;
    if (e.tag == "JogGuard" && std::regex_search(e.text, m, line)) {
      EXPECT_EQ(e.priority, ANDROID_LOG_WARN);
      out.push_back(std::stoi(m[1]));
    }
  }
  return out;
}

size_t countInTag(const JogTest::LogCapture& log, const std::string& substr) {
  size_t n = 0;
  for (const JogTest::LogEntry& e : log.entries()) {
    if (e.tag == "JogGuard" && e.text.find(substr) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

TEST(Patrol, StartLineShowsTheSettingsAndStopLineTheCounts) {
  JogTest::LogCapture log;
  {
    Settings s;
    s.reset = "5";
    s.intervalMs = "3";  // below the minimum of 5
    s.apiAbortMs = "300";
    s.reqAbortMs = "700";
    s.reqWarnMs = "200";
    Patrol patrol(s);
  }
  EXPECT_TRUE(log.contains(
      "Running: func(1) = 1000,300; req(0) = 200,700; time-bomb(1). Patrol every 5 ms"));
  bool stopped = false;
  for (const JogTest::LogEntry& e : log.entries()) {
    if (e.text.find("Stopped: ") == 0) {
      stopped = true;
      EXPECT_EQ(e.priority, ANDROID_LOG_WARN);
      EXPECT_TRUE(std::regex_match(
          e.text,
          std::regex("Stopped: \\d+ threads, 0 requests, 0 time-bombs; 0 guards in monitor")))
          << e.text;
    }
  }
  EXPECT_TRUE(stopped);
  // Defaults.
  log.clear();
  {
    Settings s;
    s.reset = "7";
    s.intervalMs = nullptr;
    Patrol patrol(s);
  }
  EXPECT_TRUE(log.contains(
      "Running: func(1) = 1000,4500; req(1) = 10000,30000; time-bomb(1). Patrol every 1000 ms"));
  EXPECT_TRUE(Peer::reqGuardEnabled().load());
}

TEST(Patrol, WarnsFromTheFirstPassAfterTheThresholdWithOneBackTracePerEpisode) {
  JogTest::LogCapture log;
  DrivenPatrol patrol(Settings{});
  int tid;
  {
    GuardedThread slow({{100, 0, "slow call"}});
    tid = slow.tid();
    patrol.passFor(400);
  }
  const std::vector<int> first = warningsOf(log, tid, "slow call");
  ASSERT_GE(first.size(), 3u);
  EXPECT_GT(first.front(), 100);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  const std::string header = "tid(" + std::to_string(tid) + ") \"";
  EXPECT_EQ(log.count(header), 1u) << "one back trace per episode";
  // A later episode of the same thread (a new thread here) gets its own back trace; a guard that
  // stays under its warning time is never reported.
  log.clear();
  {
    GuardedThread quick({{100000, 0, "quick call"}});
    patrol.passFor(150);
    EXPECT_TRUE(warningsOf(log, quick.tid(), "quick call").empty());
  }
}

TEST(Patrol, FarAwayAbortsAreReportedEveryFourthPass) {
  JogTest::LogCapture log;
  Settings s;
  s.intervalMs = "10";
  DrivenPatrol patrol(s);
  GuardedThread near({{20, 100000, "near call"}});  // 100 s threshold: every pass
  GuardedThread far({{20, 300000, "far call"}});    // 300 s threshold: every fourth pass
  patrol.passFor(700, 10);
  near.release();
  far.release();
  const size_t nearCount = warningsOf(log, near.tid(), "near call").size();
  const size_t farCount = warningsOf(log, far.tid(), "far call").size();
  EXPECT_GE(farCount, 2u);
  EXPECT_GE(nearCount, 3 * farCount - 2) << nearCount << " vs " << farCount;
  EXPECT_LE(nearCount, 4 * farCount + 4) << nearCount << " vs " << farCount;
}

TEST(Patrol, SleepsSilentlyUntilARegistrationWakesItAndRateLimitsStatus) {
  ASSERT_EQ(Peer::guardCount(), 0) << "the test needs a monitor with nothing watched";
  JogTest::LogCapture log;
  {
    Patrol patrol(Settings{});
    // Nothing watched: after its start line the patrol sleeps without a time limit, so it prints
    // nothing, not even a status line (which it would print after 3 s of patrolling).
    ASSERT_TRUE(eventually([] { return Peer::patrolIdle(); }));
    ASSERT_EQ(countInTag(log, "Running:"), 1u);
    EXPECT_EQ(log.entries().size(), 1u) << log.entries().back().text;
    // A registration wakes it: warnings follow.
    GuardedThread slow({{10, 0, "woken"}});
    EXPECT_TRUE(eventually([&] { return countInTag(log, "woken executed") > 0; }));
    EXPECT_FALSE(warningsOf(log, slow.tid(), "woken").empty());
  }
  // The status line is due at once in the first pass 3 s after the start, then at most once per
  // 3 s while patrolling.
  DrivenPatrol patrol(Settings{});
  GuardedThread slow({{10, 0, "woken"}});
  patrol.passAt(3300);
  EXPECT_EQ(countInTag(log, "Monitoring: "), 1u);
  bool status = false;
  for (const JogTest::LogEntry& e : log.entries()) {
    if (e.text.find("Monitoring: ") != 0) continue;
    status = true;
    EXPECT_EQ(e.priority, ANDROID_LOG_DEBUG);
    EXPECT_TRUE(std::regex_match(
        e.text,
        std::regex(
            "Monitoring: \\d+ threads, 0 requests, 0 time-bombs; 1 guards. ResetFlags = 0x6")))
        << e.text;
  }
  EXPECT_TRUE(status);
  patrol.passFor(1500);
  EXPECT_EQ(countInTag(log, "Monitoring: "), 1u);
  slow.release();
}

TEST(Patrol, RequestWarningsAndTheStopWarningWithoutRequestReset) {
  JogTest::LogCapture log;
  {
    Settings s;
    s.reset = "7";
    s.reqWarnMs = "100";
    s.reqAbortMs = "100000";
    DrivenPatrol patrol(s);
    // The patrol enables request guards when it starts.
    ASSERT_TRUE(Peer::reqGuardEnabled().load());
    JogGuard::registerReqGuard(kModule, AppRequest, 7, 0);
    patrol.passFor(300);
    JogGuard::unregisterReqGuard(kModule, AppRequest, 7);
  }
  const std::regex warn(
      "R AppRequest:7 executed (\\d+) ms\\(>100\\) TOO LONG; compelledDelay = 0 ms");
  size_t warnings = 0;
  for (const JogTest::LogEntry& e : log.entries()) {
    if (std::regex_search(e.text, warn)) ++warnings;
  }
  EXPECT_GE(warnings, 2u);

  // Without reset bit 2 (request guards enabled by the earlier start): a request past its abort
  // threshold gets one stop-warning line and leaves the watch.
  log.clear();
  {
    Settings s;
    s.reset = "5";
    s.reqWarnMs = "50";
    s.reqAbortMs = "150";
    DrivenPatrol patrol(s);
    JogGuard::registerReqGuard(kModule, IspRequest, 8, 0);
    patrol.passFor(400);
    {
      std::lock_guard<std::mutex> held(Peer::lock());
      EXPECT_TRUE(Peer::requests().activeRecords.empty());
    }
    EXPECT_EQ(Peer::guardCount(), 0);
    JogGuard::unregisterReqGuard(kModule, IspRequest, 8);  // finds nothing
    EXPECT_EQ(Peer::guardCount(), 0);
  }
  EXPECT_EQ(log.count("R IspRequest:8 executed "), log.count("TOO LONG; compelledDelay") + 1);
  bool stopWarning = false;
  for (const JogTest::LogEntry& e : log.entries()) {
    if (std::regex_search(e.text, std::regex("R IspRequest:8 executed \\d+ ms\\(>50\\) TOO "
                                             "LONG; STOP WARNING"))) {
      stopWarning = true;
      EXPECT_EQ(e.priority, ANDROID_LOG_ERROR);
      EXPECT_NE(e.text.find(" (run){#"), std::string::npos);
      EXPECT_NE(e.text.find(":utils/jog/JogGuard}"), std::string::npos);
    }
  }
  EXPECT_TRUE(stopWarning);
}

TEST(Patrol, AnOwnThresholdNearTheIntRangeDoesNotWrapWithTheCompelledDelay) {
  {
    Settings s;
    s.reset = "6";
    DrivenPatrol patrol(s);
    ASSERT_TRUE(Peer::reqGuardEnabled().load());
  }
  JogTest::LogCapture log;
  Settings s;
  s.reset = "5";  // a wrapped threshold shows as a stop warning, not as a forced stop
  DrivenPatrol patrol(s);
  {
    std::lock_guard<std::mutex> held(Peer::lock());
    Peer::compelledDelay() = 2500;
  }
  JogGuard::registerReqGuard(kModule, AppRequest, 9, INT32_MAX - 1000);
  patrol.passFor(150);
  {
    std::lock_guard<std::mutex> held(Peer::lock());
    EXPECT_EQ(Peer::requests().activeRecords.size(), 1u);
  }
  JogGuard::unregisterReqGuard(kModule, AppRequest, 9);
  EXPECT_FALSE(log.contains("R AppRequest:9 executed")) << log.entries().back().text;
}

TEST(Patrol, TimeBombsWarnEveryPassAndAreDroppedWhenGone) {
  JogTest::LogCapture log;
  Settings s;
  s.reset = "7";
  DrivenPatrol patrol(s);
  auto bomb = std::make_shared<JogTimeBombSerial>(kModule, "dk", 5, 0, 100000);
  JogTimeBomb::registerToGuard(bomb);
  auto verbose = std::make_shared<JogTimeBombVerbose>(kModule, "dk2", "frame 3", 0, 100000);
  JogTimeBomb::registerToGuard(verbose);
  patrol.passFor(200);
  EXPECT_GE(log.count("TimeBomb 5 of M[CamDevice:187001] executed "), 3u);
  EXPECT_GE(log.count("ms(>0) TOO LONG, dispatch key = dk"), 3u);
  EXPECT_GE(log.count("TimeBomb [frame 3] of M[CamDevice:187001] executed "), 3u);
  // A bomb whose marker is wrong is dropped from the registry. (The patrol reads the marker
  // under the monitor's lock; in real use only the destructor changes it.)
  {
    std::lock_guard<std::mutex> held(Peer::lock());
    verbose->magic = 0;
  }
  patrol.passFor(100);
  {
    std::lock_guard<std::mutex> held(Peer::lock());
    EXPECT_EQ(Peer::timeBombs().size(), 1u);
  }
  {
    std::lock_guard<std::mutex> held(Peer::lock());
    verbose->magic = JogTimeBomb::kMagicAlive;
  }
  verbose->warnMs.store(1 << 30);
  verbose.reset();
  bomb.reset();
  EXPECT_TRUE(log.contains("TimeBomb 5 of M[CamDevice:187001] executed "));
  EXPECT_TRUE(log.contains("finally, dispatch key = dk"));
  EXPECT_EQ(Peer::guardCount(), 0);
}

namespace {

using Kind = JogGuardMonitor::TimeoutKind;

// The pass at quietMs after start stops nothing; the one a millisecond later stops kind.
void expectStopJustAfter(DrivenPatrol& patrol, const timespec& start, int quietMs, Kind kind) {
  Kind found = Kind::Function;
  EXPECT_FALSE(patrol.overdueAt(msAfter(start, quietMs), &found)) << "at " << quietMs << " ms";
  ASSERT_TRUE(patrol.overdueAt(msAfter(start, quietMs + 1), &found))
      << "at " << quietMs + 1 << " ms";
  EXPECT_EQ(found, kind);
}

timespec frameStartOf(int tid) {
  std::lock_guard<std::mutex> held(Peer::lock());
  for (ThreadGuardData* record : Peer::threads()) {
    std::lock_guard<std::mutex> recordHeld(record->lock);
    if (static_cast<int>(record->tid) == tid && record->depth > 0) {
      return record->frames[0].startTime;
    }
  }
  ADD_FAILURE() << "no guard of thread " << tid;
  return timespec{};
}

timespec oldestRequestStart() {
  std::lock_guard<std::mutex> held(Peer::lock());
  JogGuardMonitor::RequestQueue::Oldest oldest;
  EXPECT_TRUE(Peer::requests().oldest(&oldest));
  return oldest.fields.startTime;
}

}  // namespace

// Abort thresholds on the driven clock, each measured from the item's own start: functions and
// requests are overdue past theirs, bombs from theirs on. A threshold is the larger of the two
// times, so a large own time delays the warning and the stop alike.
TEST(Patrol, AbortThresholdsOnTheDrivenClock) {
  ASSERT_EQ(Peer::guardCount(), 0) << "the test needs a monitor with nothing watched";
  JogTest::LogCapture log;
  Settings s;
  s.reset = "7";
  DrivenPatrol patrol(s);
  {
    GuardedThread defaults({{0, 0, "default call"}});
    expectStopJustAfter(patrol, frameStartOf(defaults.tid()), 4500, Kind::Function);
  }
  {
    GuardedThread late({{200000, 0, "late call"}});
    expectStopJustAfter(patrol, frameStartOf(late.tid()), 200000, Kind::Function);
    EXPECT_FALSE(log.contains("late call executed")) << "silent until its warning time";
  }
  JogGuard::registerReqGuard(kModule, AppRequest, 60, 0);
  expectStopJustAfter(patrol, oldestRequestStart(), 30000, Kind::Request);
  JogGuard::unregisterReqGuard(kModule, AppRequest, 60);
  JogGuard::registerReqGuard(kModule, AppRequest, 61, 60000);
  expectStopJustAfter(patrol, oldestRequestStart(), 60000, Kind::Request);
  EXPECT_EQ(log.count("R AppRequest:61 executed "), 1u) << "the stop line, no warning before it";
  JogGuard::unregisterReqGuard(kModule, AppRequest, 61);
  auto bomb = std::make_shared<JogTimeBombSerial>(kModule, "dk", 62, 100, 300);
  JogTimeBomb::registerToGuard(bomb);
  expectStopJustAfter(patrol, bomb->startTime, 299, Kind::TimeBomb);
  bomb->warnMs.store(1 << 30);  // no final line
  bomb.reset();
  EXPECT_EQ(Peer::guardCount(), 0);
}
