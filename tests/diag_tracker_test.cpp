// The active-request tracker: which modules hold which request, the AppRequest take-over and
// its conflict line, sub-requests opened by live parents, and events that change nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "diag_fixture.h"

namespace DiagTest {
namespace {

using Lines = std::vector<std::string>;

// Builds the dump line expected for an AppRequest. The serial appears twice because an AppRequest
// is its own root, and the modules must be given in position order, not in the order they entered.
// "T ms" is fixed text, so a comparison does not depend on how long a module has held the request.
// Serial 7 with two modules gives "R AppRequest:7(AppRequest:7) in ", then both modules, each
// followed by " T ms", with a comma between them.
std::string appLine(unsigned int serial, const std::vector<unsigned int>& modules) {
  std::string line =
      "R AppRequest:" + std::to_string(serial) + "(AppRequest:" + std::to_string(serial) + ") in ";
  for (size_t i = 0; i < modules.size(); ++i) {
    if (i > 0) line += ", ";
    line += mod(modules[i]) + " T ms";
  }
  return line;
}

// Same layout for a sub-request, but the brackets name the root AppRequest and not the direct
// parent. S_P2Request 300, announced by PipelineFrame 12 under AppRequest 7, is expected as
// "S_P2Request:300(AppRequest:7)".
std::string subLine(const char* type, unsigned int serial, unsigned int appSerial,
                    const std::vector<unsigned int>& modules) {
  std::string line = std::string("R ") + type + ":" + std::to_string(serial) +
                     "(AppRequest:" + std::to_string(appSerial) + ") in ";
  for (size_t i = 0; i < modules.size(); ++i) {
    if (i > 0) line += ", ";
    line += mod(modules[i]) + " T ms";
  }
  return line;
}

using Tracker = DiagFixture;

// Compiles only while the tracker can be built at compile time, which is what places the
// singleton, zeroed, in static storage with no constructor to run before its first use.
[[maybe_unused]] constexpr JogRTDiagImpl kBuiltAtCompileTime;

// Serials 64 apart share a slot, so 0 and 64 both land in slot 0 of an emptied table. Serial 0
// must be recorded although a zeroed slot already looks like it, and 64 must not report a conflict
// with a request 0 that nobody entered.
TEST_F(Tracker, FreshTrackerRecordsSerialZeroAndSixtyFourWithoutConflict) {
  for (unsigned int serial : {0u, 64u}) {
    JogRuntimeDiag::onInit();
    mSink.clear();
    JogRuntimeDiag::onLogEnter(kNode, AppRequest, serial);
    EXPECT_EQ(Lines{appLine(serial, {kNode})}, dumpLines()) << serial;
    EXPECT_TRUE(mSink.details().empty()) << serial;
  }
}

// Each case leaves request 5 in some state, then lets request 69 (5 + 64) take its slot. The
// conflict line must give the number of modules still inside and name one of them: the deeper one
// whatever the order of entry, the first one when both are equally deep, and the remaining one
// when the first has left.
TEST_F(Tracker, TakeOverReportsTheConflictAndBlamesTheDeeperModule) {
  struct Case {
    const char* what;
    std::vector<unsigned int> enter;  // modules entering AppRequest 5, in order
    std::vector<unsigned int> exit;   // then leaving it
    int count;
    // The module name expected in brackets. It is "?" where 0x1234, which has no known name, is
    // the only holder; once k3A holds the request too, k3A is named instead.
    const char* blamed;
  };
  // Case stores bare character pointers, so these strings are named objects that outlive the whole
  // loop; pointers taken from temporaries would dangle.
  const std::string util = moduleNameOrUnknown(kUtil);
  const std::string threeA = moduleNameOrUnknown(k3A);
  const std::string algo = moduleNameOrUnknown(kAlgo);
  const std::string driver = moduleNameOrUnknown(kDriver);
  for (const Case& c : {
           Case{"deeper second", {k3A, kUtil}, {}, 2, util.c_str()},
           Case{"deeper first", {kUtil, k3A}, {}, 2, util.c_str()},
           Case{"equal groups", {kAlgo, kAlgo2}, {}, 2, algo.c_str()},
           Case{"first without group bits, second free", {0x1234}, {}, 1, "?"},
           Case{"first without group bits", {0x1234, k3A}, {}, 2, threeA.c_str()},
           Case{"first left", {kNode, kDriver}, {kNode}, 1, driver.c_str()},
       }) {
    // Starts every case from empty tables, since the previous one left request 69 in slot 5.
    JogRuntimeDiag::onInit();
    for (unsigned int m : c.enter) JogRuntimeDiag::onLogEnter(m, AppRequest, 5);
    for (unsigned int m : c.exit) JogRuntimeDiag::onLogExit(m, AppRequest, 5);
    // Only what the take-over itself prints is to be counted below.
    mSink.clear();
    JogRuntimeDiag::onLogEnter(kNode, AppRequest, 69);

    const std::vector<Details> details = mSink.details();
    // An ASSERT, because the lines below read details[0] and must not run on an empty list.
    ASSERT_EQ(1u, details.size()) << c.what;
    const std::string expected =
        "Tracking of AppRequest:5 conflict-missed. Not exit yet: " + std::to_string(c.count) + "(" +
        c.blamed + ")";
    EXPECT_EQ(expected, details[0].text) << c.what;
    // The length handed to the sink counts the characters of the text without a terminating zero.
    EXPECT_EQ(expected.size(), details[0].length) << c.what;
    EXPECT_EQ(JOG_MODULE_ID, details[0].moduleId);
    EXPECT_EQ("JogDiag", details[0].tag);
    EXPECT_EQ(DETAILS_WARNING, details[0].type);
    // Slot 5 now holds only request 69 with its one module.
    EXPECT_EQ(Lines{appLine(69, {kNode})}, dumpLines()) << c.what;
  }
}

// Crosses mode and level for the same take-over of slot 5. In these cases mode bit 1 sends the
// line to the log, bits 2 and 8 send it to the sink, and bit 16 adds no output: 3 gives one line
// in each, 17 (16 + 1) only the log, 24 (16 + 8) only the sink, 16 alone nothing. Level 2 is
// enough for the line, while level 1 silences it even in mode 3.
TEST_F(Tracker, ConflictLineFollowsTheModeAndNeedsWarningLevel) {
  struct Case {
    uint32_t mode;
    int level;
    size_t logLines;
    size_t sinkLines;
  };
  for (const Case& c :
       {Case{1, 3, 1, 0}, Case{2, 3, 0, 1}, Case{8, 2, 0, 1}, Case{3, 2, 1, 1}, Case{17, 6, 1, 0},
        Case{24, 3, 0, 1}, Case{16, 6, 0, 0}, Case{3, 1, 0, 0}}) {
    JogRuntimeDiag::onInit();
    JogRuntimeDiag::onLogEnter(kNode, AppRequest, 5);
    setMode(c.mode);
    setLevel(c.level);
    mSink.clear();
    // The capture starts after the setup, so it holds only what the take-over logs.
    JogTest::LogCapture log;
    JogRuntimeDiag::onLogEnter(kDriver, AppRequest, 69);
    EXPECT_EQ(c.sinkLines, mSink.details().size()) << c.mode << "/" << c.level;
    const std::vector<JogTest::LogEntry> entries = log.entries();
    ASSERT_EQ(c.logLines, entries.size()) << c.mode << "/" << c.level;
    if (c.logLines == 1) {
      EXPECT_EQ(5, entries[0].priority);
      EXPECT_EQ("JogDiag", entries[0].tag);
      EXPECT_EQ("Tracking of AppRequest:5 conflict-missed. Not exit yet: 1(" +
                    std::string(moduleNameOrUnknown(kNode)) + ")",
                entries[0].text);
    }
    // The take-over happens whatever is printed.
    EXPECT_EQ(Lines{appLine(69, {kDriver})}, dumpLines());
  }
}

// A slot whose last module has left is free: request 69 moves into slot 5 without a conflict line,
// as there is no holder left to report.
TEST_F(Tracker, NoConflictWhenThePreviousRequestWasLeftByAll) {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 5);
  JogRuntimeDiag::onLogExit(kNode, AppRequest, 5);
  JogRuntimeDiag::onLogEnter(kDriver, AppRequest, 69);
  EXPECT_TRUE(mSink.details().empty());
  EXPECT_EQ(Lines{appLine(69, {kDriver})}, dumpLines());
}

// An AppRequest slot has two positions and a PipelineFrame slot four. Modules beyond that are
// dropped without disturbing those already recorded.
TEST_F(Tracker, PositionsHoldEachModuleOnceUpToTheSlotWidth) {
  // Twice the same module counts once: one exit frees it.
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  EXPECT_EQ(Lines{appLine(7, {kNode})}, dumpLines());
  // A third module of an AppRequest is not recorded.
  JogRuntimeDiag::onLogEnter(k3A, AppRequest, 7);
  JogRuntimeDiag::onLogEnter(kDriver, AppRequest, 7);
  EXPECT_EQ(Lines{appLine(7, {kNode, k3A})}, dumpLines());
  // The next module takes the lowest free position, before an older one.
  JogRuntimeDiag::onLogExit(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogEnter(kDriver, AppRequest, 7);
  EXPECT_EQ(Lines{appLine(7, {kDriver, k3A})}, dumpLines());

  // A fifth module of a PipelineFrame is not recorded.
  const unsigned int frame = 12;
  // The frame needs this announcement before anyone can enter it. It counts because request 7 is
  // still held, by kDriver and k3A.
  JogRuntimeDiag::onLogSubreqs(kDriver, AppRequest, 7, PipelineFrame, &frame, 1);
  // Five modules for four positions: kAlgo3 comes last and is the one missing from the expected
  // line.
  for (unsigned int m : {kNode, k3A, kAlgo, kAlgo2, kAlgo3}) {
    JogRuntimeDiag::onLogEnter(m, PipelineFrame, frame);
  }
  EXPECT_EQ((Lines{appLine(7, {kDriver, k3A}),
                   subLine("PipelineFrame", 12, 7, {kNode, k3A, kAlgo, kAlgo2})}),
            dumpLines());
}

// Leaving and entering again must restart the held time of that module alone.
TEST_F(Tracker, ReEnteringGivesANewEnterTime) {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogEnter(kDriver, AppRequest, 7);
  const timespec base = monotonicNow();
  // Makes both holds look 50000 ms old against one common base, so the test need not sleep.
  heldFor(AppRequest, 7, kNode, 50000, base);
  heldFor(AppRequest, 7, kDriver, 50000, base);
  JogRuntimeDiag::onLogExit(kNode, AppRequest, 7);
  // kNode freed the first position and takes it again as the lowest free one, which is why
  // times[0] below is still its own.
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);

  LinePrinter printer;
  diag().debugDump(printer);
  ASSERT_EQ(2u, printer.lines.size());
  const std::vector<int> times = timesOf(printer.lines[1]);
  ASSERT_EQ(2u, times.size());
  // The limit lies well below 50000 to tell a fresh time from a stale one, yet leaves a slow
  // machine 40 seconds between the new enter and the dump.
  EXPECT_LT(times[0], 40000) << printer.lines[1];  // kNode, re-entered
  EXPECT_GE(times[1], 50000) << printer.lines[1];  // kDriver, still the old time
}

// Walks one chain, AppRequest 7 to PipelineFrame 12 to S_P2Request 300, where each link must be
// announced by a parent that is held at that moment.
TEST_F(Tracker, SubRequestIsTrackedOnlyAfterALiveParentAnnouncedIt) {
  const unsigned int frame = 12;
  // Not announced: dropped.
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, frame);
  EXPECT_EQ(Lines{appLine(7, {kNode})}, dumpLines());

