// The guard counter spread over per-thread cells: what many threads count together must add up
// exactly, and the patrol must neither sleep while something is guarded nor sleep through the
// registration that ends its idle wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "JogGuardMonitor.h"
#include "JogGuardTestPeer.h"
#include "JogTestSupport.h"
#include "jog/JogGuard.h"

using namespace Optik::Utils::Jog;
using Peer = JogGuardTestPeer;
using std::chrono::milliseconds;

namespace {

constexpr unsigned kModule = 0x187001;  // "CamDevice"
constexpr int kChurnThreads = 8;

JogGuardMonitor& monitor() { return JogGuardMonitor::sSingleton; }

// A fast patrol that never forces a stop.
class Patrol {
 public:
  Patrol()
      : mReset("vendor.debug.camera.jog.guardreset", "6"),
        mInterval("vendor.debug.camera.jog.intms", "5") {
    JogGuard::onInit();
  }
  ~Patrol() { JogGuard::onUninit(); }

 private:
  JogTest::ScopedProperty mReset, mInterval;
};

size_t warningsFor(const JogTest::LogCapture& log, const std::string& description) {
  return log.count(" " + description + " executed ");
}

// Function guards nest on each thread; request guards start on one thread and end on another.
void churn(std::atomic<bool>& stop, int index) {
  const unsigned serial = 5000 + static_cast<unsigned>(index);
  while (!stop.load(std::memory_order_relaxed)) {
    int outer = 0, inner = 0;
    JogGuard::registerFuncGuard(kModule, "Test", "churn", "churn outer", 0, &outer);
    JogGuard::registerFuncGuard(kModule, "Test", "churn", "churn inner", 0, &inner);
    std::thread([serial] { JogGuard::registerReqGuard(kModule, AppRequest, serial, 0); }).join();
    JogGuard::unregisterReqGuard(kModule, AppRequest, serial);
    JogGuard::unregisterFuncGuard(inner);
    JogGuard::unregisterFuncGuard(outer);
  }
}

}  // namespace

TEST(GuardScaling, CountsOfManyThreadsAddUpAndKeepThePatrolAwake) {
  ASSERT_EQ(Peer::guardCount(), 0) << "the test needs a monitor with nothing watched";
  JogTest::LogCapture log;
  Patrol patrol;
  while (!Peer::reqGuardEnabled().load()) std::this_thread::sleep_for(milliseconds(1));

  std::atomic<bool> stop{false};
  std::atomic<bool> releaseHeld{false};
  std::thread held([&] {
    int handle = 0;
    JogGuard::registerFuncGuard(kModule, "Test", "held", "held call", 1, &handle);
    while (!releaseHeld.load()) std::this_thread::sleep_for(milliseconds(1));
    JogGuard::unregisterFuncGuard(handle);
  });
  std::vector<std::thread> churners;
  for (int i = 0; i < kChurnThreads; ++i) churners.emplace_back(churn, std::ref(stop), i);
  std::this_thread::sleep_for(milliseconds(300));
  stop = true;
  for (std::thread& t : churners) t.join();

  // Only the held guard is left, and the patrol, its count not 0, keeps reporting it: every
  // pass completed from now on reports it once. (The first of them may have reported it before
  // the count below is read.)
  EXPECT_EQ(Peer::guardCount(), 1);
  const uint32_t passesBefore = Peer::patrolPasses();
  const size_t before = warningsFor(log, "held call");
  constexpr uint32_t kPasses = 6;
  // Generous: the patrol runs at nice 10 and may share its core with busier threads.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Peer::patrolPasses() - passesBefore < kPasses &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_GE(Peer::patrolPasses() - passesBefore, kPasses) << "the patrol fell asleep";
  EXPECT_GE(warningsFor(log, "held call"), before + kPasses - 1);

  releaseHeld = true;
  held.join();
  EXPECT_EQ(Peer::guardCount(), 0);
}

TEST(GuardScaling, ARegistrationRacingTheIdleWaitWakesThePatrol) {
  ASSERT_EQ(Peer::guardCount(), 0) << "the test needs a monitor with nothing watched";
  JogTest::LogCapture log;
  Patrol patrol;
  // Each round registers at another moment of the patrol's 5 ms cycle, some of them while it
  // decides to sleep without a time limit; each must be reported, so none was slept through.
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 24)));
    const std::string description = "round " + std::to_string(round);
    std::thread([&] {
      int handle = 0;
      JogGuard::registerFuncGuard(kModule, "Test", "round", description.c_str(), 1, &handle);
      const auto until = std::chrono::steady_clock::now() + milliseconds(2000);
      while (warningsFor(log, description) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      JogGuard::unregisterFuncGuard(handle);
    }).join();
    ASSERT_GE(warningsFor(log, description), 1u) << "the patrol slept through " << description;
  }
}

