// Function and request guards, the monitor's registries, time bombs and routine overtime, without
// a running patrol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "JogGuardMonitor.h"
#include "JogGuardTestPeer.h"
#include "JogGuardThreadData.h"
#include "JogTestSupport.h"
#include "jog/JogGuard.h"
#include "jog/JogRoutineOvertime.h"
#include "jog/JogTable.h"
#include "jog/JogTimeBomb.h"

using namespace Optik::Utils::Jog;
using Peer = JogGuardTestPeer;

namespace {

constexpr unsigned kModule = 0x187001;  // "CamDevice"
constexpr unsigned kOtherModule = 0x101001;

JogGuardMonitor& monitor() { return JogGuardMonitor::sSingleton; }

int32_t guardCount() { return Peer::guardCount(); }

// The copy is made under the monitor's lock, but the records it points to belong to their threads.
// Once a thread may have ended, compare these pointers by address and do not read through them.
std::vector<ThreadGuardData*> threadList() {
  std::lock_guard<std::mutex> held(Peer::lock());
  return Peer::threads();
}

// Moves a watched request's start back in time, as if it had run that long already.
void backdateRequest(unsigned serial, int ms) {
  std::lock_guard<std::mutex> held(Peer::lock());
  // Every active record with this serial is moved, whatever its type, so a request that is to be
  // aged alone needs a serial of its own.
  for (JogGuardMonitor::RequestRecord* record : Peer::requests().activeRecords) {
    if (record->serial == serial) {
      record->startTime.tv_sec -= ms / 1000;
      record->startTime.tv_nsec -= (ms % 1000) * 1000000L;
      // A negative tv_nsec is no valid time, so one second is borrowed. Moving 2500 ms back from
      // 10 s + 200000000 ns gives 8 s - 300000000 ns, which becomes 7 s + 700000000 ns. One borrow
      // is enough because less than a second was taken from tv_nsec.
      if (record->startTime.tv_nsec < 0) {
        record->startTime.tv_nsec += 1000000000L;
        record->startTime.tv_sec -= 1;
      }
    }
  }
}

// Takes no lock, so it suits objects that are local to the test and not registered with the
// monitor, where no other thread reads the start time.
void backdate(timespec* start, int ms) {
  start->tv_sec -= ms / 1000;
  start->tv_nsec -= (ms % 1000) * 1000000L;
  if (start->tv_nsec < 0) {
    start->tv_nsec += 1000000000L;
    start->tv_sec -= 1;
  }
}

// Runs body on a fresh thread, so it starts without a guard record.
void onFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// Request guards need the patrol's permission; the tests grant it directly.
class RequestGuards : public ::testing::Test {
 protected:
  // The monitor is one object for the whole process, so requests left by another test would shift
  // the counts checked here.
  void SetUp() override {
    Peer::reqGuardEnabled().store(true);
    clearRequests();
  }
  void TearDown() override { clearRequests(); }
  static void clearRequests() {
    std::lock_guard<std::mutex> held(Peer::lock());
    auto& q = Peer::requests();
    while (!q.activeRecords.empty()) {
      // The record goes back to the free list, so the pool keeps its size from test to test. It
      // has to be read from the back of the active list before pop_back removes that entry. Each
      // move is paired with one removeGuard, or the guard count would no longer match what is
      // watched.
      q.freeRecords.push_back(q.activeRecords.back());
      q.activeRecords.pop_back();
      monitor().removeGuard();
    }
    // Ending a request can leave a delay behind, so it is cleared to give the next test a known
    // start.
    Peer::compelledDelay() = 0;
  }
  static size_t activeCount() {
    std::lock_guard<std::mutex> held(Peer::lock());
    return Peer::requests().activeRecords.size();
  }
  // Returns copies of the records, so a test can inspect them after the lock is released. Changes
  // made later do not show in them; call again after each step.
  static std::vector<JogGuardMonitor::RequestRecord> active() {
    std::lock_guard<std::mutex> held(Peer::lock());
    std::vector<JogGuardMonitor::RequestRecord> out;
    for (auto* r : Peer::requests().activeRecords) out.push_back(*r);
    return out;
  }
  static int32_t compelledDelay() {
    std::lock_guard<std::mutex> held(Peer::lock());
    return Peer::compelledDelay();
  }
};

}  // namespace

