// The reading side of the tracker: the live-entry rule and the order of every dump, the line
// forms, the four outputs (printer, log, sink, descriptor) and the suspect search.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "diag_fixture.h"

namespace DiagTest {
namespace {

using Lines = std::vector<std::string>;

struct Holder {
  RequestTypeId type;
  unsigned int serial;
  unsigned int moduleId;
  int heldMs;
};

// What one call of dumpToFile wrote to a pipe.
std::string dumpToPipe(const char* prefix) {
  int fds[2];
  EXPECT_EQ(0, pipe(fds));
  JogRTDiagImpl::sSingleton.dumpToFile(fds[1], prefix);
  close(fds[1]);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof(chunk))) > 0) out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

Lines logTexts(const JogTest::LogCapture& log) {
  Lines out;
  for (const JogTest::LogEntry& e : log.entries()) out.push_back(e.text);
  return out;
}

class Dumps : public DiagFixture {
 protected:
  // AppRequest 7 held by kNode and kDriver, its PipelineFrame 12 held by this library's module.
  void holdSevenAndTwelve() {
    JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
    JogRuntimeDiag::onLogEnter(kDriver, AppRequest, 7);
    const unsigned int frame = 12;
    JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, &frame, 1);
    JogRuntimeDiag::onLogEnter(JOG_MODULE_ID, PipelineFrame, frame);
  }

  // Enters every holder (announcing sub-requests from AppRequest serial of the same tree) and
  // sets its time in the request relative to one instant.
  void hold(unsigned int appSerial, const std::vector<Holder>& holders) {
    for (const Holder& h : holders) {
      if (h.type == AppRequest) JogRuntimeDiag::onLogEnter(h.moduleId, h.type, h.serial);
    }
    // Announced by the held root before any module enters them: a later announcement would
    // wipe the modules already there.
    for (const Holder& h : holders) {
      if (h.type != AppRequest) {
        JogRuntimeDiag::onLogSubreqs(0, AppRequest, appSerial, h.type, &h.serial, 1);
      }
    }
    for (const Holder& h : holders) {
      if (h.type != AppRequest) JogRuntimeDiag::onLogEnter(h.moduleId, h.type, h.serial);
    }
    const timespec base = monotonicNow();
    for (const Holder& h : holders) heldFor(h.type, h.serial, h.moduleId, h.heldMs, base);
  }
};

const char* const kHeaderShape = "Dump time: 99-99 99:99:99.999999";

TEST_F(Dumps, EmptyTrackerPrintsOnlyTheDebugHeader) {
  setMode(kModePlatform | kModeFile);
  JogTest::LogCapture log;
  LinePrinter printer;
  diag().debugDump(printer);
  ASSERT_EQ(1u, printer.lines.size());
  EXPECT_TRUE(hasShape(printer.lines[0], kHeaderShape)) << printer.lines[0];

  diag().dumpToLog("JogGuard");
  EXPECT_EQ("", dumpToPipe("x"));
  EXPECT_EQ(0u, diag().timeoutPickSuspect(0, 0));
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(mSink.details().empty());
}