  // Announced by the held AppRequest: recorded.
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, &frame, 1);
  JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, frame);
  EXPECT_EQ((Lines{appLine(7, {kNode}), subLine("PipelineFrame", 12, 7, {kDriver})}), dumpLines());

  // The frame announces its own sub-request, which is tracked under the same root.
  const unsigned int p2 = 300;
  JogRuntimeDiag::onLogSubreqs(kDriver, PipelineFrame, frame, S_P2Request, &p2, 1);
  JogRuntimeDiag::onLogEnter(kAlgo, S_P2Request, p2);
  EXPECT_EQ((Lines{appLine(7, {kNode}), subLine("PipelineFrame", 12, 7, {kDriver}),
                   subLine("S_P2Request", 300, 7, {kAlgo})}),
            dumpLines());

  // Announcing the same serial again wipes its modules.
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, &frame, 1);
  // The wiped frame has no holder and so disappears from the dump. The wipe does not cascade:
  // S_P2Request 300, announced by that frame, keeps its module and stays listed under root 7.
  EXPECT_EQ((Lines{appLine(7, {kNode}), subLine("S_P2Request", 300, 7, {kAlgo})}), dumpLines());
}

// Three ways for an announcement by PipelineFrame 12 to come too late or too early: the frame has
// no holder, its root has no holder, or the root's slot now belongs to another serial. In each of
// them C_P2Request 20 must stay unrecorded.
TEST_F(Tracker, SubRequestsOfADeadParentOrRootAreNotRecorded) {
  const unsigned int frame = 12;
  const unsigned int p2 = 20;
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture anything; this is why each
    // declares its own copy of the frame serial.
    void (*prepare)();
  };
  for (const Case& c : {
           Case{"parent not held",
                [] {
                  // AppRequest 7 held by kNode; PipelineFrame 12 announced but held by nobody.
                  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
                  const unsigned int f = 12;
                  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, &f, 1);
                }},
           Case{"root emptied of modules",
                [] {
                  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
                  const unsigned int f = 12;
                  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, &f, 1);
                  JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, f);
                  JogRuntimeDiag::onLogExit(kNode, AppRequest, 7);
                }},
           Case{"root slot taken by another serial",
                [] {
                  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
                  const unsigned int f = 12;
                  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, &f, 1);
                  JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, f);
                  // 71 is 7 + 64, so it takes slot 7 and root 7 is gone although frame 12 still
                  // has its module.
                  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 71);
                }},
       }) {
    JogRuntimeDiag::onInit();
    c.prepare();
    JogRuntimeDiag::onLogSubreqs(kDriver, PipelineFrame, frame, C_P2Request, &p2, 1);
    JogRuntimeDiag::onLogEnter(kAlgo, C_P2Request, p2);
    // Neither the announcement nor the enter leaves a trace, not even once the root is live.
    JogRuntimeDiag::onLogEnter(kAlgo2, AppRequest, 7);
    // Brings root and frame back to life where possible. A C_P2Request slot that had been filled
    // but hidden by its dead root would show up in the dump now.
    JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, frame);
    // Looks only for the dropped type, because the other lines differ from case to case.
    for (const std::string& line : dumpLines()) {
      EXPECT_EQ(std::string::npos, line.find("C_P2Request")) << c.what << ": " << line;
    }
  }
}