TEST(FuncGuard, HandlesCarryDepthAndThreadId) {
  onFreshThread([] {
    const int tid = currentTid();
    int h1 = 0, h2 = 0;
    const int32_t before = guardCount();
    JogGuard::registerFuncGuard(kModule, "T", "outer", "outer call", 0, &h1);
    JogGuard::registerFuncGuard(kModule, "T", "inner", "inner call", 0, 0, "key", &h2);
    // The thread ID sits above the low byte and the nesting depth in it. For thread 1234 the first
    // handle is 1234 * 256 + 1 = 315905 and the nested one 315906.
    EXPECT_EQ(h1, (tid << 8) | 1);
    EXPECT_EQ(h2, (tid << 8) | 2);
    EXPECT_EQ(guardCount(), before + 2);

    // The record is created by the thread's first registration and belongs to that thread, so the
    // pointer must not leave this lambda.
    ThreadGuardData* record = sThreadGuardData.get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, kGuardMagicAlive);
    EXPECT_EQ(record->tailMagic, kGuardMagicAlive);
    EXPECT_EQ(record->depth, 2);
    EXPECT_STREQ(record->frames[0].funcName, "outer");
    // The short overload was used for the outer guard: it leaves the abort time at 0 and the
    // dispatch key null.
    EXPECT_EQ(record->frames[0].abortMs, 0);
    EXPECT_EQ(record->frames[0].dispatchKey, nullptr);
    // The frame holds the address of the caller's handle variable, not the handle's value.
    EXPECT_EQ(record->frames[0].frameData, &h1);
    EXPECT_STREQ(record->frames[1].dispatchKey, "key");
    EXPECT_EQ(record->frames[1].tid, static_cast<uint32_t>(tid));

    JogGuard::unregisterFuncGuard(h2);
    JogGuard::unregisterFuncGuard(h1);
    // The record outlives the guards: at depth 0 it stays with the thread and is used again by the
    // next registration.
    EXPECT_EQ(record->depth, 0);
    EXPECT_EQ(guardCount(), before);
  });
}

TEST(FuncGuard, FourthNestedGuardIsCountedButNotWatched) {
  onFreshThread([] {
    const int tid = currentTid();
    int h[4];
    const char* names[4] = {"f0", "f1", "f2", "f3"};
    for (int i = 0; i < 4; ++i) {
      // Names and warning times differ for each guard, so a frame shows whose it is. If the fourth
      // guard overwrote a frame, that frame would read "f3" and 103.
      JogGuard::registerFuncGuard(kModule, "T", names[i], names[i], 100 + i, &h[i]);
    }
    EXPECT_EQ(h[3], (tid << 8) | 4);
    ThreadGuardData* record = sThreadGuardData.get();
    GuardFrame saved[kGuardFrameCount];
    // Copied after the fourth registration and before its end. The start times compared below
    // therefore show that unregistering the fourth guard leaves the frames alone, while names and
    // warning times also cover its registration.
    std::copy(record->frames, record->frames + kGuardFrameCount, saved);
    EXPECT_EQ(record->depth, 4);
    JogGuard::unregisterFuncGuard(h[3]);
    EXPECT_EQ(record->depth, 3);
    for (int i = 0; i < kGuardFrameCount; ++i) {
      EXPECT_STREQ(record->frames[i].funcName, names[i]);
      EXPECT_EQ(record->frames[i].warnMs, 100 + i);
      EXPECT_EQ(record->frames[i].startTime.tv_nsec, saved[i].startTime.tv_nsec);
    }
    for (int i = 2; i >= 0; --i) JogGuard::unregisterFuncGuard(h[i]);
    EXPECT_EQ(record->depth, 0);
  });
}

// An episode lasts from a thread's first guard until its depth is back at 0. The traced flag
// limits it to one back trace, so ending the inner guard (depth 2 to 1) must keep the flag and
// ending the outer one (1 to 0) must clear it, or the next episode would get no trace.
TEST(FuncGuard, EndOfEpisodeReArmsTheBackTrace) {
  onFreshThread([] {
    int h1, h2;
    JogGuard::registerFuncGuard(kModule, "T", "f", "f", 0, &h1);
    JogGuard::registerFuncGuard(kModule, "T", "g", "g", 0, &h2);
    ThreadGuardData* record = sThreadGuardData.get();
    {
      std::lock_guard<std::mutex> held(record->lock);
      record->flags |= kGuardFlagTraced;  // as the patrol does when it prints a back trace
    }
    JogGuard::unregisterFuncGuard(h2);
    EXPECT_NE(record->flags & kGuardFlagTraced, 0u) << "the episode is still running";
    JogGuard::unregisterFuncGuard(h1);
    EXPECT_EQ(record->flags & kGuardFlagTraced, 0u);
  });
}