TEST_F(Dumps, SubRequestIsListedOnlyWhileItsRootIsHeld) {
  holdSevenAndTwelve();
  const Lines expected = {
      "R AppRequest:7(AppRequest:7) in " + mod(kNode) + " T ms, " + mod(kDriver) + " T ms",
      "R PipelineFrame:12(AppRequest:7) in M[Jog:40087001] T ms"};
  setMode(kModePlatform | kModeFile);
  {
    JogTest::LogCapture log;
    EXPECT_EQ(expected, dumpLines());
    diag().dumpToLog(nullptr);
    EXPECT_EQ(expected, withoutTimes(logTexts(log)));
    EXPECT_EQ(expected, withoutTimes(mSink.texts()));
    EXPECT_EQ("> " + expected[0] + "\n> " + expected[1] + "\n", withoutTimes(dumpToPipe("> ")));
    mSink.clear();
    EXPECT_EQ(0u, diag().timeoutPickSuspect(7, 1000000));
    EXPECT_EQ(expected, withoutTimes(mSink.texts()));
  }

  // Once the AppRequest left all modules its frame is no longer shown, though still held.
  JogRuntimeDiag::onLogExit(kNode, AppRequest, 7);
  JogRuntimeDiag::onLogExit(kDriver, AppRequest, 7);
  mSink.clear();
  JogTest::LogCapture log;
  EXPECT_TRUE(dumpLines().empty());
  diag().dumpToLog(nullptr);
  EXPECT_EQ("", dumpToPipe("> "));
  EXPECT_EQ(0u, diag().timeoutPickSuspect(7, 0));
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(mSink.details().empty());

  // It comes back when the root is held again by the same serial (its slot was kept).
  JogRuntimeDiag::onLogEnter(kAlgo, AppRequest, 7);
  EXPECT_EQ((Lines{"R AppRequest:7(AppRequest:7) in " + mod(kAlgo) + " T ms", expected[1]}),
            dumpLines());
}

TEST_F(Dumps, SubRequestOfARootThatLostItsSlotIsNotListed) {
  holdSevenAndTwelve();
  JogRuntimeDiag::onLogEnter(kAlgo, AppRequest, 71);  // takes slot 7 over
  EXPECT_EQ(Lines{"R AppRequest:71(AppRequest:71) in " + mod(kAlgo) + " T ms"}, dumpLines());
}

TEST_F(Dumps, EntryLineShowsTheTimeInTheRequest) {
  holdSevenAndTwelve();
  heldFor(PipelineFrame, 12, JOG_MODULE_ID, 35, monotonicNow());
  LinePrinter printer;
  diag().debugDump(printer);
  ASSERT_EQ(3u, printer.lines.size());
  const std::string& line = printer.lines[2];
  const std::string head = "R PipelineFrame:12(AppRequest:7) in M[Jog:40087001] ";
  ASSERT_EQ(0u, line.rfind(head, 0)) << line;
  const std::vector<int> times = timesOf(line);
  ASSERT_EQ(1u, times.size());
  EXPECT_GE(times[0], 35);
  EXPECT_LT(times[0], 35 + 1000) << "the dump took a second";
  EXPECT_EQ(head + std::to_string(times[0]) + " ms", line);
}

TEST_F(Dumps, EntriesComeInRequestTypeOrderThenSlotOrder) {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  const unsigned int frames[] = {66, 40, 63};
  // Announced in a different order from the one in which they come out.
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, PipelineFrame, frames, 3);
  for (RequestTypeId type : {StreamingFeatureRequest, CaptureRequest, S_P2Request, C_P2Request}) {
    const unsigned int serial = 1;
    JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, type, &serial, 1);
    JogRuntimeDiag::onLogEnter(kDriver, type, serial);
  }
  for (unsigned int f : {63u, 40u, 66u}) JogRuntimeDiag::onLogEnter(kDriver, PipelineFrame, f);

  const std::string held = ") in " + mod(kDriver) + " T ms";
  const Lines expected = {"R AppRequest:7(AppRequest:7) in " + mod(kNode) + " T ms",
                          "R PipelineFrame:66(AppRequest:7" + held,
                          "R PipelineFrame:40(AppRequest:7" + held,
                          "R PipelineFrame:63(AppRequest:7" + held,
                          "R C_P2Request:1(AppRequest:7" + held,
                          "R S_P2Request:1(AppRequest:7" + held,
                          "R CaptureRequest:1(AppRequest:7" + held,
                          "R StreamingFeatureRequest:1(AppRequest:7" + held};
  EXPECT_EQ(expected, dumpLines());
  diag().dumpToLog(nullptr);
  EXPECT_EQ(expected, withoutTimes(mSink.texts()));
  std::string file;
  for (const std::string& line : expected) file += line + "\n";
  EXPECT_EQ(file, withoutTimes(dumpToPipe(nullptr)));
}

