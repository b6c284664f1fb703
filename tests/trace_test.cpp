// The trace sink as a trace viewer sees it: the markers each event produces, or none at all while
// the camera tag is off.
#include "TraceJogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DualJogger.h"
#include "jog/JogTable.h"
#include "jog/PlatformJogger.h"
#include "JogTestSupport.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace {

// The value is a hexadecimal bit mask. The tests switch tracing on with 0x400 and off with masks
// that leave that bit clear.
constexpr const char* kTagsProperty = "debug.atrace.tags.enableflags";

// "S|1234|name|5" -> "S|name|5", "E|1234" -> "E": the pid says nothing about the sink.
std::string withoutPid(const std::string& marker) {
  // The second separator stays with the rest: in "S|1234|name|5" first is 1 and second is 6, so
  // "S" is joined to "|name|5". With no separator at all the marker comes back unchanged.
  const size_t first = marker.find('|');
  if (first == std::string::npos) return marker;
  const size_t second = marker.find('|', first + 1);
  if (second == std::string::npos) return marker.substr(0, first);
  return marker.substr(0, first) + marker.substr(second);
}

// Gives each test a sink with tracing switched on and a capture that sees its markers. Members are
// built in declaration order and destroyed in reverse, so the property is set before the capture
// and the sink exist and is restored after they are gone.
class TraceSink : public ::testing::Test {
 protected:
  // Returns only the markers added since the last call, so a test can check one event at a time.
  // mSeen is an index into the capture's full list, so a test that cleared mCapture would have to
  // reset mSeen too.
  std::vector<std::string> markers() {
    const std::vector<std::string> all = mCapture.markers();
    std::vector<std::string> out;
    for (size_t i = mSeen; i < all.size(); ++i) out.push_back(withoutPid(all[i]));
    mSeen = all.size();
    return out;
  }
  // Every kind of event, once.
  void everyEvent() {
    const uint32_t serials[] = {3, 4};
    mSink.onLogEnter(JOG_MODULE_ID, "caller", AppRequest, 1);
    mSink.onLogExit(JOG_MODULE_ID, "caller", AppRequest, 1);
    mSink.onLogSubreqs(JOG_MODULE_ID, "caller", AppRequest, 1, PipelineFrame, serials, 2);
    mSink.onLogDetails(JOG_MODULE_ID, "tag", DETAILS_INFO, "text", 4);
    // Tags 0 to 7 cover every combination of the three low bits, including 3, which gives no
    // marker even with tracing on.
    for (uint32_t tag = 0; tag < 8; ++tag) {
      mSink.onLogFuncLife(JOG_MODULE_ID, "tag", "f", static_cast<FuncLifeTag>(tag));
      mSink.onLogFuncLifeExt(JOG_MODULE_ID, "tag", "f", static_cast<FuncLifeTag>(tag), 1, 2, 3);
    }
    mSink.onLogDiscard(JOG_MODULE_ID, "caller", AppRequest, serials, 2);
    mSink.onLogValue(JOG_MODULE_ID, "tag", "v", 1);
    mSink.onFlush(1);
  }

  JogTest::ScopedProperty mTags{kTagsProperty, "0x400"};
  JogTest::TraceCapture mCapture;
  TraceJogger mSink;
  size_t mSeen = 0;  // markers already returned
};

TEST_F(TraceSink, RecordsNothingUnlessTheCameraTagIsSetAtThatEvent) {
  // Each mask leaves bit 0x400 clear: the second sets all the bits below it, the third all the
  // other bits of a 64-bit value.
  for (const char* tags : {"0", "0x3ff", "0xfffffffffffffbff"}) {
    // Hides the fixture's "0x400" for one pass and puts it back at the end of the pass, so the
    // events after the loop are traced again.
    JogTest::ScopedProperty off(kTagsProperty, tags);
    JogTest::LogCapture log;
    everyEvent();
    EXPECT_TRUE(markers().empty()) << tags;
    // The sink must not write log lines in place of the markers either.
    EXPECT_TRUE(log.entries().empty()) << tags;
  }
  // Switching the tag takes effect at the very next event.
  mSink.onLogValue(JOG_MODULE_ID, "tag", "before", 1);
  {
    JogTest::ScopedProperty off(kTagsProperty, "0");
    // This event must be lost, not held back until the tag returns: the final list goes straight
    // from "before" to "after".
    mSink.onLogValue(JOG_MODULE_ID, "tag", "while-off", 2);
  }
  mSink.onLogValue(JOG_MODULE_ID, "tag", "after", 3);
  EXPECT_EQ(markers(), (std::vector<std::string>{"C|before|1", "C|after|3"}));
}

