// The dual sink: which half gets each operation, in which order, and what the second-half mask
// lets through. Recording halves pin the forwarding rules; the real trace + platform pair pins
// what a user sees in the trace and the log.
#include "DualJogger.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "TraceJogger.h"
#include "jog/JogTable.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Trace.h"
#include "JogTestSinks.h"
#include "JogTestSupport.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace {

// ---- Recording halves ------------------------------------------------------------------------

// Both halves' events in the one order they arrived, each after its half's name.
std::vector<std::string>& journal() {
  // Built on first use and shared by both halves, which is what makes the order between A and B
  // visible. It has no lock, so these forwarding tests must stay on one thread.
  static std::vector<std::string> entries;
  return entries;
}

// A journal entry: the half's name, then the recording sink's line for the event.
std::string entry(const char* half, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Builds expected lines in the same text form the halves record: entry("A", "enter %x caller 1
// 42", kModuleN) gives "A enter 1002001 caller 1 42". Request types and function-life phases
// appear as their numeric values.
std::string entry(const char* half, const char* format, ...) {
  // vsnprintf cuts anything longer than 255 characters, so an expected line must stay below that
  // to match.
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return std::string(half) + " " + line;
}

template <char const* kHalf>
class RecordingJogger : public JogTest::EventSink {
 public:
  // Destruction is journalled too, so a Dual going out of scope adds two lines. A test that
  // continues afterwards has to drop them.
  ~RecordingJogger() override { journal().push_back(std::string(kHalf) + " destroyed"); }

 protected:
  void recorded(const std::string& line) override {
    journal().push_back(std::string(kHalf) + " " + line);
  }
};

// Named arrays because a string literal cannot be a template argument. The distinct arrays also
// make the two halves distinct types.
constexpr char kA[] = "A";
constexpr char kB[] = "B";
using Dual = DualJogger<RecordingJogger<kA>, RecordingJogger<kB>>;

constexpr uint32_t kModuleM = 0x00804001u;  // processing pipes, streaming path
constexpr uint32_t kModuleN = 0x01002001u;  // feature-pipe node, capture path
// Shares bits with kModuleM (0x00804001 & 0x00804000 = 0x00804000) but none with kModuleN
// (0x01002001 & 0x00804000 = 0), so a single mask shows both outcomes.
constexpr uint32_t kMaskOnlyM = 0x00804000u;
constexpr uint32_t kAllModulesMask = 0xFFFFF000u;

class DualForwarding : public ::testing::Test {
 protected:
  // The journal outlives each test, and a Dual local to a test body adds its "destroyed" lines
  // after the last check. Without this they would show up in the next test.
  void SetUp() override { journal().clear(); }
  // Swapping empties the journal as it is read, so each check sees only the events since the
  // previous take().
  std::vector<std::string> take() {
    std::vector<std::string> entries;
    entries.swap(journal());
    return entries;
  }
};

using Entries = std::vector<std::string>;

TEST_F(DualForwarding, RequestEventsOpenInTraceFirstAndCloseInTraceLast) {
  // A zero mask does not hold back request events: B still receives both of them, nested inside
  // A's pair.
  Dual dual(0);
  dual.onLogEnter(kModuleN, "caller", AppRequest, 42);
  dual.onLogExit(kModuleN, "caller", AppRequest, 42);
  EXPECT_EQ(take(), (Entries{entry("A", "enter %x caller 1 42", kModuleN),
                             entry("B", "enter %x caller 1 42", kModuleN),
                             entry("B", "exit %x caller 1 42", kModuleN),
                             entry("A", "exit %x caller 1 42", kModuleN)}));
}

TEST_F(DualForwarding, SubreqsDetailsLifecycleGoToSecondOnlyValuesToFirstOnly) {
  Dual dual(0);
  const uint32_t subs[] = {7, 8};
  dual.onLogSubreqs(kModuleN, "caller", AppRequest, 3, PipelineFrame, subs, 2);
  // The length deliberately differs from the four characters of "text": 2000 must arrive
  // unchanged, which shows that the pair passes the caller's value on instead of measuring the
  // string.
  dual.onLogDetails(kModuleN, "tag", DETAILS_INFO, "text", 2000);
  dual.onLogValue(kModuleN, "tag", "fps", 30);
  dual.onFlush(30);
  dual.onInit();
  dual.onUninit();
  EXPECT_EQ(take(), (Entries{entry("B", "subreqs %x caller 1 3 -> 3 7,8", kModuleN),
                             entry("B", "details %x tag 3 text 2000", kModuleN),
                             entry("A", "value %x tag fps 30", kModuleN), entry("B", "flush 30"),
                             entry("B", "init"), entry("B", "uninit")}));
}

TEST_F(DualForwarding, FunctionLifeReachesSecondHalfOnlyThroughItsMask) {
  {
    Dual dual(0);  // the default: the second half gets no function-life events at all
    dual.onLogFuncLife(kModuleM, "tag", "f", FUNCLIFE_ENTER);
    dual.onLogFuncLifeExt(kModuleM, "tag", "g", FUNCLIFE_SCOPE_ENTER, 1, 2, 3);
    dual.onLogFuncLifeExt(kModuleM, "tag", "g", FUNCLIFE_SCOPE_EXIT, 1, 2, 3);
    dual.onLogFuncLife(kModuleM, "tag", "f", FUNCLIFE_EXIT);
    EXPECT_EQ(take(), (Entries{entry("A", "func %x tag f 0", kModuleM),
                               entry("A", "funcext %x tag g 1 1 2 3", kModuleM),
                               entry("A", "funcext %x tag g 5 1 2 3", kModuleM),
                               entry("A", "func %x tag f 4", kModuleM)}));
    EXPECT_EQ(dual.secondFuncMask(), 0u);
  }
  // Drops the two "destroyed" lines left by the Dual of the block above.
  take();
  Dual dual(kMaskOnlyM);
  // Both modules send the same four calls, so any difference in the journal comes from the mask
  // alone. Plain and extended calls are mixed to show that both obey the mask and the enter/exit
  // order.
  for (uint32_t module : {kModuleM, kModuleN}) {
    dual.onLogFuncLife(module, "tag", "f", FUNCLIFE_SECTION_ENTER);
    dual.onLogFuncLifeExt(module, "tag", "g", FUNCLIFE_ENTER, 1, 2, 3);
    dual.onLogFuncLifeExt(module, "tag", "g", FUNCLIFE_EXIT, 1, 2, 3);
    dual.onLogFuncLife(module, "tag", "f", FUNCLIFE_SECTION_EXIT);
  }
  EXPECT_EQ(
      take(),
      (Entries{// M passes: enters A then B, exits B then A
               entry("A", "func %x tag f 2", kModuleM), entry("B", "func %x tag f 2", kModuleM),
               entry("A", "funcext %x tag g 0 1 2 3", kModuleM),
               entry("B", "funcext %x tag g 0 1 2 3", kModuleM),
               entry("B", "funcext %x tag g 4 1 2 3", kModuleM),
               entry("A", "funcext %x tag g 4 1 2 3", kModuleM),
               entry("B", "func %x tag f 6", kModuleM), entry("A", "func %x tag f 6", kModuleM),
               // N does not: the trace only
               entry("A", "func %x tag f 2", kModuleN),
               entry("A", "funcext %x tag g 0 1 2 3", kModuleN),
               entry("A", "funcext %x tag g 4 1 2 3", kModuleN),
               entry("A", "func %x tag f 6", kModuleN)}));
}

TEST_F(DualForwarding, DiscardEndsEachTraceSliceThenHandsTheWholeListOn) {
  Dual dual(0);
  const uint32_t serials[] = {1, 2, 3};
  // The first half gets no discard event. It sees one exit per serial, in list order, while the
  // second half gets a single event with all three, after those exits.
  dual.onLogDiscard(kModuleN, "caller", IspRequest, serials, 3);
  EXPECT_EQ(take(), (Entries{entry("A", "exit %x caller 2 1", kModuleN),
                             entry("A", "exit %x caller 2 2", kModuleN),
                             entry("A", "exit %x caller 2 3", kModuleN),
                             entry("B", "discard %x caller 2 1,2,3", kModuleN)}));

  // With a count of 0 there is no slice to end, so A gets nothing, yet B is still told. The
  // expected line ends in a space because the serial list after the type is empty.
  dual.onLogDiscard(kModuleN, "caller", IspRequest, serials, 0);
  EXPECT_EQ(take(), (Entries{entry("B", "discard %x caller 2 ", kModuleN)}));
}

TEST_F(DualForwarding, DestroysSecondHalfBeforeFirst) {
  { Dual dual(0); }
  EXPECT_EQ(take(), (Entries{"B destroyed", "A destroyed"}));
}

// ---- The real trace + platform pair (mode 17) --------------------------------------------------

// Trace markers and log lines in the one order they happened.
class MergedOutput : public Host::LogHook, public Host::TraceHook {
 public:
  // The hooks are process-wide, so only one MergedOutput can listen at a time.
  MergedOutput() {
    Host::setLogHook(this);
    Host::setTraceHook(this);
  }
  // Unhooks before the members go away, so that no later log line or marker is delivered to a
  // destroyed object.
  ~MergedOutput() {
    Host::setTraceHook(nullptr);
    Host::setLogHook(nullptr);
  }
  // The priority is dropped; these tests compare only tag and text.
  void onLog(int, const char* tag, const char* text) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::string("log ") + tag + ": " + text);
  }
  void onMarker(const char* marker) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::string("trace ") + stripPid(marker));
  }
  // Returns a copy made under the lock, so the caller can compare it while the hooks stay
  // installed.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }

 private:
  // "S|1234|name|5" -> "S|name|5"
  static std::string stripPid(const std::string& marker) {
    // The process id changes from run to run, so it is cut out. For "S|1234|name|5" the bars are
    // at 1 and 6, leaving "S" + "|name|5". A marker with one bar, such as "E|1234", becomes "E",
    // and one with no bar is kept whole.
    const size_t first = marker.find('|');
    if (first == std::string::npos) return marker;
    const size_t second = marker.find('|', first + 1);
    if (second == std::string::npos) return marker.substr(0, first);
    return marker.substr(0, first) + marker.substr(second);
  }

  std::mutex mMutex;
  std::vector<std::string> mLines;
};