TEST_F(Dumps, LineFormsForOneToFourModules) {
  JogRuntimeDiag::onLogEnter(kNode, AppRequest, 7);
  const unsigned int capture = 5;
  JogRuntimeDiag::onLogSubreqs(kNode, AppRequest, 7, CaptureRequest, &capture, 1);
  const unsigned int modules[] = {kUnknown, k3A, kAlgo, kDriver};
  std::string held;
  for (int count = 1; count <= 4; ++count) {
    JogRuntimeDiag::onLogEnter(modules[count - 1], CaptureRequest, capture);
    held += (count > 1 ? ", " : "") + mod(modules[count - 1]) + " T ms";
    const std::string line = "R CaptureRequest:5(AppRequest:7) in " + held;
    const Lines lines = dumpLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(line, lines[1]) << count;
    EXPECT_EQ("pre R AppRequest:7(AppRequest:7) in " + mod(kNode) + " T ms\npre " + line + "\n",
              withoutTimes(dumpToPipe("pre ")));
  }
  EXPECT_EQ("M[?:12345678]", mod(kUnknown));
}

TEST_F(Dumps, DumpToFileWithANullPrefixWritesToAFile) {
  holdSevenAndTwelve();
  JogTest::TempDir dir;
  const std::string path = dir.path() + "/dump.txt";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  diag().dumpToFile(fd, nullptr);
  diag().dumpToFile(fd, "");
  close(fd);
  std::string content;
  {
    const int in = open(path.c_str(), O_RDONLY);
    char chunk[4096];
    ssize_t n;
    while ((n = read(in, chunk, sizeof(chunk))) > 0) content.append(chunk, static_cast<size_t>(n));
    close(in);
  }
  const std::string once = "R AppRequest:7(AppRequest:7) in " + mod(kNode) + " T ms, " +
                           mod(kDriver) + " T ms\nR PipelineFrame:12(AppRequest:7) in " +
                           "M[Jog:40087001] T ms\n";
  EXPECT_EQ(once + once, withoutTimes(content));
}

TEST_F(Dumps, DumpToFileCutsOverlongLinesInsideItsBufferAndIgnoresWriteErrors) {
  holdSevenAndTwelve();
  const std::string prefix(600, 'p');
  const std::string out = dumpToPipe(prefix.c_str());
  // Two entries, each one write of what the 512-byte buffer holds, still ending its line.
  ASSERT_EQ(2u * 511u, out.size());
  const std::string cut = prefix.substr(0, 510) + "\n";
  EXPECT_EQ(cut + cut, out);

  // A bad descriptor loses the lines and nothing else.
  diag().dumpToFile(-1, "x");
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[1]);
  diag().dumpToFile(fds[0], "x");  // the read end: every write fails
  close(fds[0]);
  EXPECT_EQ(2u, dumpLines().size());
}

TEST_F(Dumps, DumpToLogTagsLinesAndIgnoresLevelButFollowsTheMode) {
  holdSevenAndTwelve();
  struct Case {
    uint32_t mode;
    bool log;
    bool sink;
  };
  setLevel(DETAILS_ERROR);  // info lines of the dump are not gated by the level
  for (const char* name : {static_cast<const char*>(nullptr), "JogGuard"}) {
    const std::string tag = name ? name : "JogDiag";
    for (const Case& c : {Case{1, true, false}, Case{2, false, true}, Case{8, false, true},
                          Case{3, true, true}, Case{17, true, false}, Case{18, false, true},
                          Case{24, false, true}, Case{16, false, false}}) {
      setMode(c.mode);
      mSink.clear();
      JogTest::LogCapture log;
      diag().dumpToLog(name);
      const std::vector<JogTest::LogEntry> entries = log.entries();
      ASSERT_EQ(c.log ? 2u : 0u, entries.size()) << c.mode;
      for (const JogTest::LogEntry& e : entries) {
        EXPECT_EQ(4, e.priority);
        EXPECT_EQ(tag, e.tag);
      }
      const std::vector<Details> details = mSink.details();
      ASSERT_EQ(c.sink ? 2u : 0u, details.size()) << c.mode;
      for (const Details& d : details) {
        EXPECT_EQ(JOG_MODULE_ID, d.moduleId);
        EXPECT_EQ(tag, d.tag);
        EXPECT_EQ(DETAILS_INFO, d.type);
        EXPECT_EQ(d.text.size(), d.length);
      }
    }
  }
}

