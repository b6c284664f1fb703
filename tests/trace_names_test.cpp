// Hostile names on the immediate sinks: a null text is an empty one in every sink, and a name
// can never forge or break a trace marker ('|' and newlines inside it become spaces).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DualJogger.h"
#include "JogTestSupport.h"
#include "TraceJogger.h"
#include "jog/JogTable.h"
#include "jog/PlatformJogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace {

constexpr const char* kTagsProperty = "debug.atrace.tags.enableflags";
constexpr uint32_t kAllModulesMask = 0xFFFFF000u;  // function-life events of every module

// "B|1234|name" -> "B|name": the pid says nothing about the sink.
std::string withoutPid(const std::string& marker) {
  const size_t first = marker.find('|');
  if (first == std::string::npos) return marker;
  const size_t second = marker.find('|', first + 1);
  if (second == std::string::npos) return marker.substr(0, first);
  return marker.substr(0, first) + marker.substr(second);
}

std::vector<std::string> markersOf(const JogTest::TraceCapture& capture) {
  std::vector<std::string> out;
  for (const std::string& marker : capture.markers()) out.push_back(withoutPid(marker));
  return out;
}

TEST(TraceJoggerNames, SeparatorsAndNewlinesInANameBecomeSpaces) {
  JogTest::ScopedProperty tags(kTagsProperty, "0x400");
  JogTest::TraceCapture capture;
  TraceJogger sink;
  const char* hostile = "a|b\nc";
  sink.onLogFuncLife(JOG_MODULE_ID, "t", hostile, FUNCLIFE_SCOPE_ENTER);
  sink.onLogFuncLife(JOG_MODULE_ID, "t", hostile, FUNCLIFE_ENTER);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_SECTION_ENTER, 5, 0, 0);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_SCOPE_ENTER, 5, 0, 0);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_ENTER, 5, 0, 0);
  sink.onLogFuncLifeExt(JOG_MODULE_ID, "t", hostile, FUNCLIFE_ENTER, 100000, 0, 0);
  sink.onLogValue(JOG_MODULE_ID, "t", "v|1\n", 7);
  const std::string module = moduleNameOrUnknown(JOG_MODULE_ID);
  const std::vector<std::string> expected = {
      "B|a b c", "B|" + module + "/a b c", "B|a b c", "B|a b c(5)", "B|" + module + "/a b c(5)",
      "B|" + module + "/a b c", "C|v 1 |7"};
  EXPECT_EQ(expected, markersOf(capture));
}

// Before, a null name reached the trace output as a null pointer and the process died, so each
// sink runs in a child; the parent sees how the child ended and what it printed.
TEST(SinksWithNullTexts, EverySinkTreatsANullTextAsEmpty) {
  struct Case {
    const char* name;
    Jogger* (*make)();
  };
  static TraceJogger trace;
  static PlatformJogger platform;
  const Case cases[] = {
      {"trace", [] { return static_cast<Jogger*>(&trace); }},
      {"platform", [] { return static_cast<Jogger*>(&platform); }},
      {"trace + platform",
       [] { return static_cast<Jogger*>(new DualJogger<TraceJogger, PlatformJogger>(kAllModulesMask)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JogTest::ChildResult child = JogTest::runInChild([&] {
      JogTest::ScopedProperty tags(kTagsProperty, "0x400");
      JogTest::TraceCapture capture;
      JogTest::LogCapture log;
      Jogger* sink = c.make();
      const uint32_t serials[] = {1, 2};
      sink->onLogEnter(JOG_MODULE_ID, nullptr, AppRequest, 1);
      sink->onLogSubreqs(JOG_MODULE_ID, nullptr, AppRequest, 1, PipelineFrame, serials, 1);
      sink->onLogDiscard(JOG_MODULE_ID, nullptr, AppRequest, serials, 2);
      sink->onLogDetails(JOG_MODULE_ID, nullptr, DETAILS_INFO, nullptr, 0);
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
      if (std::string(c.name) != "platform") {
        EXPECT_TRUE(capture.contains("|" + std::string(moduleNameOrUnknown(JOG_MODULE_ID)) + "/(5)"));
      }
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0)
        << "signal " << (child.signaled ? child.signal : 0) << "\n" << child.stderrText;
  }
}

}  // namespace
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
