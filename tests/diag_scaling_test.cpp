// The tracker's striped locks: an announcement needs the stripe of its root AppRequest, known
// only once the parent's stripe is held. Here the root's stripe is below every other stripe the
// announcement takes, so it must let go and take them again in order, while other threads take
// the root's slot over and dump.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag_fixture.h"

namespace DiagTest {
namespace {

// Stripes: the root 1, the parent frame 70 (slot 6), the announced S_P2Request 3: the root's
// is the lowest.
constexpr unsigned int kRoot = 1;
constexpr unsigned int kRootRival = 65;  // same AppRequest slot as kRoot
constexpr unsigned int kFrame = 70;
constexpr unsigned int kP2 = 3;
constexpr int kRounds = 20000;

void openTree() {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, kRoot);
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, kRoot, PipelineFrame, &kFrame, 1);
  JogRuntimeDiag::onLogEnter(kAlgo, PipelineFrame, kFrame);
}

using StripedTracker = DiagFixture;

TEST_F(StripedTracker, AnnouncementWhoseRootHasTheLowestStripe) {
  openTree();
  JogRuntimeDiag::onLogSubreqs(kAlgo, PipelineFrame, kFrame, S_P2Request, &kP2, 1);
  JogRuntimeDiag::onLogEnter(kDriver, S_P2Request, kP2);
  EXPECT_EQ(dumpLines(), (std::vector<std::string>{
                             "R AppRequest:1(AppRequest:1) in M[P1Node:401000] T ms",
                             "R PipelineFrame:70(AppRequest:1) in M[AlgoAe:8001001] T ms",
                             "R S_P2Request:3(AppRequest:1) in M[DrvSensor:20001001] T ms",
                         }));

  // Once the root's slot belongs to another AppRequest, the frame can announce nothing.
  JogRuntimeDiag::onLogEnter(kDriver, AppRequest, kRootRival);
  const unsigned int next = 4;
  JogRuntimeDiag::onLogSubreqs(kAlgo, PipelineFrame, kFrame, S_P2Request, &next, 1);
  JogRuntimeDiag::onLogEnter(kDriver, S_P2Request, next);
  for (const std::string& line : dumpLines()) {
    EXPECT_EQ(line.find("S_P2Request:4"), std::string::npos) << line;
  }
}

TEST_F(StripedTracker, AnnouncementsRaceTakeOversOfTheirRoot) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the tree's owner opens and closes it
    for (int i = 0; i < kRounds; ++i) {
      openTree();
      JogRuntimeDiag::onLogExit(kAlgo, PipelineFrame, kFrame);
      JogRuntimeDiag::onLogExit(kNode, AppRequest, kRoot);
    }
  });
  threads.emplace_back([&] {  // a rival request takes the root's slot
    for (int i = 0; i < kRounds; ++i) {
      JogRuntimeDiag::onLogEnter(kDriver, AppRequest, kRootRival);
      JogRuntimeDiag::onLogExit(kDriver, AppRequest, kRootRival);
    }
  });
  threads.emplace_back([&] {  // the frame announces and its sub-request is held
    while (!stop.load()) {
      JogRuntimeDiag::onLogSubreqs(kAlgo, PipelineFrame, kFrame, S_P2Request, &kP2, 1);
      JogRuntimeDiag::onLogEnter(k3A, S_P2Request, kP2);
      JogRuntimeDiag::onLogExit(k3A, S_P2Request, kP2);
    }
  });
  threads.emplace_back([&] {
    LinePrinter printer;
    while (!stop.load()) {
      JogRTDiagImpl::sSingleton.debugDump(printer);
      JogRTDiagImpl::sSingleton.timeoutPickSuspect(kRoot, 0);
      printer.lines.clear();
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  // Every module left: nothing is live, and the tracker still works (no stripe left held).
  EXPECT_TRUE(dumpLines().empty());
  openTree();
  EXPECT_EQ(dumpLines().size(), 2u);
}

}  // namespace
}  // namespace DiagTest