namespace {

// The request queue of the monitor with nothing watched, request guards accepted.
class RequestShards : public ::testing::Test {
 protected:
  void SetUp() override {
    Peer::reqGuardEnabled().store(true);
    ASSERT_TRUE(Peer::requests().activeRecords.empty());
  }
  void TearDown() override {
    JogGuardMonitor::RequestQueue& q = Peer::requests();
    for (size_t i = 0; i < JogGuardMonitor::kRequestPoolSize; ++i) {
      const JogGuardMonitor::RequestRecord* r = q.activeRecords.back();
      if (r == nullptr) break;
      JogGuard::unregisterReqGuard(r->moduleId, r->type, r->serial);
    }
    EXPECT_TRUE(q.activeRecords.empty());
    EXPECT_EQ(q.freeRecords.size(), JogGuardMonitor::kRequestPoolSize);
  }
  static std::vector<unsigned> watchedSerials() {
    std::vector<unsigned> out;
    for (JogGuardMonitor::RequestRecord* r : Peer::requests().activeRecords) {
      out.push_back(r->serial);
    }
    return out;
  }
};

}  // namespace

TEST_F(RequestShards, OldestFirstAcrossShards) {
  // Serials 17, 1 and 32 are watched in shards 1, 1 and 0: the queue's order is that of
  // registration, whatever the shard.
  for (unsigned serial : {17u, 1u, 32u}) JogGuard::registerReqGuard(kModule, AppRequest, serial, 0);
  EXPECT_EQ(watchedSerials(), (std::vector<unsigned>{17, 1, 32}));
  JogGuardMonitor::RequestQueue::Oldest oldest;
  ASSERT_TRUE(Peer::requests().oldest(&oldest));
  EXPECT_EQ(oldest.fields.serial, 17u);
  // Dropped by the patrol, then ended by its owner: counted out once.
  const int32_t before = Peer::guardCount();
  ASSERT_TRUE(Peer::requests().drop(oldest));
  EXPECT_FALSE(Peer::requests().drop(oldest));
  monitor().removeGuard();
  JogGuard::unregisterReqGuard(kModule, AppRequest, 17);
  EXPECT_EQ(Peer::guardCount(), before - 1);
  EXPECT_EQ(watchedSerials(), (std::vector<unsigned>{1, 32}));
}

TEST_F(RequestShards, ThePoolServesSerialsOfOneShard) {
  // Serials 0, 16, 32, ... all fall into shard 0; every one of the 64 records still serves.
  for (unsigned k = 0; k <= JogGuardMonitor::kRequestPoolSize; ++k) {
    JogGuard::registerReqGuard(kModule, AppRequest, 16 * k, 0);
  }
  const std::vector<unsigned> watched = watchedSerials();
  ASSERT_EQ(watched.size(), JogGuardMonitor::kRequestPoolSize);
  EXPECT_EQ(watched.back(), 16 * (JogGuardMonitor::kRequestPoolSize - 1));
  EXPECT_TRUE(Peer::requests().freeRecords.empty());
}

TEST_F(RequestShards, ThreadsOnSharedAndOwnShardsWhileThePatrolReads) {
  const int32_t before = Peer::guardCount();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    JogGuardMonitor::RequestQueue::Oldest oldest;
    while (!stop.load()) {
      if (Peer::requests().oldest(&oldest) && Peer::requests().drop(oldest)) {
        monitor().removeGuard();  // as the patrol does after a stop warning
      }
      (void)Peer::requests().activeRecords.size();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kChurnThreads; ++t) {
    threads.emplace_back([t] {
      // Half the threads share shard 3 (and steal when it runs dry), half have their own.
      const unsigned base = t % 2 == 0 ? 3u + 16u * static_cast<unsigned>(t) : 100u + t;
      for (int i = 0; i < 5000; ++i) {
        for (unsigned k = 0; k < 6; ++k) {
          JogGuard::registerReqGuard(kModule, AppRequest, base + 256 * k, 0);
        }
        JogGuard::modifyReqGuard(kModule, AppRequest, base, 10);
        for (unsigned k = 6; k-- > 0;) {
          JogGuard::unregisterReqGuard(kModule, AppRequest, base + 256 * k);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_TRUE(Peer::requests().activeRecords.empty());
  EXPECT_EQ(Peer::guardCount(), before);
}