TEST_F(Dumps, FacadeDumpsToTheLogOnlyWhileDiagnosticsAreOn) {
  holdSevenAndTwelve();
  JogRuntimeDiag::dumpToLog("JogGuard");
  EXPECT_EQ(2u, mSink.details().size());
  JogRuntimeDiag::onUninit();
  mSink.clear();
  JogRuntimeDiag::dumpToLog("JogGuard");
  EXPECT_TRUE(mSink.details().empty());
}

TEST_F(Dumps, SuspectIsTheQualifyingModuleOfTheHighestGroupThenTheLongest) {
  struct Case {
    const char* what;
    std::vector<Holder> holders;  // all in the tree of AppRequest 7
    int executedMs;
    unsigned int suspect;
  };
  for (const Case& c : {
           Case{"higher group beats longer time",
                {{AppRequest, 7, kAlgo, 900}, {PipelineFrame, 12, kDriver, 600}},
                1000,
                kDriver},
           Case{"not more than half the time does not qualify",
                {{AppRequest, 7, kAlgo, 900}, {PipelineFrame, 12, kDriver, 400}},
                1000,
                kAlgo},
           Case{"same group: the longer",
                {{AppRequest, 7, kAlgo, 700}, {PipelineFrame, 12, kAlgo2, 800}},
                1000,
                kAlgo2},
           Case{"same group, same time: the first met",
                {{PipelineFrame, 12, kAlgo2, 700}, {AppRequest, 7, kAlgo, 700}},
                1000,
                kAlgo},
           Case{"tie inside one entry: the first position",
                {{AppRequest, 7, kAlgo2, 700}, {AppRequest, 7, kAlgo, 700}},
                1000,
                kAlgo2},
           Case{"nobody qualifies", {{AppRequest, 7, kUtil, 100}}, 1000, 0},
           Case{"module without group bits beats the empty start",
                {{AppRequest, 7, 0x1234, 600}},
                1000,
                0x1234},
       }) {
    JogRuntimeDiag::onInit();
    hold(7, c.holders);
    EXPECT_EQ(c.suspect, diag().timeoutPickSuspect(7, c.executedMs)) << c.what;
  }
}

TEST_F(Dumps, SuspectSearchLooksOnlyAtTheGivenTree) {
  hold(7, {{AppRequest, 7, kAlgo, 900}, {PipelineFrame, 12, kNode, 800}});
  hold(8, {{AppRequest, 8, kUtil, 5000}, {PipelineFrame, 13, kDriver, 5000}});
  EXPECT_EQ(kAlgo, diag().timeoutPickSuspect(7, 1000));
  const Lines printed = withoutTimes(mSink.texts());
  EXPECT_EQ((Lines{"R AppRequest:7(AppRequest:7) in " + mod(kAlgo) + " T ms",
                   "R PipelineFrame:12(AppRequest:7) in " + mod(kNode) + " T ms"}),
            printed);
  EXPECT_EQ(kUtil, diag().timeoutPickSuspect(8, 1000));
  EXPECT_EQ(0u, diag().timeoutPickSuspect(9, 0));
}