TEST(FuncGuard, MisuseIsAbsorbed) {
  const int32_t before = guardCount();
  // A thread that never registered has nothing to end and gets no record.
  onFreshThread([] {
    JogGuard::unregisterFuncGuard(12345);
    EXPECT_EQ(sThreadGuardData.get(), nullptr);
  });
  EXPECT_EQ(guardCount(), before);
  // More unregistrations than registrations: depth stays at 0 and no frame is touched.
  onFreshThread([before] {
    int h;
    JogGuard::registerFuncGuard(kModule, "T", "f", "f", 0, &h);
    JogGuard::unregisterFuncGuard(h);
    ThreadGuardData* record = sThreadGuardData.get();
    // An ended guard leaves its frame's contents in place, so this copy can be compared after the
    // surplus calls.
    const GuardFrame saved = record->frames[0];
    JogGuard::unregisterFuncGuard(h);
    JogGuard::unregisterFuncGuard(h);
    EXPECT_EQ(record->depth, 0);
    EXPECT_EQ(guardCount(), before);
    EXPECT_STREQ(record->frames[0].funcName, saved.funcName);
    // This thread never nested two guards, so the second frame must still be empty.
    EXPECT_EQ(record->frames[1].funcName, nullptr);
    // The record still works afterwards.
    JogGuard::registerFuncGuard(kModule, "T", "again", "again", 0, &h);
    // The low byte shows that counting resumed from 0. Had the two surplus calls taken the depth
    // to -2, the next depth would be -1 and the low byte 255.
    EXPECT_EQ(h & 0xff, 1);
    EXPECT_STREQ(record->frames[0].funcName, "again");
    JogGuard::unregisterFuncGuard(h);
  });
  EXPECT_EQ(guardCount(), before);
}

TEST(FuncGuard, ThreadListFollowsThreadLifetimesInOrder) {
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;       // guarded by m
  int registered = 0;  // guarded by m
  std::vector<ThreadGuardData*> records(3);
  // Each thread registers once to get a record, ends that guard and then stays alive without one.
  // The list must keep the record until the thread exits, not until its guard ends.
  auto body = [&](int i) {
    int h;
    JogGuard::registerFuncGuard(kModule, "T", "f", "f", 0, &h);
    JogGuard::unregisterFuncGuard(h);
    std::unique_lock<std::mutex> lk(m);
    records[i] = sThreadGuardData.get();
    ++registered;
    cv.notify_all();
    // Thread i waits for a stage above i, so stage 1 frees thread 0, and stage 3 frees threads 1
    // and 2 together.
    cv.wait(lk, [&] { return stage > i; });  // thread i exits at stage i + 1
  };
  // Threads from elsewhere in the process may already have records, so the checks look at what is
  // added to this list.
  const std::vector<ThreadGuardData*> initial = threadList();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back(body, i);
    std::unique_lock<std::mutex> lk(m);
    // A thread counts itself as registered after its record is in the list. Waiting for that
    // before starting the next one makes the list order equal to the start order.
    cv.wait(lk, [&] { return registered == i + 1; });  // enrol in a known order
  }
  std::vector<ThreadGuardData*> list = threadList();
  ASSERT_EQ(list.size(), initial.size() + 3);
  // New records are appended, so the last three entries must be these threads, oldest first.
  EXPECT_TRUE(std::equal(records.begin(), records.end(), list.end() - 3));
  // The middle thread ends: the others keep their order.
  {
    std::lock_guard<std::mutex> lk(m);
    stage = 1;  // releases thread 0 only
  }
  cv.notify_all();
  // The record leaves the list while its thread is exiting, and join returns after that. Reading
  // the list before the join could still find it.
  threads[0].join();
  list = threadList();
  ASSERT_EQ(list.size(), initial.size() + 2);
  EXPECT_EQ(std::find(list.begin(), list.end(), records[0]), list.end());
  EXPECT_EQ(list[list.size() - 2], records[1]);
  EXPECT_EQ(list[list.size() - 1], records[2]);
  {
    std::lock_guard<std::mutex> lk(m);
    stage = 3;
  }
  cv.notify_all();
  threads[1].join();
  threads[2].join();
  EXPECT_EQ(threadList(), initial);
}