TEST_F(TraceSink, RequestsAreAsyncSlicesNamedByTypeAndModule) {
  mSink.onLogEnter(JOG_MODULE_ID, "caller", StreamingFeatureRequest, 12);
  // The end must carry the same name and serial as the start for the two to pair up. The caller
  // text differs here to show that it is not part of the name.
  mSink.onLogExit(JOG_MODULE_ID, "another caller", StreamingFeatureRequest, 12);
  // Each half of the name falls back to "?" on its own: a type without a name keeps the module, an
  // unknown module keeps the type. 0xFFFFFFFF checks a type value far outside any table.
  mSink.onLogEnter(JOG_MODULE_ID, "caller", END, 5);
  mSink.onLogEnter(JOG_MODULE_ID, "caller", static_cast<RequestTypeId>(0xFFFFFFFFu), 6);
  mSink.onLogEnter(0x101000u, "caller", QParams, 7);  // not in the name table
  EXPECT_EQ(markers(), (std::vector<std::string>{
                           "S|StreamingFeatureRequest Jog|12",
                           "F|StreamingFeatureRequest Jog|12",
                           "S|? Jog|5",
                           "S|? Jog|6",
                           "S|QParams ?|7",
                       }));
}

TEST_F(TraceSink, DiscardEndsOneSlicePerSerialInOrder) {
  const uint32_t serials[] = {3, 4, 5};
  mSink.onLogDiscard(JOG_MODULE_ID, "caller", CaptureRequest, serials, 3);
  // The count decides, not the array: with 0 the three serials are ignored and no marker is added.
  mSink.onLogDiscard(JOG_MODULE_ID, "caller", CaptureRequest, serials, 0);
  EXPECT_EQ(markers(), (std::vector<std::string>{"F|CaptureRequest Jog|3", "F|CaptureRequest Jog|4",
                                                 "F|CaptureRequest Jog|5"}));
}

TEST_F(TraceSink, SubreqsDetailsAndLifecycleAreNotTraced) {
  const uint32_t serials[] = {1};
  mSink.onLogSubreqs(JOG_MODULE_ID, "caller", AppRequest, 1, PipelineFrame, serials, 1);
  // Even a detail at error level leaves no marker.
  mSink.onLogDetails(JOG_MODULE_ID, "tag", DETAILS_ERROR, "text", 4);
  mSink.onInit();
  mSink.onFlush(30);
  mSink.onUninit();
  EXPECT_TRUE(markers().empty());
}

// Tags with bit 4 set end a slice, so 12 (8 + 4) gives "E" just like 4 to 7. A begin needs exactly
// 0, 1 or 2: 0 puts the module before the name, 1 and 2 use the bare name. 8 must not be taken for
// 0 by looking at the low bits alone.
TEST_F(TraceSink, FunctionLifeTagRules) {
  struct Case {
    uint32_t tag;
    const char* marker;  // null: nothing
  };
  for (const Case& c :
       {Case{0, "B|Jog/work"}, Case{1, "B|work"}, Case{2, "B|work"}, Case{3, nullptr}, Case{4, "E"},
        Case{5, "E"}, Case{6, "E"}, Case{7, "E"}, Case{8, nullptr}, Case{12, "E"}}) {
    mSink.onLogFuncLife(JOG_MODULE_ID, "tag", "work", static_cast<FuncLifeTag>(c.tag));
    // Fetched once per case, so a marker from one case cannot show up in the next.
    const std::vector<std::string> got = markers();
    if (c.marker == nullptr) {
      EXPECT_TRUE(got.empty()) << "tag " << c.tag;
    } else {
      EXPECT_EQ(got, std::vector<std::string>{c.marker}) << "tag " << c.tag;
    }
  }
}

// The argument is shown when it lies strictly between -100000 and 100000, with the same bounds for
// tags 0 and 1. Zero is a value like any other and is shown as "(0)". Outside the bounds only the
// argument is dropped; the slice still begins.
TEST_F(TraceSink, ExtendedFunctionLifeShowsASmallFirstArgument) {
  struct Case {
    uint32_t tag;
    int64_t arg1;
    const char* marker;  // null: nothing
  };
  for (const Case& c : {
           Case{0, 42, "B|Jog/work(42)"},
           Case{0, 99999, "B|Jog/work(99999)"},
           Case{0, -99999, "B|Jog/work(-99999)"},
           Case{0, 100000, "B|Jog/work"},
           Case{0, -100000, "B|Jog/work"},
           Case{0, (int64_t{1} << 32) + 5, "B|Jog/work"},  // not cut down to 5
           Case{1, -99999, "B|work(-99999)"},
           Case{1, 0, "B|work(0)"},
           Case{1, 100000, "B|work"},
           Case{2, 42, "B|work"},  // sections never show the argument
           Case{3, 42, nullptr},
           Case{4, 42, "E"},
           Case{5, 42, "E"},
           Case{6, 42, "E"},
           Case{7, 42, "E"},
       }) {
    // 77 and 88 appear in no expected marker, so the exact comparison would catch either of them
    // leaking into the name.
    mSink.onLogFuncLifeExt(JOG_MODULE_ID, "tag", "work", static_cast<FuncLifeTag>(c.tag), c.arg1,
                           77, 88);
    const std::vector<std::string> got = markers();
    if (c.marker == nullptr) {
      EXPECT_TRUE(got.empty()) << "tag " << c.tag << " arg " << c.arg1;
    } else {
      EXPECT_EQ(got, std::vector<std::string>{c.marker}) << "tag " << c.tag << " arg " << c.arg1;
    }
  }
}

