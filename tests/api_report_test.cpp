// The reporting API components compile in: filters are tested before any call, scopes pair and
// nest their exits, the tracker is fed only while it is on, details follow the library's gate.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JogTestSinks.h"
#include "JogTestSupport.h"
#include "diag/JogRTDiagImpl.h"
#include "jog/CamJog.h"
#include "jogplatform/IPrinter.h"

using namespace Optik::Utils::Jog;
using Optik::Utils::Jog::detail::camJogDetailsGate;

namespace {

// Drives the reporting macros against a recording sink and compares the event texts it collects
// with expected strings. The fixture puts that sink and two closed filter masks into the library's
// static state; a test then opens the masks it needs, reports, and reads the events back in call
// order. Other tests switch the request tracker on and read its dump, or compare the details gate
// with the library's own check. As the configuration is process-wide, the tests rely on SetUp
// saving it and TearDown restoring it, and they cannot run side by side in one process.
constexpr uint32_t kDevice = 0x187001;    // server/device layer, all paths
constexpr uint32_t kFeature = 0x1004001;  // feature-pipe node, streaming
constexpr uint32_t kAllModules = 0xFFFFF000;
constexpr const char* kTag = "ApiTest";

using JogTest::Event;

// Installs the recording sink with the given masks and puts the previous configuration back.
class ApiTest : public ::testing::Test {
 protected:
  // The old values are read before anything is stored. The details level and mask are saved too,
  // although they are not changed here, because the details tests overwrite them.
  void SetUp() override {
    mSink = Jogger::sJogger.load();
    mMode = Jogger::sMode.load();
    mReq = Jogger::sModFilterMask.load();
    mFunc = JogFuncLife::sModFilterMask.load();
    mLevel = Jogger::sDetailsLevel.load();
    mDetails = Jogger::sNormalDetailsMask.load();
    Jogger::sJogger.store(&sink);
    Jogger::sMode.store(kModeFile);
    // Both families start closed, so a test that forgets to open a mask sees no request or
    // function events.
    setMasks(0, 0);
  }
  void TearDown() override {
    // A test may end with the tracker still on, as the tracker test does; it is switched off here
    // so the next test starts without it.
    if (JogRuntimeDiag::sDiag.load() != nullptr) JogRuntimeDiag::onUninit();
    // The sink is a member of the fixture, so the library must stop pointing at it before the
    // fixture is destroyed.
    Jogger::sJogger.store(mSink);
    Jogger::sMode.store(mMode);
    setMasks(mReq, mFunc);
    Jogger::sDetailsLevel.store(mLevel);
    Jogger::sNormalDetailsMask.store(mDetails);
  }
  // req gates the enter, exit, sub-request and discard reports; func gates the function, scope,
  // section and value reports. TearDown uses the same helper to put the saved masks back.
  static void setMasks(uint32_t req, uint32_t func) {
    Jogger::sModFilterMask.store(req);
    JogFuncLife::sModFilterMask.store(func);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }

  // Every kind of report once, for one module.
  static void reportAll(uint32_t m) {
    // The order here is the order of the expected list in
    // OpenFiltersPassEveryEventWithItsArguments. Each scope macro below sits in its own braces, so
    // its exit event comes before the next macro's enter event.
    const uint32_t subs[2] = {30, 31};
    CAM_JOG_ENTER(m, AppRequest, 7);
    CAM_JOG_SUBREQS(m, AppRequest, 7, PipelineFrame, subs, 2);
    CAM_JOG_SUBREQ(m, AppRequest, 7, PipelineFrame, 32);
    CAM_JOG_DISCARD(m, PipelineFrame, subs, 2);
    CAM_JOG_DISCARD1(m, PipelineFrame, 32);
    CAM_JOG_EXIT(m, AppRequest, 7);
    { CAM_JOG_FUNC(m, kTag); }
    { CAM_JOG_FUNC_EXT(m, kTag, 1, 2, 3); }
    { CAM_JOG_SCOPE(m, kTag, "scope"); }
    { CAM_JOG_SCOPE_EXT(m, kTag, "scopeExt", -4, 5, 6); }
    { CAM_JOG_SECTION(m, kTag, "section"); }
    CAM_JOG_VALUE(m, kTag, "depth", 9);
  }