// The active list and the guard count must move together. A refused type changes neither, and an
// unregistration needs both type and serial to match before it lowers them.
TEST_F(RequestGuards, OnlyAppAndIspRequestsAreWatched) {
  const int32_t before = guardCount();
  JogGuard::registerReqGuard(kModule, PipelineFrame, 1, 0);
  JogGuard::registerReqGuard(kModule, QParams, 2, 0);
  EXPECT_EQ(activeCount(), 0u);
  JogGuard::registerReqGuard(kModule, AppRequest, 3, 0);
  JogGuard::registerReqGuard(kModule, IspRequest, 4, 500);
  EXPECT_EQ(activeCount(), 2u);
  EXPECT_EQ(guardCount(), before + 2);
  JogGuard::unregisterReqGuard(kModule, PipelineFrame, 1);
  JogGuard::unregisterReqGuard(kModule, IspRequest, 3);  // wrong type: nothing
  EXPECT_EQ(activeCount(), 2u);
  JogGuard::unregisterReqGuard(kModule, AppRequest, 3);
  JogGuard::unregisterReqGuard(kModule, IspRequest, 4);
  EXPECT_EQ(activeCount(), 0u);
  EXPECT_EQ(guardCount(), before);
}

TEST_F(RequestGuards, RefusedUntilThePatrolEnablesThem) {
  Peer::reqGuardEnabled().store(false);
  JogGuard::registerReqGuard(kModule, AppRequest, 1, 0);
  EXPECT_EQ(activeCount(), 0u);
  Peer::reqGuardEnabled().store(true);
  // The permission is checked at registration. The request refused above is not remembered, so
  // this second call leaves one active record, not two.
  JogGuard::registerReqGuard(kModule, AppRequest, 1, 0);
  EXPECT_EQ(activeCount(), 1u);
}

TEST_F(RequestGuards, PoolOf64) {
  const int32_t before = guardCount();
  // Serials 0 to 64 are 65 requests for 64 records; the last one is turned away and leaves no
  // trace in the list or the count.
  for (unsigned s = 0; s < 65; ++s) JogGuard::registerReqGuard(kModule, AppRequest, s, 0);
  EXPECT_EQ(activeCount(), 64u);
  EXPECT_EQ(guardCount(), before + 64);
  JogGuard::unregisterReqGuard(kModule, AppRequest, 64);  // the unwatched 65th
  EXPECT_EQ(activeCount(), 64u);
  EXPECT_EQ(guardCount(), before + 64);
  // Ending one request frees its record for the next. The new request still goes to the end of the
  // list, although the freed one was near the front, because the list is kept in order of
  // registration.
  JogGuard::unregisterReqGuard(kModule, AppRequest, 10);
  JogGuard::registerReqGuard(kModule, AppRequest, 100, 0);
  EXPECT_EQ(activeCount(), 64u);
  EXPECT_EQ(active().back().serial, 100u);
}

TEST_F(RequestGuards, CompelledDelayFollowsTheLastEndedRequest) {
  // The request's age is measured at unregistration, a few ms after the backdating.
  struct Case {
    int lastedMs;
    int32_t low, high;
  };
  // A request that lasted under 1000 ms leaves no delay, a longer one leaves its own duration, and
  // 120000 ms is the ceiling. Running 900 right after 2500 shows that a short request clears the
  // earlier delay. The 100 ms of slack cover the time between backdating and unregistering.
  for (const Case& c : {Case{2500, 2500, 2600}, Case{900, 0, 0}, Case{200000, 120000, 120000},
                        Case{1000, 1000, 1100}}) {
    JogGuard::registerReqGuard(kModule, AppRequest, 7, 0);
    backdateRequest(7, c.lastedMs);
    JogGuard::unregisterReqGuard(kModule, AppRequest, 7);
    EXPECT_GE(compelledDelay(), c.low) << c.lastedMs;
    EXPECT_LE(compelledDelay(), c.high) << c.lastedMs;
  }
}

