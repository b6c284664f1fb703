// The dual sink: which half gets each operation, in which order, and what the second-half mask
// lets through. Recording halves pin the forwarding rules; the real trace + platform pair pins
// what a user sees in the trace and the log.
#include "DualJogger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "TraceJogger.h"
#include "jog/JogTable.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Trace.h"
#include "JogTestSupport.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace {

// ---- Recording halves ------------------------------------------------------------------------

std::vector<std::string>& journal() {
  // One list shared by both halves, so the order of entries also shows which half was called
  // first. As a function-local static it is built on first use.
  static std::vector<std::string> entries;
  return entries;
}

// Formats one journal entry as half.operation, module in hex, text, and two numbers. The tests
// build their expected entries with the same function, so both sides share one format.
// describe("B", "flush", 0, nullptr, 30) gives "B.flush 0 - 30 0": a null text becomes "-" and an
// unused number stays 0.
std::string describe(const char* half, const char* op, uint32_t moduleId, const char* text,
                     uint64_t a = 0, uint64_t b = 0) {
  char line[256];
  // snprintf cuts at 255 characters plus the terminator. The casts make the arguments match %llu
  // whatever type uint64_t is on the platform.
  snprintf(line, sizeof(line), "%s.%s %x %s %llu %llu", half, op, moduleId, text ? text : "-",
           static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  return line;
}

// A stand-alone sink that writes every call into the journal under its half's name. The name is a
// template argument, which makes the two halves distinct types and lets DualJogger build them
// without passing a name.
template <char const* kHalf>
class RecordingJogger : public Jogger {
 public:
  void onLogEnter(uint32_t moduleId, const char* caller, RequestTypeId type,
                  uint32_t serial) override {
    journal().push_back(describe(kHalf, "enter", moduleId, caller, type, serial));
  }
  void onLogExit(uint32_t moduleId, const char* caller, RequestTypeId type,
                 uint32_t serial) override {
    journal().push_back(describe(kHalf, "exit", moduleId, caller, type, serial));
  }
  void onLogSubreqs(uint32_t moduleId, const char* caller, RequestTypeId, uint32_t serial,
                    RequestTypeId subType, const uint32_t* subSerials, size_t count) override {
    // The two numbers are the parent's serial and the sub-request type; the parent's own type is
    // not recorded.
    journal().push_back(describe(kHalf, "subreqs", moduleId, caller, serial, subType));
    // Copies the list, because the tests compare it after the call has returned.
    lastSerials.assign(subSerials, subSerials + count);
  }
  void onLogDetails(uint32_t moduleId, const char* tag, DetailsType type, const char* text,
                    size_t length) override {
    journal().push_back(describe(kHalf, "details", moduleId, text, type, length));
    (void)tag;
  }
  void onLogFuncLife(uint32_t moduleId, const char*, const char* name,
                     FuncLifeTag lifeTag) override {
    journal().push_back(describe(kHalf, "func", moduleId, name, lifeTag));
  }
  void onLogFuncLifeExt(uint32_t moduleId, const char*, const char* name, FuncLifeTag lifeTag,
                        int64_t arg1, int64_t arg2, int64_t arg3) override {
    // The three arguments are folded into their sum to fit one number, so 1, 2, 3 shows as 6.
    journal().push_back(describe(kHalf, "funcExt", moduleId, name, lifeTag,
                                 static_cast<uint64_t>(arg1 + arg2 + arg3)));
  }
  void onLogDiscard(uint32_t moduleId, const char* caller, RequestTypeId type,
                    const uint32_t* serials, size_t count) override {
    // Only the number of serials goes into the entry; the serials themselves are kept in
    // lastSerials.
    journal().push_back(describe(kHalf, "discard", moduleId, caller, type, count));
    lastSerials.assign(serials, serials + count);
  }
  void onLogValue(uint32_t moduleId, const char*, const char* name, int32_t value) override {
    journal().push_back(describe(kHalf, "value", moduleId, name, static_cast<uint64_t>(value)));
  }
  void onFlush(int32_t seconds) override {
    journal().push_back(describe(kHalf, "flush", 0, nullptr, static_cast<uint64_t>(seconds)));
  }
  void onInit() override { journal().push_back(describe(kHalf, "init", 0, nullptr)); }
  void onUninit() override { journal().push_back(describe(kHalf, "uninit", 0, nullptr)); }
  // Journals its own end, which makes the order of destruction testable like any other call.
  ~RecordingJogger() override { journal().push_back(describe(kHalf, "destroyed", 0, nullptr)); }

  // Serials of the latest onLogSubreqs or onLogDiscard call, whichever came last.
  std::vector<uint32_t> lastSerials;
};

// Named arrays, because a string literal cannot be a template argument while the address of a
// static array can.
constexpr char kA[] = "A";
constexpr char kB[] = "B";
using Dual = DualJogger<RecordingJogger<kA>, RecordingJogger<kB>>;

constexpr uint32_t kModuleM = 0x00804001u;  // processing pipes, streaming path
constexpr uint32_t kModuleN = 0x01002001u;  // feature-pipe node, capture path
// Equals kModuleM without its low 12 bits. It shares no bit with kModuleN: 0x01002001 & 0x00804000
// is 0, while 0x00804001 & 0x00804000 is 0x00804000.
constexpr uint32_t kMaskOnlyM = 0x00804000u;
constexpr uint32_t kAllModulesMask = 0xFFFFF000u;

class DualForwarding : public ::testing::Test {
 protected:
  // The journal outlives each test, so entries of an earlier one, including those from its
  // destructors, have to be dropped first.
  void SetUp() override { journal().clear(); }
  // Hands out the entries and leaves the journal empty, so each check sees only what happened
  // since the last take().
  std::vector<std::string> take() {
    std::vector<std::string> entries;
    entries.swap(journal());
    return entries;
  }
};

// Enters go to A then B and exits to B then A, so whatever B does lies inside the slice that A
// records. In the entries 1 is AppRequest and 42 the serial.
TEST_F(DualForwarding, RequestEventsOpenInTraceFirstAndCloseInTraceLast) {
  Dual dual(0);
  dual.onLogEnter(kModuleN, "caller", AppRequest, 42);
  dual.onLogExit(kModuleN, "caller", AppRequest, 42);
  EXPECT_EQ(take(), (std::vector<std::string>{describe("A", "enter", kModuleN, "caller", 1, 42),
                                              describe("B", "enter", kModuleN, "caller", 1, 42),
                                              describe("B", "exit", kModuleN, "caller", 1, 42),
                                              describe("A", "exit", kModuleN, "caller", 1, 42)}));
}

// Here the two halves get different operations: only the value reaches A, and everything else,
// flush, init and uninit included, reaches B alone. An entry from the other half would make the
// list differ.
TEST_F(DualForwarding, SubreqsDetailsLifecycleGoToSecondOnlyValuesToFirstOnly) {
  Dual dual(0);
  const uint32_t subs[] = {7, 8};
  dual.onLogSubreqs(kModuleN, "caller", AppRequest, 3, PipelineFrame, subs, 2);
  EXPECT_EQ(dual.second().lastSerials, (std::vector<uint32_t>{7, 8}));
  // The length 2000 does not fit the four-character text on purpose: it must arrive as given, not
  // be measured again.
  dual.onLogDetails(kModuleN, "tag", DETAILS_INFO, "text", 2000);
  dual.onLogValue(kModuleN, "tag", "fps", 30);
  dual.onFlush(30);
  dual.onInit();
  dual.onUninit();
  EXPECT_EQ(take(),
            (std::vector<std::string>{
                describe("B", "subreqs", kModuleN, "caller", 3, 3),
                describe("B", "details", kModuleN, "text", 3, 2000),
                describe("A", "value", kModuleN, "fps", 30), describe("B", "flush", 0, nullptr, 30),
                describe("B", "init", 0, nullptr), describe("B", "uninit", 0, nullptr)}));
}

// The mask filters function-life events for B alone; A gets each of them with any mask. The
// numbers in the entries are the life tags, where each exit is its enter plus 4: 0 and 4, 1 and 5,
// 2 and 6.
TEST_F(DualForwarding, FunctionLifeReachesSecondHalfOnlyThroughItsMask) {
  {
    Dual dual(0);  // the default: the second half gets no function-life events at all
    dual.onLogFuncLife(kModuleM, "tag", "f", FUNCLIFE_ENTER);
    dual.onLogFuncLifeExt(kModuleM, "tag", "g", FUNCLIFE_SCOPE_ENTER, 1, 2, 3);
    dual.onLogFuncLifeExt(kModuleM, "tag", "g", FUNCLIFE_SCOPE_EXIT, 1, 2, 3);
    dual.onLogFuncLife(kModuleM, "tag", "f", FUNCLIFE_EXIT);
    EXPECT_EQ(take(), (std::vector<std::string>{describe("A", "func", kModuleM, "f", 0),
                                                describe("A", "funcExt", kModuleM, "g", 1, 6),
                                                describe("A", "funcExt", kModuleM, "g", 5, 6),
                                                describe("A", "func", kModuleM, "f", 4)}));
    EXPECT_EQ(dual.secondFuncMask(), 0u);
  }
  // Throws away the two "destroyed" entries that the block above left when its dual ended.
  take();
  Dual dual(kMaskOnlyM);
  // The same four calls for both modules, so only the module id decides whether B is reached.
  for (uint32_t module : {kModuleM, kModuleN}) {
    dual.onLogFuncLife(module, "tag", "f", FUNCLIFE_SECTION_ENTER);
    dual.onLogFuncLifeExt(module, "tag", "g", FUNCLIFE_ENTER, 1, 2, 3);
    dual.onLogFuncLifeExt(module, "tag", "g", FUNCLIFE_EXIT, 1, 2, 3);
    dual.onLogFuncLife(module, "tag", "f", FUNCLIFE_SECTION_EXIT);
  }
  EXPECT_EQ(
      take(),
      (std::vector<std::string>{
          // M passes: enters A then B, exits B then A
          describe("A", "func", kModuleM, "f", 2), describe("B", "func", kModuleM, "f", 2),
          describe("A", "funcExt", kModuleM, "g", 0, 6),
          describe("B", "funcExt", kModuleM, "g", 0, 6),
          describe("B", "funcExt", kModuleM, "g", 4, 6),
          describe("A", "funcExt", kModuleM, "g", 4, 6), describe("B", "func", kModuleM, "f", 6),
          describe("A", "func", kModuleM, "f", 6),
          // N does not: the trace only
          describe("A", "func", kModuleN, "f", 2), describe("A", "funcExt", kModuleN, "g", 0, 6),
          describe("A", "funcExt", kModuleN, "g", 4, 6), describe("A", "func", kModuleN, "f", 6)}));
}

// A has no part in the discard as such: it gets one onLogExit per serial, so every open slice is
// closed. B then gets the list in a single call, after the last of those exits.
TEST_F(DualForwarding, DiscardEndsEachTraceSliceThenHandsTheWholeListOn) {
  Dual dual(0);
  const uint32_t serials[] = {1, 2, 3};
  dual.onLogDiscard(kModuleN, "caller", IspRequest, serials, 3);
  EXPECT_EQ(take(), (std::vector<std::string>{describe("A", "exit", kModuleN, "caller", 2, 1),
                                              describe("A", "exit", kModuleN, "caller", 2, 2),
                                              describe("A", "exit", kModuleN, "caller", 2, 3),
                                              describe("B", "discard", kModuleN, "caller", 2, 3)}));
  EXPECT_EQ(dual.second().lastSerials, (std::vector<uint32_t>{1, 2, 3}));

  // An empty list closes nothing in A, yet the call is still passed to B with a count of 0.
  dual.onLogDiscard(kModuleN, "caller", IspRequest, serials, 0);
  EXPECT_EQ(take(), (std::vector<std::string>{describe("B", "discard", kModuleN, "caller", 2, 0)}));
}

TEST_F(DualForwarding, DestroysSecondHalfBeforeFirst) {
  { Dual dual(0); }
  // The dual lived in its own block, so both destructors have run by now. B ends first, while A
  // still exists.
  EXPECT_EQ(take(), (std::vector<std::string>{describe("B", "destroyed", 0, nullptr),
                                              describe("A", "destroyed", 0, nullptr)}));
}

// ---- The real trace + platform pair (mode 17) --------------------------------------------------

// Trace markers and log lines in the one order they happened.
class MergedOutput : public Host::LogHook, public Host::TraceHook {
 public:
  // Registers this object for both outputs. The hooks are raw pointers to it, so it must stay
  // alive until the destructor has cleared them.
  MergedOutput() {
    Host::setLogHook(this);
    Host::setTraceHook(this);
  }
  ~MergedOutput() {
    Host::setTraceHook(nullptr);
    Host::setLogHook(nullptr);
  }
  void onLog(int, const char* tag, const char* text) override {
    // The same lock guards both hooks, which gives calls from different threads one common order
    // and protects the vector.
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::string("log ") + tag + ": " + text);
  }
  void onMarker(const char* marker) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::string("trace ") + stripPid(marker));
  }
  // Returns a copy made under the lock, so a caller can go through it while output still arrives.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }

 private:
  // "S|1234|name|5" -> "S|name|5"
  static std::string stripPid(const std::string& marker) {
    // For "S|1234|name|5" the bars are at 1 and 6, so "S" and "|name|5" are joined. The process id
    // has to go because it changes with every run.
    const size_t first = marker.find('|');
    if (first == std::string::npos) return marker;
    const size_t second = marker.find('|', first + 1);
    // An end marker may carry nothing after the process id; "E|1234" becomes "E".
    if (second == std::string::npos) return marker.substr(0, first);
    return marker.substr(0, first) + marker.substr(second);
  }

  std::mutex mMutex;
  std::vector<std::string> mLines;
};