TEST_F(Dumps, ExactlyHalfTheTimeDoesNotQualify) {
  hold(7, {{AppRequest, 7, kAlgo, 2000}, {PipelineFrame, 12, kDriver, 0}});
  // The search measures the time itself, so set it right before and read back what the search
  // printed. The millisecond part is truncated toward zero after the seconds are subtracted, so
  // depending on the clock's nanoseconds a hold of 499.x ms or of 500.x ms reads 500: try both.
  for (int attempt = 0; attempt < 40; ++attempt) {
    heldFor(PipelineFrame, 12, kDriver, 500 - attempt % 2, monotonicNow());
    mSink.clear();
    const unsigned int suspect = diag().timeoutPickSuspect(7, 1000);
    const Lines printed = mSink.texts();
    ASSERT_EQ(2u, printed.size());
    const std::vector<int> times = timesOf(printed[1]);
    ASSERT_EQ(1u, times.size());
    if (times[0] != 500) continue;
    EXPECT_EQ(kAlgo, suspect);
    // With a little less time run by the overdue request, it qualifies.
    EXPECT_EQ(kDriver, diag().timeoutPickSuspect(7, 999));
    return;
  }
  FAIL() << "could not measure exactly 500 ms";
}

TEST_F(Dumps, SuspectLinesAreWarningsOnlyForSmallEntriesThatSuppliedTheSuspect) {
  // In dump order: AppRequest 7 supplies the first suspect, PipelineFrame 12 displaces it,
  // S_P2Request 30 qualifies but loses, CaptureRequest 20 supplies the last suspect but has
  // three modules.
  hold(7, {{AppRequest, 7, kNode, 900},
           {PipelineFrame, 12, kDriver, 800},
           {S_P2Request, 30, k3A, 950},
           {S_P2Request, 30, kAlgo, 10},
           {CaptureRequest, 20, kAlgo, 100},
           {CaptureRequest, 20, kUtil, 700},
           {CaptureRequest, 20, kAlgo2, 100}});
  const std::vector<int> warningLevelTypes = {DETAILS_WARNING, DETAILS_WARNING, DETAILS_INFO,
                                              DETAILS_INFO};
  setMode(kModePlatform | kModeFile);
  for (int level : {DETAILS_WARNING, DETAILS_ERROR}) {
    setLevel(level);
    mSink.clear();
    JogTest::LogCapture log;
    EXPECT_EQ(kUtil, diag().timeoutPickSuspect(7, 1000)) << level;
    std::vector<int> types;
    for (const Details& d : mSink.details()) {
      types.push_back(d.type);
      EXPECT_EQ("JogDiag", d.tag);
    }
    std::vector<int> priorities;
    for (const JogTest::LogEntry& e : log.entries()) {
      priorities.push_back(e.priority);
      EXPECT_EQ("JogDiag", e.tag);
    }
    if (level == DETAILS_WARNING) {
      EXPECT_EQ(warningLevelTypes, types);
      EXPECT_EQ((std::vector<int>{5, 5, 4, 4}), priorities);
    } else {
      // Below the warning level the warning lines are not made; info lines still are.
      EXPECT_EQ((std::vector<int>{DETAILS_INFO, DETAILS_INFO}), types);
      EXPECT_EQ((std::vector<int>{4, 4}), priorities);
    }
  }
}

TEST_F(Dumps, TraceOnlyModePrintsNothingButStillPicksTheSuspect) {
  hold(7, {{AppRequest, 7, kAlgo, 900}, {PipelineFrame, 12, kDriver, 600}});
  setMode(kModeTrace);
  JogTest::LogCapture log;
  diag().dumpToLog(nullptr);
  EXPECT_EQ(kDriver, diag().timeoutPickSuspect(7, 1000));
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(mSink.details().empty());
  // The printer and the descriptor do not depend on the mode.
  EXPECT_EQ(2u, dumpLines().size());
  EXPECT_NE("", dumpToPipe(""));
}

}  // namespace
}  // namespace DiagTest