// Serial 5 is registered twice, giving the order 5, 6, 5. The change to 900 must reach the first
// entry and the unregistration must take the third, leaving 5 with 900 and then 6.
TEST_F(RequestGuards, ModifyChangesTheOldestAndUnregisterRemovesTheNewest) {
  JogGuard::registerReqGuard(kModule, AppRequest, 5, 100);
  JogGuard::registerReqGuard(kOtherModule, IspRequest, 6, 100);
  JogGuard::registerReqGuard(kModule, AppRequest, 5, 200);
  JogGuard::modifyReqGuard(0, AppRequest, 5, 900);  // only the serial is compared
  std::vector<JogGuardMonitor::RequestRecord> records = active();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].timeoutMs, 900);
  EXPECT_EQ(records[2].timeoutMs, 200);
  JogGuard::modifyReqGuard(kModule, PipelineFrame, 6, 1);  // type outside the watch: nothing
  EXPECT_EQ(active()[1].timeoutMs, 100);

  JogGuard::unregisterReqGuard(kModule, AppRequest, 5);
  records = active();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].timeoutMs, 900);  // the older one stays
  EXPECT_EQ(records[1].serial, 6u);
}

namespace {
struct CountingFinalizer : JogGuard::IFinalizer {
  void onFinalize(const JogGuard::FinalizerCaller& caller) override {
    ++calls;
    moduleId = caller.moduleId;
    tag = caller.tag;
  }
  int calls = 0;
  unsigned moduleId = 0;
  std::string tag;
};
}  // namespace

TEST(Finalizers, HeldWeaklyAndDroppedOnceGone) {
  auto kept = std::make_shared<CountingFinalizer>();
  auto gone = std::make_shared<CountingFinalizer>();
  size_t before;
  {
    std::lock_guard<std::mutex> held(Peer::lock());
    before = Peer::finalizers().size();
  }
  JogGuard::registerFinalizer(gone);
  JogGuard::registerFinalizer(kept);
  EXPECT_EQ(gone.use_count(), 1) << "the watchdog must not own finalizers";
  gone.reset();
  auto later = std::make_shared<CountingFinalizer>();
  // Registering is also when dead entries are removed: the entry of the finalizer reset above
  // goes, so two of the three registrations remain.
  JogGuard::registerFinalizer(later);
  std::lock_guard<std::mutex> held(Peer::lock());
  EXPECT_EQ(Peer::finalizers().size(), before + 2);
  for (const auto& entry : Peer::finalizers()) EXPECT_FALSE(entry.expired());
}

TEST(TimeBomb, ExtendTimeIsCappedAtTheLimit) {
  struct Case {
    int warn, timeout, limit, warnExt, timeoutExt;
    int warnAfter, timeoutAfter;
  };
  // In the first case the timeout would be 5000 + 1000 = 6000 but stops at the limit of 5500. With
  // limit 0 it reaches 6000. A limit of 200000 does not lift the general ceiling: a warning time
  // of 2000 + 200000 ends at 150000. Negative amounts shorten, and the warning time may drop below
  // zero.
  for (const Case& c :
       {Case{2000, 5000, 5500, 1000, 1000, 3000, 5500}, Case{2000, 5000, 0, 1000, 1000, 3000, 6000},
        Case{2000, 5000, 200000, 200000, 0, 150000, 5000},
        Case{2000, 5000, 0, -3000, -1000, -1000, 4000},
        // Times near the int range are summed without wrapping around.
        Case{INT32_MAX, INT32_MAX, 0, 1000, 1, 150000, 150000},
        Case{INT32_MIN, 5000, 0, -1000, 0, INT32_MIN, 5000}}) {
    JogTimeBombSerial bomb(kModule, "key", 1, c.warn, c.timeout, c.limit);
    bomb.extendTime(c.warnExt, c.timeoutExt);
    EXPECT_EQ(bomb.warnMs.load(), c.warnAfter);
    EXPECT_EQ(bomb.timeoutMs.load(), c.timeoutAfter);
    // The destructor logs a final line once the elapsed time reaches the warning time. 1 << 30 ms
    // is about 12 days, so no test gets there.
    bomb.warnMs.store(1 << 30);  // keep the destructor quiet
  }
}