class DualTracePlatform : public ::testing::Test {
 protected:
  // Declared before mOut, so the property is set before the hooks are installed and goes away only
  // after they are removed. Both also precede the pair, which each test creates in its body.
  JogTest::ScopedProperty mTags{"debug.atrace.tags.enableflags", "0x400"};
  MergedOutput mOut;
};

TEST_F(DualTracePlatform, WithoutSecondMaskFunctionsOnlyInTraceRequestsInBoth) {
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  dual.onLogEnter(JOG_MODULE_ID, "caller", AppRequest, 7);
  dual.onLogFuncLife(JOG_MODULE_ID, "tag", "work", FUNCLIFE_ENTER);
  dual.onLogFuncLife(JOG_MODULE_ID, "tag", "work", FUNCLIFE_EXIT);
  dual.onLogExit(JOG_MODULE_ID, "caller", AppRequest, 7);
  // The log numbers run #0, #1 although two function events came between them: events the mask
  // holds back from the platform half do not use up a number.
  EXPECT_EQ(mOut.lines(), (std::vector<std::string>{
                              "trace S|AppRequest Jog|7",
                              "log Jog: R AppRequest:7 M[Jog:40087001] +  :caller #0",
                              "trace B|Jog/work",
                              "trace E",
                              "log Jog: R AppRequest:7 M[Jog:40087001] -  :caller #1",
                              "trace F|AppRequest Jog|7",
                          }));
}