// The limit applies to the finished name, module prefix included. "Jog/" plus 300 letters is 304
// characters, so 255 of them keep the prefix and 251 letters.
TEST_F(TraceSink, SectionNamesAreCutTo255Characters) {
  const std::string longName(300, 'f');
  const std::string qualified = std::string("Jog/") + longName;
  mSink.onLogFuncLife(JOG_MODULE_ID, "tag", longName.c_str(), FUNCLIFE_ENTER);
  mSink.onLogFuncLifeExt(JOG_MODULE_ID, "tag", longName.c_str(), FUNCLIFE_ENTER, 100000, 0, 0);
  // The "(42)" would come after the 300 letters, so the cut removes it and the marker equals the
  // two before it.
  mSink.onLogFuncLifeExt(JOG_MODULE_ID, "tag", longName.c_str(), FUNCLIFE_ENTER, 42, 0, 0);
  // Without the module prefix all 255 characters are letters of the name.
  mSink.onLogFuncLifeExt(JOG_MODULE_ID, "tag", longName.c_str(), FUNCLIFE_SCOPE_ENTER, 42, 0, 0);
  const std::vector<std::string> got = markers();
  // Stops the test on a wrong count, since the lines below index up to got[3].
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], "B|" + qualified.substr(0, 255)) << i;
  EXPECT_EQ(got[3], "B|" + longName.substr(0, 255));

  // Exactly at the bound nothing is lost; one more character is.
  const std::string fits(255 - 4, 'g');
  // 251 letters plus the 4 of "Jog/" make exactly 255. In the next call the "h" is character 256
  // and is dropped, so both markers are equal.
  mSink.onLogFuncLife(JOG_MODULE_ID, "tag", fits.c_str(), FUNCLIFE_ENTER);
  mSink.onLogFuncLife(JOG_MODULE_ID, "tag", (fits + "h").c_str(), FUNCLIFE_ENTER);
  EXPECT_EQ(markers(), (std::vector<std::string>{"B|Jog/" + fits, "B|Jog/" + fits}));
}

TEST_F(TraceSink, ValuesAreCountersUnderTheValueName) {
  mSink.onLogValue(JOG_MODULE_ID, "MyTag", "queueDepth", 17);
  // Neither the module nor the tag is part of the counter's name, so two modules that use the same
  // value name feed the same counter. The sign is kept.
  mSink.onLogValue(0x101001u, "OtherTag", "queueDepth", -4);
  mSink.onLogValue(JOG_MODULE_ID, "MyTag", "zero", 0);
  EXPECT_EQ(markers(),
            (std::vector<std::string>{"C|queueDepth|17", "C|queueDepth|-4", "C|zero|0"}));
}

// Hostile names: a null text is an empty one in every immediate sink, and a name can never
// forge or break a marker ('|' and newlines inside it become spaces).
constexpr uint32_t kAllModulesMask = 0xFFFFF000u;  // function-life events of every module

// Unlike TraceSink::markers(), this returns everything captured so far on each call; it serves the
// tests that do not use the fixture.
std::vector<std::string> markersOf(const JogTest::TraceCapture& capture) {
  std::vector<std::string> out;
  for (const std::string& marker : capture.markers()) out.push_back(withoutPid(marker));
  return out;
}