TEST(TimeBomb, FieldsAndDispatchKeyCopy) {
  // Longer than the bomb's own copy can hold. The key must be cut to 64 characters and still be
  // terminated, or the string built from it below would run past its end.
  const std::string longKey(100, 'k');
  JogTimeBombVerbose bomb(kModule, longKey.c_str(), "my tag", 10, 20, 0);
  EXPECT_EQ(bomb.magic, JogTimeBomb::kMagicAlive);
  EXPECT_EQ(bomb.type, JogTimeBomb::TIMEBOMB_VERBOSE);
  EXPECT_EQ(std::string(bomb.dispatchKey), std::string(64, 'k'));
  EXPECT_STREQ(bomb.tag, "my tag");
  EXPECT_GE(bomb.getElapsedMs(), 0);
  bomb.warnMs.store(1 << 30);
}

TEST(TimeBomb, RegistrationFollowsTheTimeout) {
  const int32_t before = guardCount();
  size_t bombsBefore;
  {
    std::lock_guard<std::mutex> held(Peer::lock());
    bombsBefore = Peer::timeBombs().size();
  }
  // A timeout of 0 means there is nothing to watch for, so registering this bomb leaves the guard
  // count alone.
  auto never = std::make_shared<JogTimeBombSerial>(kModule, "k", 1, 1 << 30, 0);
  JogTimeBomb::registerToGuard(never);
  EXPECT_EQ(guardCount(), before);
  {
    auto watched = std::make_shared<JogTimeBombSerial>(kModule, "k", 2, 1 << 30, 5000);
    JogTimeBomb::registerToGuard(watched);
    EXPECT_EQ(guardCount(), before + 1);
    // Declared after the bomb, so the lock is released before the bomb is destroyed at the end of
    // the block. The destructor takes the bomb out of the registry, which needs this lock.
    std::lock_guard<std::mutex> held(Peer::lock());
    ASSERT_EQ(Peer::timeBombs().size(), bombsBefore + 1);
    // The entry keeps the plain address beside the weak reference. By the time a bomb's destructor
    // runs the weak reference has expired, and the address can still identify the entry.
    EXPECT_EQ(Peer::timeBombs().back().address, watched.get());
    EXPECT_EQ(watched.use_count(), 1) << "the registry holds bombs weakly";
  }
  EXPECT_EQ(guardCount(), before);
  std::lock_guard<std::mutex> held(Peer::lock());
  EXPECT_EQ(Peer::timeBombs().size(), bombsBefore);
}

TEST(TimeBomb, The129thIsRefusedNamingTheDominantModule) {
  JogTest::LogCapture log;
  std::vector<std::shared_ptr<JogTimeBomb>> bombs;
  const int32_t before = guardCount();
  // Of the indices below 112 every fourth goes to the other module, which makes 28 and leaves 100
  // of the 128 for kModule, a clear majority. The vector keeps the bombs alive; without it each
  // would unregister at once.
  for (int i = 0; i < 128; ++i) {
    // 100 of the 128 belong to one module, spread between the others.
    const unsigned module = (i % 4 == 3 && i < 112) ? kOtherModule : kModule;
    bombs.push_back(std::make_shared<JogTimeBombSerial>(module, "k", i, 1 << 30, 100000));
    JogTimeBomb::registerToGuard(bombs.back());
  }
  EXPECT_EQ(guardCount(), before + 128);
  auto refused = std::make_shared<JogTimeBombSerial>(kModule, "k", 999, 1 << 30, 100000);
  JogTimeBomb::registerToGuard(refused);
  EXPECT_EQ(guardCount(), before + 128);
  EXPECT_TRUE(log.contains(
      "Too many time bombs. Refuse to create new one. Dominated module = M[CamDevice:187001]"));
  refused.reset();  // its unregistration finds nothing
  EXPECT_EQ(guardCount(), before + 128);
  bombs.clear();
  EXPECT_EQ(guardCount(), before);
}

TEST(TimeBomb, RefusalWithoutMajorityNamesNoModule) {
  JogTest::LogCapture log;
  std::vector<std::shared_ptr<JogTimeBomb>> bombs;
  // The modules alternate, giving 64 bombs each. Exactly half is no majority, so the refusal must
  // name neither.
  for (int i = 0; i < 128; ++i) {
    bombs.push_back(std::make_shared<JogTimeBombSerial>(i % 2 ? kModule : kOtherModule, "k", i,
                                                        1 << 30, 100000));
    JogTimeBomb::registerToGuard(bombs.back());
  }
  auto refused = std::make_shared<JogTimeBombSerial>(kModule, "k", 999, 1 << 30, 100000);
  JogTimeBomb::registerToGuard(refused);
  EXPECT_EQ(log.count("Too many time bombs. Refuse to create new one."), 1u);
  EXPECT_FALSE(log.contains("Dominated module"));
}