// A zeroed sub-request slot reads as serial 0 under AppRequest 0. Frame 0 is therefore recorded
// without an announcement while AppRequest 0 is held, whereas 64 does not match the serial in the
// slot and is dropped.
TEST_F(Tracker, FreshSubRequestSlotZeroBelongsToAppRequestZero) {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 0);
  JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, 0);
  JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, 64);  // same slot, never announced
  EXPECT_EQ((Lines{appLine(0, {kNode}), subLine("PipelineFrame", 0, 0, {kDriver})}), dumpLines());
}

// Runs the same setup twice, ending once with a discard of frames 3 and 4 and once with two single
// exits, and expects equal dumps. Frame 5 is left out of the list and must keep both modules.
TEST_F(Tracker, DiscardIsAnExitOfEveryListedRequest) {
  const unsigned int frames[] = {3, 4, 5};
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, frames, 3);
  for (unsigned int f : frames) {
    JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, f);
    JogRuntimeDiag::onLogEnter(kAlgo, PipelineFrame, f);
  }
  const unsigned int discarded[] = {3, 4};
  JogRuntimeDiag::onLogDiscard(kDriver, PipelineFrame, discarded, 2);
  const Lines afterDiscard = dumpLines();

  JogRuntimeDiag::onInit();
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, frames, 3);
  for (unsigned int f : frames) {
    JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, f);
    JogRuntimeDiag::onLogEnter(kAlgo, PipelineFrame, f);
  }
  JogRuntimeDiag::onLogExit(kDriver, PipelineFrame, 3);
  JogRuntimeDiag::onLogExit(kDriver, PipelineFrame, 4);
  EXPECT_EQ(dumpLines(), afterDiscard);
  // Also pins the content itself, since two dumps that are equal but both wrong would satisfy the
  // comparison above.
  EXPECT_EQ((Lines{appLine(7, {kNode}), subLine("PipelineFrame", 3, 7, {kAlgo}),
                   subLine("PipelineFrame", 4, 7, {kAlgo}),
                   subLine("PipelineFrame", 5, 7, {kDriver, kAlgo})}),
            afterDiscard);
}