// Goes through each way a begin name is put together, bare or with the module, with or without the
// argument, as each has to clean the name. Every bad character becomes one space, so "a|b\nc"
// turns into "a b c".
TEST(TraceJoggerNames, SeparatorsAndNewlinesInANameBecomeSpaces) {
  JogTest::ScopedProperty tags(kTagsProperty, "0x400");
  JogTest::TraceCapture capture;
  TraceJogger sink;
  const char* hostile = "a|b\nc";
  sink.onLogFuncLife(JOG_MODULE_ID, "t", hostile, FUNCLIFE_SCOPE_ENTER);
  sink.onLogFuncLife(JOG_MODULE_ID, "t", hostile, FUNCLIFE_ENTER);
  // A section never shows its argument, so the 5 is missing from the third expected marker but
  // present in the fourth and fifth.
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_SECTION_ENTER, 5, 0, 0);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_SCOPE_ENTER, 5, 0, 0);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_ENTER, 5, 0, 0);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_ENTER, 100000, 0, 0);
  // The trailing newline becomes a space that is kept: "v|1\n" gives "v 1 " and then the separator
  // and the value.
  sink.onLogValue(JOG_MODULE_ID, "t", "v|1\n", 7);
  const std::string module = moduleNameOrUnknown(JOG_MODULE_ID);
  const std::vector<std::string> expected = {
      "B|a b c",    "B|" + module + "/a b c",    "B|a b c",
      "B|a b c(5)", "B|" + module + "/a b c(5)", "B|" + module + "/a b c",
      "C|v 1 |7"};
  EXPECT_EQ(expected, markersOf(capture));
}

// Before, a null name reached the trace output as a null pointer and the process died, so each
// sink runs in a child; the parent sees how the child ended and what it printed.
TEST(SinksWithNullTexts, EverySinkTreatsANullTextAsEmpty) {
  struct Case {
    const char* name;
    // A plain function pointer, which only a lambda without captures converts to. That is why
    // trace and platform below are static: such a lambda can use them without capturing them.
    Jogger* (*make)();
  };
  static TraceJogger trace;
  static PlatformJogger platform;
  const Case cases[] = {
      {"trace", [] { return static_cast<Jogger*>(&trace); }},
      {"platform", [] { return static_cast<Jogger*>(&platform); }},
      {"trace + platform",
       [] {
         return static_cast<Jogger*>(new DualJogger<TraceJogger, PlatformJogger>(kAllModulesMask));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Failed expectations inside the body are recorded in the child's copy of the test and reach
    // the parent only as exit code 1. A crash shows up as a signal, and an exception as
    // kChildThrewExitCode.
    const JogTest::ChildResult child = JogTest::runInChild([&] {
      JogTest::ScopedProperty tags(kTagsProperty, "0x400");
      // The captures have to be created and read inside the child, because what it collects stays
      // in its own memory.
      JogTest::TraceCapture capture;
      JogTest::LogCapture log;
      Jogger* sink = c.make();
      const uint32_t serials[] = {1, 2};
      sink->onLogEnter(JOG_MODULE_ID, nullptr, AppRequest, 1);
      sink->onLogSubreqs(JOG_MODULE_ID, nullptr, AppRequest, 1, PipelineFrame, serials, 1);
      sink->onLogDiscard(JOG_MODULE_ID, nullptr, AppRequest, serials, 2);
      sink->onLogDetails(JOG_MODULE_ID, nullptr, DETAILS_INFO, nullptr, 0);
      // Only the begin tags are tried, as an end marker is a bare "E" without a name.
      for (FuncLifeTag tag : {FUNCLIFE_ENTER, FUNCLIFE_SCOPE_ENTER, FUNCLIFE_SECTION_ENTER}) {
        sink->onLogFuncLife(JOG_MODULE_ID, nullptr, nullptr, tag);
        sink->onLogFuncLifeExt(JOG_MODULE_ID, nullptr, nullptr, tag, 5, 0, 0);
      }
      sink->onLogValue(JOG_MODULE_ID, nullptr, nullptr, 3);
      // What a reader of the output would see: no "(null)" anywhere.
      for (const std::string& marker : capture.markers()) {
        EXPECT_EQ(std::string::npos, marker.find("(null)")) << marker;
      }
      for (const JogTest::LogEntry& e : log.entries()) {
        EXPECT_EQ(std::string::npos, e.text.find("(null)")) << e.text;
      }
      // The two sinks that contain a TraceJogger must still emit the slice. With an empty name,
      // the argument 5 follows the module's slash directly, giving "/(5)". This shows that a null
      // name does not simply suppress the event.
      if (std::string(c.name) != "platform") {
        EXPECT_TRUE(
            capture.contains("|" + std::string(moduleNameOrUnknown(JOG_MODULE_ID)) + "/(5)"));
      }
    });
    // Both conditions are needed, since exitCode is valid only when the child exited by itself. On
    // failure the message adds the signal, or 0 if there was none, and the child's standard error.
    EXPECT_TRUE(child.exited && child.exitCode == 0)
        << "signal " << (child.signaled ? child.signal : 0) << "\n"
        << child.stderrText;
  }
}

}  // namespace
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