TEST(TimeBomb, FinalLineFromTheWarningTimeOn) {
  JogTest::LogCapture log;
  {
    // The final line comes from the destructor, so each bomb has its own block and the log is read
    // after it closes.
    JogTimeBombSerial early(kModule, "dk", 41, 500, 0);
    backdate(&early.startTime, 400);
  }
  EXPECT_FALSE(log.contains("finally"));
  {
    JogTimeBombSerial onTime(kModule, "dk", 42, 500, 0);
    backdate(&onTime.startTime, 500);  // not strict: 500 ms at a warning time of 500 reports
  }
  // Matching just "50" accepts 500 to 509 ms, which leaves room for the time that passes between
  // backdating and destruction.
  EXPECT_TRUE(log.contains("TimeBomb 42 of M[CamDevice:187001] executed 50"));
  EXPECT_TRUE(log.contains("ms(>500) finally, dispatch key = dk"));
  { JogTimeBombVerbose verbose(kModule, "dk2", "frame 9", 0, 0); }
  EXPECT_TRUE(
      log.contains("TimeBomb [frame 9] of M[CamDevice:187001] executed 0 ms(>0) finally, "
                   "dispatch key = dk2"));
  for (const JogTest::LogEntry& e : log.entries()) {
    if (e.text.find("finally") != std::string::npos) {
      EXPECT_EQ(e.priority, ANDROID_LOG_WARN);
      EXPECT_EQ(e.tag, "JogGuard");
    }
  }
}

TEST(RoutineOvertime, StrictThresholdAndTheThreeTexts) {
  JogTest::LogCapture log;
  using RO = JogRoutineOvertime;
  {
    // At 400 ms of 500 the routine is within its time, so the destructor stays silent and the log
    // is still empty below.
    RO quiet(RO::please_use_CAM_JOG_TAG_OVERTIME{}, kModule, "MyTag", "quick", 500, 0, 7);
    backdate(&quiet.startTime, 400);
  }
  EXPECT_TRUE(log.entries().empty());
  {
    RO key(RO::please_use_CAM_JOG_TAG_OVERTIME{}, kModule, "MyTag", "keyed", 500, 0x8001, 7);
    // This constructor clears bit 0x8000 from the caller's flags, so 0x8001 is stored as 1.
    EXPECT_EQ(key.flags, 1u);
    backdate(&key.startTime, 600);
  }
  {
    RO noKey(RO::please_use_CAM_JOG_TAG_OVERTIME{}, kModule, "MyTag", "plain", 500, 0, RO::kNoKey);
    backdate(&noKey.startTime, 600);
  }
  {
    RO text(RO::please_use_CAM_JOG_TAG_OVERTIMEF{}, kModule, "MyTag", "texty", "frame 3", 500, 2);
    // The text variant sets bit 0x8000 itself: 2 becomes 0x8002. The bit tells the two forms
    // apart, which is why callers cannot choose it.
    EXPECT_EQ(text.flags, 0x8002u);
    backdate(&text.startTime, 600);
  }
  const std::vector<JogTest::LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_NE(entries[0].text.find("[keyed] key = 7(0x7) executed 60"), std::string::npos);
  EXPECT_NE(entries[0].text.find("ms(>500) TOO LONG"), std::string::npos);
  // With kNoKey the key part is left out altogether. The check works because neither the routine's
  // name nor the rest of the line contains "key".
  EXPECT_EQ(entries[1].text.find("key"), std::string::npos);
  EXPECT_NE(entries[1].text.find("[plain] executed 60"), std::string::npos);
  EXPECT_NE(entries[2].text.find("ms(>500) TOO LONG: frame 3"), std::string::npos);
  for (const JogTest::LogEntry& e : entries) {
    EXPECT_EQ(e.tag, "MyTag");
    EXPECT_EQ(e.priority, ANDROID_LOG_WARN);
  }
}