// An exit counts only if type, serial and module all match a recorded holder; each call below
// breaks one of these.
TEST_F(Tracker, ExitsThatMatchNothingChangeNothing) {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogEnter(kDriver, AppRequest, 7);
  const Lines before = dumpLines();
  JogRuntimeDiag::onLogExit(kAlgo, AppRequest, 7);   // module not holding it
  JogRuntimeDiag::onLogExit(kNode, AppRequest, 71);  // serial of the same slot, not there
  JogRuntimeDiag::onLogExit(0, AppRequest, 7);       // module 0 is never recorded
  JogRuntimeDiag::onLogExit(kNode, IspRequest, 7);
  EXPECT_EQ(before, dumpLines());
  // Module 0 did not lower the count: the two holders still keep the slot live.
  JogRuntimeDiag::onLogExit(kNode, AppRequest, 7);
  EXPECT_EQ(Lines{appLine(7, {kDriver})}, dumpLines());
  // kNode has just left, so a position is free. Module 0 is thus turned away for being 0 and not
  // for lack of room.
  JogRuntimeDiag::onLogEnter(0, AppRequest, 7);
  EXPECT_EQ(Lines{appLine(7, {kDriver})}, dumpLines());
}

// Uses serials 7 and 12, which are live in the tables, so that a type wrongly mapped to a tracked
// table would alter the dump. The last type lies far outside the named values and must not index a
// table either.
TEST_F(Tracker, UntrackedRequestTypesChangeNothing) {
  const unsigned int frame = 12;
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, &frame, 1);
  JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, frame);
  const Lines before = dumpLines();
  for (RequestTypeId type : {INVALID, IspRequest, DepthMapRequest, QBufInfo, QParams, END,
                             static_cast<RequestTypeId>(0xFFFFFFFFu)}) {
    JogRuntimeDiag::onLogEnter(kAlgo, type, 7);
    JogRuntimeDiag::onLogEnter(kAlgo, type, 12);
    JogRuntimeDiag::onLogExit(kNode, type, 7);
    JogRuntimeDiag::onLogExit(kDriver, type, 12);
    JogRuntimeDiag::onLogDiscard(kNode, type, &frame, 1);
    // Neither an untracked parent nor an untracked sub-type opens (or wipes) a slot.
    JogRuntimeDiag::onLogSubreqs(kNode, type, 7, PipelineFrame, &frame, 1);
    JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, type, &frame, 1);
    // An AppRequest is never a sub-request.
    const unsigned int app = 8;
    JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, AppRequest, &app, 1);
  }
  EXPECT_EQ(before, dumpLines());
  EXPECT_TRUE(mSink.details().empty());
}