  JogTest::EventSink sink;

 private:
  Jogger* mSink;
  uint32_t mMode, mReq, mFunc, mDetails;
  int32_t mLevel;
};

TEST_F(ApiTest, ClosedFiltersLetNothingThrough) {
  reportAll(kDevice);
  reportAll(kFeature);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(ApiTest, OpenFiltersPassEveryEventWithItsArguments) {
  setMasks(kAllModules, kAllModules);
  reportAll(kDevice);
  // The number after the scope's name is its life tag: 0 for a function, 1 for a scope and 2 for a
  // section, and the exit adds 4, so a section closes with 6. In request events, 1 is AppRequest
  // and 3 is PipelineFrame.
  const std::vector<std::string> expected = {
      "enter 187001 reportAll 1 7",
      "subreqs 187001 reportAll 1 7 -> 3 30,31",
      "subreqs 187001 reportAll 1 7 -> 3 32",
      "discard 187001 reportAll 3 30,31",
      "discard 187001 reportAll 3 32",
      "exit 187001 reportAll 1 7",
      "func 187001 ApiTest reportAll 0",
      "func 187001 ApiTest reportAll 4",
      "funcext 187001 ApiTest reportAll 0 1 2 3",
      "funcext 187001 ApiTest reportAll 4 1 2 3",
      "func 187001 ApiTest scope 1",
      "func 187001 ApiTest scope 5",
      "funcext 187001 ApiTest scopeExt 1 -4 5 6",
      "funcext 187001 ApiTest scopeExt 5 -4 5 6",
      "func 187001 ApiTest section 2",
      "func 187001 ApiTest section 6",
      "value 187001 ApiTest depth 9",
  };
  EXPECT_EQ(sink.texts(), expected);
}

TEST_F(ApiTest, EachFamilyFollowsItsOwnMask) {
  struct Case {
    uint32_t req, func, module;
    // Five scopes with an enter and an exit each, plus one value, make the 11.
    size_t requestEvents, funcEvents;  // reportAll makes 6 request and 11 function/value events
  };
  // A module passes when it shares both a layer bit and a path bit with the mask. 0x187001 and
  // 0x904000 share 0x100000 and 0x4000, so the device module passes; 0x1004001 shares just the
  // path bit 0x4000 with that mask and is stopped.
  for (const Case& c : {Case{0x904000, 0, kDevice, 6, 0},   // device layer on the streaming path
                        Case{0x904000, 0, kFeature, 0, 0},  // feature layer not in the mask
                        Case{0, 0x1004000, kFeature, 0, 11}, Case{0, 0x1004000, kDevice, 0, 0},
                        Case{0x4000, 0x4000, kDevice, 0, 0}}) {  // a path without a layer
    SCOPED_TRACE(testing::Message() << std::hex << c.req << " " << c.func << " " << c.module);
    setMasks(c.req, c.func);
    // The sink gathers events across the loop, so each case has to start from an empty one.
    sink.clear();
    reportAll(c.module);
    size_t requests = 0, funcs = 0;
    for (const std::string& t : sink.texts()) {
      // rfind with position 0 is a "starts with" test. Whatever is not a request event, the value
      // event included, counts for the function family.
      const bool request = t.rfind("enter", 0) == 0 || t.rfind("exit", 0) == 0 ||
                           t.rfind("subreqs", 0) == 0 || t.rfind("discard", 0) == 0;
      (request ? requests : funcs)++;
    }
    EXPECT_EQ(requests, c.requestEvents);
    EXPECT_EQ(funcs, c.funcEvents);
  }
}

TEST_F(ApiTest, ScopesCloseInReverseOrderOnTheirThread) {
  setMasks(0, kAllModules);
  // The function name of a lambda is operator(), which is what the first and last expected lines
  // show.
  std::thread worker([] {
    CAM_JOG_FUNC(kDevice, kTag);
    CAM_JOG_SCOPE_EXT(kDevice, kTag, "outer", 11, 0, 0);
    { CAM_JOG_SECTION(kFeature, "Other", "inner"); }
    CAM_JOG_SCOPE(kDevice, kTag, "last");
  });
  // Joining first ensures that the worker has closed its scopes and that its events are all in the
  // sink before they are read. With no events the id is 0, and the text comparison below fails.
  const long workerTid = [&] {
    worker.join();
    const std::vector<Event> e = sink.events();
    return e.empty() ? 0L : e.front().tid;
  }();
  const std::vector<std::string> expected = {
      "func 187001 ApiTest operator() 0",
      "funcext 187001 ApiTest outer 1 11 0 0",
      "func 1004001 Other inner 2",
      "func 1004001 Other inner 6",
      "func 187001 ApiTest last 1",
      "func 187001 ApiTest last 5",
      "funcext 187001 ApiTest outer 5 11 0 0",
      "func 187001 ApiTest operator() 4",
  };
  EXPECT_EQ(sink.texts(), expected);
  for (const Event& e : sink.events()) EXPECT_EQ(e.tid, workerTid) << e.text;
  // Shows that the recorded id is the worker's and not that of the thread running the test.
  EXPECT_NE(workerTid, static_cast<long>(syscall(SYS_gettid)));
}

TEST_F(ApiTest, ExitFollowsItsEnterWhenTheMaskChanges) {
  {
    setMasks(0, kAllModules);
    // The object is created directly, not through a macro, so that reported() can be asked. The
    // mask closes while it is open, yet its exit must still appear, or the sink would hold an
    // enter without an end.
    JogFuncLife scope(kDevice, kTag, "opened", FUNCLIFE_SCOPE_ENTER);
    EXPECT_TRUE(scope.reported());
    setMasks(0, 0);
  }
  {
    // The reverse case: the enter was filtered out, so opening the mask before the destructor runs
    // must not produce a lone exit.
    JogFuncLife scope(kDevice, kTag, "closed", FUNCLIFE_SCOPE_ENTER);
    EXPECT_FALSE(scope.reported());
    setMasks(0, kAllModules);
  }
  const std::vector<std::string> expected = {"func 187001 ApiTest opened 1",
                                             "func 187001 ApiTest opened 5"};
  EXPECT_EQ(sink.texts(), expected);
}

// Collects the tracker's dump lines.
class LinePrinter : public Optik::IPrinter {
 public:
  void printLine(const char* line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// Dumps the tracker and keeps the lines that start with "R ", cut before " in M[" so that the
// module text and what follows it do not enter the comparison. A line without that marker is kept
// whole.
std::vector<std::string> trackedRequests() {
  LinePrinter printer;
  JogRTDiagImpl::sSingleton.debugDump(printer);
  std::vector<std::string> requests;
  for (const std::string& line : printer.lines) {
    if (line.rfind("R ", 0) == 0) requests.push_back(line.substr(0, line.find(" in M[")));
  }
  return requests;
}

TEST_F(ApiTest, TrackerIsFedOnlyWhileOnWhateverTheFilter) {
  // Off: nothing reaches the tracker, even with the request filter open.
  setMasks(kAllModules, 0);
  JogRuntimeDiag::onInit();
  JogRuntimeDiag::onUninit();  // empty tables, tracker off
  CAM_JOG_ENTER(kDevice, AppRequest, 7);
  EXPECT_TRUE(trackedRequests().empty());
  CAM_JOG_EXIT(kDevice, AppRequest, 7);
  // The enter and the exit went to the sink through the open filter, though the tracker took
  // neither.
  EXPECT_EQ(sink.events().size(), 2u);

  // On: fed with the filter closed; sub-requests, exits and discards update it.
  setMasks(0, 0);
  sink.clear();
  JogRuntimeDiag::onInit();
  CAM_JOG_ENTER(kDevice, AppRequest, 7);
  CAM_JOG_SUBREQ(kDevice, AppRequest, 7, PipelineFrame, 12);
  CAM_JOG_ENTER(kFeature, PipelineFrame, 12);
  // The name in parentheses is the request that the entry descends from: the sub-request report
  // ties frame 12 to request 7, while request 7 stands for itself.
  EXPECT_EQ(trackedRequests(), (std::vector<std::string>{"R AppRequest:7(AppRequest:7)",
                                                         "R PipelineFrame:12(AppRequest:7)"}));
  // Discarding the frame removes its entry and leaves the parent, which goes with its own exit.
  CAM_JOG_DISCARD1(kFeature, PipelineFrame, 12);
  EXPECT_EQ(trackedRequests(), (std::vector<std::string>{"R AppRequest:7(AppRequest:7)"}));
  CAM_JOG_EXIT(kDevice, AppRequest, 7);
  EXPECT_TRUE(trackedRequests().empty());
  EXPECT_TRUE(sink.events().empty());
}

// Checks that both functions agree, without spelling out the right answer: 6 levels, 3 masks, 2
// modules and 6 types make 216 combinations. The middle mask covers the device module's layer but
// not the feature module's.
TEST_F(ApiTest, DetailsGateMatchesTheLibrary) {
  const DetailsType types[] = {DETAILS_ERROR, DETAILS_WARNING,     DETAILS_INFO,
                               DETAILS_DEBUG, DETAILS_DEBUG_EXTRA, DETAILS_VERBOSE};
  for (int32_t level = 1; level <= 6; ++level) {
    for (uint32_t mask : {0u, 0x904000u, 0xFFFFFFFFu}) {
      for (uint32_t module : {kDevice, kFeature}) {
        for (DetailsType type : types) {
          Jogger::sDetailsLevel.store(level);
          Jogger::sNormalDetailsMask.store(mask);
          EXPECT_EQ(camJogDetailsGate(module, type), detailsPass(module, type))
              << "level " << level << " mask " << std::hex << mask << " module " << module
              << " type " << type;
        }
      }
    }
  }
}

TEST_F(ApiTest, DetailsMacrosReachTheSinkOnlyWhenTheyPass) {
  // With the module mask fully open, the level alone decides which lines pass.
  Jogger::sNormalDetailsMask.store(0xFFFFFFFF);
  Jogger::sDetailsLevel.store(DETAILS_DEBUG);
  int evaluated = 0;
  // Returns the running count, so the number in each text shows which evaluation produced it.
  auto arg = [&evaluated] { return ++evaluated; };
  CAM_JOG_DETAILS_E(kDevice, kTag, "e%d", arg());
  CAM_JOG_DETAILS_W(kDevice, kTag, "w%d", arg());
  CAM_JOG_DETAILS_I(kDevice, kTag, "i%d", arg());
  CAM_JOG_DETAILS_D(kDevice, kTag, "d%d", arg());
  CAM_JOG_DETAILS_DX(kDevice, kTag, "dx%d", arg());  // above the level: not even evaluated
  CAM_JOG_DETAILS_V(kDevice, kTag, "v%d", arg());
  CAM_JOG_DETAILS(kDevice, kTag, DETAILS_INFO, "generic %s", "form");
  Jogger::sMode.store(kModeTrace);  // trace only: details go nowhere
  CAM_JOG_DETAILS_E(kDevice, kTag, "trace-only %d", arg());
  // The error, warning, info and debug lines evaluated the argument once each; the two above the
  // level and the trace-only one left the count at 4.
  EXPECT_EQ(evaluated, 4);
  // The module and type are evaluated once, for the gate and the line alike.
  Jogger::sMode.store(kModeFile);
  int moduleReads = 0;
  auto module = [&moduleReads] {
    ++moduleReads;
    return kDevice;
  };
  CAM_JOG_DETAILS(module(), kTag, DETAILS_INFO, "once");
  EXPECT_EQ(moduleReads, 1);
  // The last number is the length of the text, such as 2 for "e1" and 12 for "generic form".
  const std::vector<std::string> expected = {
      "details 187001 ApiTest 1 e1 2",
      "details 187001 ApiTest 2 w2 2",
      "details 187001 ApiTest 3 i3 2",
      "details 187001 ApiTest 4 d4 2",
      "details 187001 ApiTest 3 generic form 12",
      "details 187001 ApiTest 3 once 4",
  };
  EXPECT_EQ(sink.texts(), expected);
}

}  // namespace