TEST(RoutineOvertime, LevelOneSilencesOvertimeAndFinalLines) {
  const int32_t level = Jogger::sDetailsLevel.load();
  Jogger::sDetailsLevel.store(1);
  JogTest::LogCapture log;
  {
    // Both objects are aged to 100 ms against a threshold of 10, so at a level that allows these
    // lines each would log one.
    JogRoutineOvertime ro(JogRoutineOvertime::please_use_CAM_JOG_TAG_OVERTIME{}, kModule, "T", "r",
                          10, 0, 1);
    backdate(&ro.startTime, 100);
    JogTimeBombSerial bomb(kModule, "k", 1, 10, 0);
    backdate(&bomb.startTime, 100);
  }
  // Restored after the block, because the destructors inside it have to run while the level is
  // still 1.
  Jogger::sDetailsLevel.store(level);
  EXPECT_TRUE(log.entries().empty());
}

namespace {

// A guarded thread that is still running when the process exits, and ends only after the
// library's statics (the monitor among them) have been destroyed. Exit handlers run in the
// reverse order of their registration, and the library registers its static destructors while
// it is loaded; so the handler that releases the thread is registered before that, from the
// executable's pre-initialisation functions, and with on_exit: it belongs to no loaded object,
// so it is not run early with the executable's own destructors.
// With firstGuardLate the thread registers its first guard only then, so its record is created
// after the monitor is gone.
struct LateThread {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool firstGuardLate = false;
  std::thread thread;
};
// Allocated in the child and never deleted, so that the mutex and the condition variable outlive
// the destruction of statics.
LateThread* sLateThread = nullptr;

void releaseLateThread() {
  // The handler is installed in every run of this executable. Where no late thread was created
  // there is nothing to release, and the process exits as usual.
  if (sLateThread == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(sLateThread->m);
    sLateThread->release = true;
  }
  sLateThread->cv.notify_all();
  sLateThread->thread.join();  // its guard record is destroyed now, after the monitor
  // Ends the process at once with the status the test expects, running no further exit handlers.
  _exit(0);
}

void registerLateRelease() {
  on_exit([](int, void*) { releaseLateThread(); }, nullptr);
}
// Functions in .preinit_array run before the initialisers of the loaded libraries, so this handler
// is registered first and runs last. Nothing refers to the pointer, so the attribute is needed to
// keep it in the object file.
__attribute__((section(".preinit_array"),
               used)) void (*const sRegisterLateRelease)() = registerLateRelease;

}  // namespace

TEST(FuncGuard, AThreadEndingAfterTheMonitorIsGoneDoesNotTouchIt) {
  // The first round destroys, after the monitor is gone, a record that was made before. The second
  // also creates the record that late.
  for (const bool firstGuardLate : {false, true}) {
    const JogTest::ChildResult result = JogTest::runInChild([firstGuardLate] {
      sLateThread = new LateThread;
      sLateThread->firstGuardLate = firstGuardLate;
      // The thread uses this local by reference. That is sound because exit() does not unwind the
      // stack, so the promise is still there even if set_value has not quite returned.
      std::promise<void> started;
      sLateThread->thread = std::thread([&started] {
        int h;
        if (!sLateThread->firstGuardLate) {
          // Left open on purpose of the scenario: the record still has depth 1 when it is
          // destroyed.
          JogGuard::registerFuncGuard(kModule, "T", "late", "late", 0, &h);
        }
        started.set_value();
        std::unique_lock<std::mutex> lk(sLateThread->m);
        sLateThread->cv.wait(lk, [] { return sLateThread->release; });
        if (sLateThread->firstGuardLate) {
          JogGuard::registerFuncGuard(kModule, "T", "late", "late", 0, &h);
          JogGuard::unregisterFuncGuard(h);
        }
      });
      started.get_future().wait();
      exit(0);  // runs the static destructors, unlike the child's normal end
    });
    EXPECT_TRUE(result.exited) << firstGuardLate << result.stderrText;
    EXPECT_EQ(result.exitCode, 0) << firstGuardLate << result.stderrText;
    // In a sanitizer build, touching the destroyed monitor is reported on stderr, so the text is
    // searched as well as the exit code.
    EXPECT_EQ(result.stderrText.find("Sanitizer"), std::string::npos) << result.stderrText;
  }
}