// Taken as a signed int, 0x80000005 modulo 64 would be -59, an index before the table. Unsigned,
// it is 5; likewise 0x80000003 gives 3 and 0xFFFFFFFF gives 63.
TEST_F(Tracker, SerialsFromTwoToTheThirtyOneLandInsideTheTables) {
  const unsigned int root = 0x80000005u;
  const unsigned int subs[] = {0x80000003u, 0xFFFFFFFFu};
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, root);
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 0xFFFFFFFFu);
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, root, StreamingFeatureRequest, subs, 2);
  for (unsigned int s : subs) JogRuntimeDiag::onLogEnter(kDriver, StreamingFeatureRequest, s);
  EXPECT_EQ((Lines{appLine(root, {kNode}), appLine(0xFFFFFFFFu, {kNode}),
                   subLine("StreamingFeatureRequest", 0x80000003u, root, {kDriver}),
                   subLine("StreamingFeatureRequest", 0xFFFFFFFFu, root, {kDriver})}),
            dumpLines());
  // Unsigned modulo: 0x80000005 and 5 share slot 5, so 5 takes it over.
  JogRuntimeDiag::onLogEnter(k3A, AppRequest, 5);
  ASSERT_EQ(1u, mSink.details().size());
  // 2147483653 is 0x80000005 in decimal: the line prints the full unsigned serial, not the slot
  // number. The trailing space makes sure the number ends there.
  EXPECT_NE(std::string::npos, mSink.details()[0].text.find("AppRequest:2147483653 "));
  JogRuntimeDiag::onLogExit(kNode, AppRequest, 0xFFFFFFFFu);
  // The two StreamingFeatureRequests were never left by kDriver, yet they are not listed: their
  // root 0x80000005 lost its slot to request 5.
  EXPECT_EQ(Lines{appLine(5, {k3A})}, dumpLines());
}