class DualTracePlatform : public ::testing::Test {
 protected:
  // Declared before mOut, so the property is set before the hooks are installed and is restored
  // only after they are removed.
  JogTest::ScopedProperty mTags{"debug.atrace.tags.enableflags", "0x400"};
  MergedOutput mOut;
};

// With mask 0 the function shows up only as the B and E markers, while the request appears in both
// outputs. The log lines lie between the S and F markers of the request, and their own counter
// runs from #0 to #1 without a gap for the function events.
TEST_F(DualTracePlatform, WithoutSecondMaskFunctionsOnlyInTraceRequestsInBoth) {
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  dual.onLogEnter(JOG_MODULE_ID, "caller", AppRequest, 7);
  dual.onLogFuncLife(JOG_MODULE_ID, "tag", "work", FUNCLIFE_ENTER);
  dual.onLogFuncLife(JOG_MODULE_ID, "tag", "work", FUNCLIFE_EXIT);
  dual.onLogExit(JOG_MODULE_ID, "caller", AppRequest, 7);
  EXPECT_EQ(mOut.lines(), (std::vector<std::string>{
                              "trace S|AppRequest Jog|7",
                              "log Jog: R AppRequest:7 M[Jog:40087001] +  :caller #0",
                              "trace B|Jog/work",
                              "trace E",
                              "log Jog: R AppRequest:7 M[Jog:40087001] -  :caller #1",
                              "trace F|AppRequest Jog|7",
                          }));
}