TEST_F(DualTracePlatform, SecondHalfOutputFallsInsideTheSection) {
  // JOG_MODULE_ID is 0x40087001, and masked with 0xFFFFF000 it leaves 0x40087000, so its function
  // events reach the log as well.
  DualJogger<TraceJogger, PlatformJogger> dual(kAllModulesMask);
  dual.onLogFuncLife(JOG_MODULE_ID, "MyTag", "work", FUNCLIFE_ENTER);
  dual.onLogFuncLifeExt(JOG_MODULE_ID, "MyTag", "scope", FUNCLIFE_SCOPE_ENTER, 5, 0, 0);
  dual.onLogFuncLifeExt(JOG_MODULE_ID, "MyTag", "scope", FUNCLIFE_SCOPE_EXIT, 5, 0, 0);
  dual.onLogFuncLife(JOG_MODULE_ID, "MyTag", "work", FUNCLIFE_EXIT);
  // An end marker carries no name, so only its position ties it to its begin. Each log line must
  // therefore come after the begin marker and before the matching end. The first argument, 5,
  // reads "scope(5)" in the trace and 0x5 in the log.
  EXPECT_EQ(mOut.lines(), (std::vector<std::string>{
                              "trace B|Jog/work",
                              "log MyTag: [Jog/work] +  Jog#0",
                              "trace B|scope(5)",
                              "log MyTag: [scope] + (0x5,0x0,0x0) Jog#1",
                              "log MyTag: [scope] - (0x5,0x0,0x0) Jog#2",
                              "trace E",
                              "log MyTag: [Jog/work] -  Jog#3",
                              "trace E",
                          }));
}