// sDiag is the on/off switch: null while tracking is off, otherwise a pointer that stays the same
// over repeated onInit calls. Switching off does not touch the tables, so the dump still shows
// request 7; it is the next onInit that empties them.
TEST_F(Tracker, InitEmptiesAndSwitchesOnUninitSwitchesOffAndKeepsTheTables) {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  ASSERT_NE(nullptr, JogRuntimeDiag::sDiag.load());
  JogRuntimeDiag::onUninit();
  EXPECT_EQ(nullptr, JogRuntimeDiag::sDiag.load());
  JogRuntimeDiag::onUninit();  // a second call is harmless
  EXPECT_EQ(Lines{appLine(7, {kNode})}, dumpLines());

  // Off: the facade's log dump prints nothing; the implementation still can.
  JogRuntimeDiag::dumpToLog(nullptr);
  EXPECT_TRUE(mSink.details().empty());
  diag().dumpToLog(nullptr);
  EXPECT_EQ(1u, mSink.details().size());

  JogRuntimeDiag::onInit();
  EXPECT_NE(nullptr, JogRuntimeDiag::sDiag.load());
  JogRuntimeDiag* marker = JogRuntimeDiag::sDiag.load();
  JogRuntimeDiag::onInit();  // already on: the same marker, tables emptied again
  EXPECT_EQ(marker, JogRuntimeDiag::sDiag.load());
  EXPECT_TRUE(dumpLines().empty());
}

}  // namespace
}  // namespace DiagTest