// With a mask that lets this module through, each log line falls between the begin and end marker
// of its function, also when nested. The arguments differ by output: the trace prints "scope(5)"
// without the zeros, the log prints all three in hex.
TEST_F(DualTracePlatform, SecondHalfOutputFallsInsideTheSection) {
  DualJogger<TraceJogger, PlatformJogger> dual(kAllModulesMask);
  dual.onLogFuncLife(JOG_MODULE_ID, "MyTag", "work", FUNCLIFE_ENTER);
  dual.onLogFuncLifeExt(JOG_MODULE_ID, "MyTag", "scope", FUNCLIFE_SCOPE_ENTER, 5, 0, 0);
  dual.onLogFuncLifeExt(JOG_MODULE_ID, "MyTag", "scope", FUNCLIFE_SCOPE_EXIT, 5, 0, 0);
  dual.onLogFuncLife(JOG_MODULE_ID, "MyTag", "work", FUNCLIFE_EXIT);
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

// The requests were never entered here, yet each still gets its F marker: the forwarding does not
// check for an open slice. The log puts all three serials into one line and uses one count for it.
TEST_F(DualTracePlatform, DiscardEndsSlicesThenPrintsOneListLine) {
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  const uint32_t serials[] = {1, 2, 3};
  dual.onLogDiscard(JOG_MODULE_ID, "caller", AppRequest, serials, 3);
  EXPECT_EQ(mOut.lines(),
            (std::vector<std::string>{
                "trace F|AppRequest Jog|1", "trace F|AppRequest Jog|2", "trace F|AppRequest Jog|3",
                "log Jog: R AppRequest:1,2,3 M[Jog:40087001] - (discard) cont:0  :caller #0"}));
}

// The mask does not matter for these three operations. Even with all modules let through,
// sub-requests and details appear only in the log and the value only as a C marker in the trace.
TEST_F(DualTracePlatform, SubreqsAndDetailsNeverReachTheTrace) {
  DualJogger<TraceJogger, PlatformJogger> dual(kAllModulesMask);
  const uint32_t subs[] = {9};
  dual.onLogSubreqs(JOG_MODULE_ID, "caller", AppRequest, 4, PipelineFrame, subs, 1);
  dual.onLogDetails(JOG_MODULE_ID, "MyTag", DETAILS_INFO, "hello", 5);
  dual.onLogValue(JOG_MODULE_ID, "MyTag", "depth", 3);
  EXPECT_EQ(mOut.lines(), (std::vector<std::string>{
                              "log Jog: R AppRequest:4 -> R PipelineFrame:9 genOn M[Jog:40087001]  "
                              ":caller #0",
                              "log MyTag: hello",
                              "trace C|depth|3",
                          }));
}

// The line counter belongs to each PlatformJogger object. The warm-up line raises the static
// sink's counter, yet the dual's own half still starts at #0.
TEST_F(DualTracePlatform, SecondHalfCountsItsOwnLines) {
  sPlatformJogger.onLogEnter(JOG_MODULE_ID, "warmup", AppRequest, 1);  // the static sink counts on
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  dual.onLogEnter(JOG_MODULE_ID, "caller", AppRequest, 2);
  const std::vector<std::string> lines = mOut.lines();
  // Three lines are the warm-up log line, the S marker and the dual's log line, so index 2 is the
  // one to check.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "log Jog: R AppRequest:2 M[Jog:40087001] +  :caller #0");
}

// The calls do reach the platform half, but they must add neither a log line nor a trace marker.
TEST_F(DualTracePlatform, FlushAndLifecycleOfPlatformHalfDoNothing) {
  DualJogger<TraceJogger, PlatformJogger> dual(0);
  dual.onInit();
  dual.onFlush(30);  // returns at once: nothing is buffered
  dual.onUninit();
  EXPECT_TRUE(mOut.lines().empty());
}

}  // namespace
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