TEST_F(DualTracePlatform, DiscardEndsSlicesThenPrintsOneListLine) {
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  const uint32_t serials[] = {1, 2, 3};
  // No slice was opened for these serials; the end markers are sent regardless. The log spends one
  // number on the whole list.
  dual.onLogDiscard(JOG_MODULE_ID, "caller", AppRequest, serials, 3);
  EXPECT_EQ(mOut.lines(),
            (std::vector<std::string>{
                "trace F|AppRequest Jog|1", "trace F|AppRequest Jog|2", "trace F|AppRequest Jog|3",
                "log Jog: R AppRequest:1,2,3 M[Jog:40087001] - (discard) cont:0  :caller #0"}));
}

TEST_F(DualTracePlatform, SubreqsAndDetailsNeverReachTheTrace) {
  // Even a mask that lets this module through changes nothing here, since it governs function-life
  // events only.
  DualJogger<TraceJogger, PlatformJogger> dual(kAllModulesMask);
  const uint32_t subs[] = {9};
  dual.onLogSubreqs(JOG_MODULE_ID, "caller", AppRequest, 4, PipelineFrame, subs, 1);
  dual.onLogDetails(JOG_MODULE_ID, "MyTag", DETAILS_INFO, "hello", 5);
  dual.onLogValue(JOG_MODULE_ID, "MyTag", "depth", 3);
  // The sub-request line is numbered, the details text is printed bare, and the value appears only
  // as a trace counter.
  EXPECT_EQ(mOut.lines(), (std::vector<std::string>{
                              "log Jog: R AppRequest:4 -> R PipelineFrame:9 genOn M[Jog:40087001]  "
                              ":caller #0",
                              "log MyTag: hello",
                              "trace C|depth|3",
                          }));
}

TEST_F(DualTracePlatform, SecondHalfCountsItsOwnLines) {
  // Called directly and not through a pair, so it adds a log line but no trace marker.
  sPlatformJogger.onLogEnter(JOG_MODULE_ID, "warmup", AppRequest, 1);  // the static sink counts on
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  dual.onLogEnter(JOG_MODULE_ID, "caller", AppRequest, 2);
  const std::vector<std::string> lines = mOut.lines();
  // The three lines are the warm-up log line, the pair's trace marker and the pair's log line. The
  // assertion stops the test before lines[2] could be read out of range.
  ASSERT_EQ(lines.size(), 3u);
  // Still #0 after the warm-up line, so the count belongs to the sink object and is not shared
  // between platform sinks.
  EXPECT_EQ(lines[2], "log Jog: R AppRequest:2 M[Jog:40087001] +  :caller #0");
}

TEST_F(DualTracePlatform, FlushAndLifecycleOfPlatformHalfDoNothing) {
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  dual.onInit();
  dual.onFlush(30);  // returns at once: nothing is buffered
  dual.onUninit();
  // Covers both outputs: the platform half prints nothing for these calls, and no marker appears
  // in the trace either.
  EXPECT_TRUE(mOut.lines().empty());
}

}  // namespace
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
