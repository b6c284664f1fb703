// The counted initializer end to end: properties come from a host properties file, the sink of
// every mode is installed and announced, the last initializer takes it down again while other
// threads keep reporting, and a mode-16 run leaves a well-formed trace file.
#include "jog/JogInitializer.h"

#include <dirent.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DualJogger.h"
#include "JogTestSupport.h"
#include "TraceJogger.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "jog/JogFuncLife.h"
#include "jog/JogInitializerImpl.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"
#include "jogplatform/Trace.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// Must stay equal to the start of the text that startupLine builds: startupLines collects by this
// prefix, so with a mismatch it would return an empty list and the comparisons with the expected
// line would fail.
constexpr const char* kStartupPrefix = "Jog initialized: ";
// Passes the mode-16 default request filter 0x904000: processing pipes on the streaming path.
constexpr uint32_t kStreamingPipe = 0x00804001u;
// Does not: a feature-pipe node on the capture path.
constexpr uint32_t kCaptureNode = 0x01002001u;

// A file that cannot be opened yields an empty string rather than an error, so a missing file
// shows up later as a failed search for its text.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file the file sinks wrote into folder, concatenated.
std::string readFolder(const std::string& folder) {
  // A folder that does not exist reads as empty text, so a search in it simply finds nothing.
  // readdir gives no fixed order of entries, so callers may look for a text but must not depend on
  // which file comes first.
  std::string all;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") all += readFile(folder + "/" + name);
    }
    closedir(dir);
  }
  return all;
}

// What kind of sink is active, by its dynamic type.
std::string activeKind() {
  // The platform sink is one static object and is recognised by its address; the others are built
  // per configuration and need a cast. Each pair of halves is its own template instance, so a cast
  // to one dual type never matches another. The order matters for related types: a PassiveJogger
  // derived from FileJogger would be reported as "file" here.
  Jogger* sink = Jogger::active();
  if (sink == &sPlatformJogger) return "platform";
  if (dynamic_cast<TraceJogger*>(sink)) return "trace";
  if (dynamic_cast<File::FileJogger*>(sink)) return "file";
  if (dynamic_cast<File::PassiveJogger*>(sink)) return "passive";
  if (dynamic_cast<DualJogger<TraceJogger, PlatformJogger>*>(sink)) return "trace+platform";
  if (dynamic_cast<DualJogger<TraceJogger, File::FileJogger>*>(sink)) return "trace+file";
  if (dynamic_cast<DualJogger<TraceJogger, File::PassiveJogger>*>(sink)) return "trace+passive";
  return "unknown";
}

// The second-half mask of the active dual sink, or -1 when the sink is not a dual one.
int64_t activeSecondMask() {
  // The result has 64 bits so that -1 stays distinct from every 32-bit mask; in a uint32_t it
  // would be the same value as the mask 0xffffffff.
  Jogger* sink = Jogger::active();
  if (auto* d = dynamic_cast<DualJogger<TraceJogger, PlatformJogger>*>(sink)) {
    return d->secondFuncMask();
  }
  if (auto* d = dynamic_cast<DualJogger<TraceJogger, File::FileJogger>*>(sink)) {
    return d->secondFuncMask();
  }
  if (auto* d = dynamic_cast<DualJogger<TraceJogger, File::PassiveJogger>*>(sink)) {
    return d->secondFuncMask();
  }
  return -1;
}

std::string startupLine(uint32_t mode, uint32_t req, uint32_t func, uint32_t func2,
                        uint32_t details, int level) {
  // The longest line fits: 70 fixed characters, five masks of up to 8 hex digits and a level of up
  // to 11 characters make 121, plus the terminator. The mode is printed in hex, so mode 17 appears
  // as 0x11.
  char line[160];
  snprintf(line, sizeof(line),
           "Jog initialized: mode=0x%x  filters: req=0x%x func=0x%x/0x%x details=0x%x level=%d",
           mode, req, func, func2, details, level);
  return line;
}

// The globals as the start-up line would print them (func2 lives only in the dual sink).
std::string globalsLine(uint32_t func2) {
  // These are separate loads, not one snapshot, so the line is meaningful only while no
  // initializer is starting. The caller supplies func2 from the configuration it read or, where
  // only the other globals are compared, as a constant.
  return startupLine(Jogger::sMode.load(), Jogger::sModFilterMask.load(),
                     JogFuncLife::sModFilterMask.load(), func2, Jogger::sNormalDetailsMask.load(),
                     Jogger::sDetailsLevel.load());
}

// Properties come from a file named by JOG_PROPERTIES, as on a host that runs the library; file
// sinks write into a folder of the test's own.
class InitializerTest : public ::testing::Test {
 protected:
  // Both paths have to be set before setProperties, which writes to the first and stores the
  // second as the log folder. The empty list gives each test the library's defaults to start from.
  void SetUp() override {
    mPropertiesPath = mDir.path() + "/jog.properties";
    mFolder = mDir.path() + "/logs";
    setProperties({});
  }

  void TearDown() override {
    // ASSERT returns from TearDown at once, so the steps below run only when the count of live
    // initializers is back at 0.
    ASSERT_EQ(JogInitializerImpl::sInited, 0) << "a test left an initializer alive";
    // Comes before the reload, which would otherwise read this test's properties file once more.
    unsetenv("JOG_PROPERTIES");
    Host::reloadProperties();
    Host::refreshTraceTags();
    // Ending the last initializer restores the sink but leaves mode, masks and level as
    // configured, so that alone would not return the next test to its starting state.
    JogInitializerImpl::setDefaultJoggerInInit();
  }

  // Replaces the properties file and reloads it. The log folder is always set.
  void setProperties(Properties properties) {
    // The list was taken by value, so adding the folder does not change the caller's case table.
    properties.emplace_back("vendor.debug.camera.jog.folder", mFolder);
    // Truncating drops what an earlier call wrote: a property that is not in the new list is unset
    // again, not carried over from the previous case.
    std::ofstream out(mPropertiesPath, std::ios::trunc);
    out << "# written by the initializer suite\n";
    for (const auto& kv : properties) out << kv.first << " = " << kv.second << "\n";
    // Closing pushes the buffered text out to the file; a reload before this could read an empty
    // or partial file.
    out.close();
    setenv("JOG_PROPERTIES", mPropertiesPath.c_str(), 1);
    Host::reloadProperties();
    // The trace tags are themselves set through a property, debug.atrace.tags.enableflags, so they
    // are refreshed after the reload and not before it.
    Host::refreshTraceTags();
  }

  std::vector<std::string> startupLines(const JogTest::LogCapture& log) {
    std::vector<std::string> lines;
    for (const JogTest::LogEntry& e : log.entries()) {
      // rfind with position 0 can match only at the very start, which makes this a "starts with"
      // test. Besides collecting the lines, the helper checks the priority and tag of each one.
      if (e.text.rfind(kStartupPrefix, 0) == 0) {
        EXPECT_EQ(e.priority, ANDROID_LOG_INFO);
        EXPECT_EQ(e.tag, "Jog");
        lines.push_back(e.text);
      }
    }
    return lines;
  }

  JogTest::TempDir mDir;
  std::string mPropertiesPath;
  std::string mFolder;
};

// ---- Mode table --------------------------------------------------------------------------------

TEST_F(InitializerTest, EveryModeInstallsItsSinkAndAnnouncesWhatItStored) {
  // The default level of the platform sink is asked from the library instead of being written
  // down, so the expected lines follow whatever it returns here.
  const int platformLevel = JogInitializerImpl::getPlatformDefaultDetailsType();
  struct Case {
    Properties properties;
    const char* kind;
    std::string line;
  };
  // The stored mode can differ from the requested one, while the defaults still follow the
  // requested bits. Mode 3 contains bit 2 and gets level 5 like mode 2; mode 48 contains bit 16,
  // so its function mask defaults to 0xfffff000 and func2=1 copies that. The request filter
  // default 0x904000 belongs to mode 16 alone: 17, 18 and 24 start from 0. Mode 0 overrides the
  // other properties given with it: all masks become 0 and the level 1.
  const std::vector<Case> cases = {
      {{}, "platform", startupLine(1, 0, 0, 0, 0xfffff000, platformLevel)},
      {{{"vendor.debug.camera.jog.mode", "1"}, {"vendor.debug.camera.jog.filter", "0x904"}},
       "platform",
       startupLine(1, 0x904000, 0, 0, 0xfffff000, platformLevel)},
      {{{"vendor.debug.camera.jog.mode", "0"},
        {"vendor.debug.camera.jog.filter", "0x904"},
        {"vendor.debug.camera.jog.func", "0xFFFFF000"},
        {"vendor.debug.camera.jog.details", "0x904"},
        {"vendor.debug.camera.jog.level", "6"}},
       "platform",
       startupLine(1, 0, 0, 0, 0, 1)},
      {{{"vendor.debug.camera.jog.mode", "2"}}, "file", startupLine(2, 0, 0, 0, 0xfffff000, 5)},
      {{{"vendor.debug.camera.jog.mode", "8"}}, "passive", startupLine(8, 0, 0, 0, 0xfffff000, 4)},
      {{{"vendor.debug.camera.jog.mode", "16"}, {"vendor.debug.camera.jog.func2", "0x904"}},
       "trace",
       startupLine(16, 0x904000, 0xfffff000, 0, 0xfffff000, 4)},
      {{{"vendor.debug.camera.jog.mode", "17"}, {"vendor.debug.camera.jog.func2", "1"}},
       "trace+platform",
       startupLine(17, 0, 0xfffff000, 0xfffff000, 0xfffff000, platformLevel)},
      {{{"vendor.debug.camera.jog.mode", "18"}, {"vendor.debug.camera.jog.func2", "0x804"}},
       "trace+file",
       startupLine(18, 0, 0xfffff000, 0x804000, 0xfffff000, 5)},
      {{{"vendor.debug.camera.jog.mode", "24"}, {"vendor.debug.camera.jog.level", "2"}},
       "trace+passive",
       startupLine(24, 0, 0xfffff000, 0, 0xfffff000, 2)},
      // Not in the table: the platform sink, mode 1, but the other properties still apply.
      {{{"vendor.debug.camera.jog.mode", "3"}}, "platform", startupLine(1, 0, 0, 0, 0xfffff000, 5)},
      {{{"vendor.debug.camera.jog.mode", "-1"}},
       "platform",
       startupLine(1, 0, 0xfffff000, 0, 0xfffff000, 5)},
      {{{"vendor.debug.camera.jog.mode", "48"}, {"vendor.debug.camera.jog.func2", "1"}},
       "platform",
       startupLine(1, 0, 0xfffff000, 0xfffff000, 0xfffff000, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    setProperties(c.properties);
    // A new capture per case, so that the start-up lines found below are those of this case alone.
    JogTest::LogCapture log;
    // Read from the same properties the initializer is about to use. It supplies the func2 mask,
    // which has no global to be read back from.
    const auto config = JogInitializerImpl::readConfig();
    {
      JogInitializer init;
      EXPECT_EQ(activeKind(), c.kind);
      // Comparing with a one-element list also fails when the line is printed twice or not at all.
      EXPECT_EQ(startupLines(log), std::vector<std::string>{c.line});
      EXPECT_EQ(globalsLine(config.func2Mask), c.line) << "the line shows what was stored";
      // Only the dual kinds, whose names start with "trace+", hold a second mask; for the others
      // activeSecondMask would return -1.
      if (std::string(c.kind).rfind("trace+", 0) == 0) {
        EXPECT_EQ(activeSecondMask(), config.func2Mask);
      }
    }
    // The end of the last initializer puts the platform sink back and keeps the rest.
    EXPECT_EQ(Jogger::active(), &sPlatformJogger);
    EXPECT_EQ(globalsLine(config.func2Mask), c.line);
    // TearDown does not run between the cases of this loop, and the values checked above outlive
    // the initializer, so they are dealt with here before the next case.
    JogInitializerImpl::setDefaultJoggerInInit();
  }
}

// Sends one request through each mode and looks for it in the three places it could arrive. A mode
// must both deliver to its own outputs and stay out of the others, so the expected false values
// matter as much as the true ones.
TEST_F(InitializerTest, EveryModeDeliversARequestWhereItsModeSays) {
  struct Case {
    const char* mode;
    bool log, trace, file;
  };
  for (const Case& c :
       {Case{"1", true, false, false}, Case{"2", false, false, true}, Case{"8", false, false, true},
        Case{"16", false, true, false}, Case{"17", true, true, false},
        Case{"18", false, true, true}, Case{"24", false, true, true}, Case{"3", true, false, false},
        Case{"0", false, false, false}}) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    // A folder per mode keeps files of earlier cases out of the search. It must be chosen before
    // setProperties, which writes it into the properties file.
    mFolder = mDir.path() + "/logs" + c.mode;
    // The wide filter replaces the narrower default of mode 16, so the same module can be used to
    // report in each mode except 0, which ignores the property.
    setProperties({{"vendor.debug.camera.jog.mode", c.mode},
                   {"vendor.debug.camera.jog.filter", "0xFFFFF000"},
                   {"debug.atrace.tags.enableflags", "0x400"}});
    // The caller for mode 1 is a prefix of those for 16, 17 and 18. The search stays unambiguous
    // because the log capture and the folder belong to one case.
    const std::string caller = std::string("endToEndCaller") + c.mode;
    JogTest::LogCapture log;
    JogTest::TraceCapture trace;
    {
      JogInitializer init;
      // Through the caller contract: mode 0 closes the filter, so nothing is reported at all.
      if (matchModFilter(Jogger::sModFilterMask.load(), JOG_MODULE_ID)) {
        Jogger::active()->onLogEnter(JOG_MODULE_ID, caller.c_str(), AppRequest, 99);
      }
      if (std::string(c.mode) == "0") {  // errors only
        // Mode 0 stores a details mask of 0 and level 1. An error has to get through even so,
        // while a warning, one step less severe, must not.
        JOG_LOG_DETAILS(JOG_MODULE_ID, "T", DETAILS_ERROR, "errorStillShown");
        JOG_LOG_DETAILS(JOG_MODULE_ID, "T", DETAILS_WARNING, "warningHidden");
        EXPECT_TRUE(log.contains("errorStillShown"));
        EXPECT_FALSE(log.contains("warningHidden"));
      }
      Jogger::active()->onFlush(30);  // the passive sinks write only on demand
    }
    // Checked after the initializer's scope has closed, so a file sink has been taken down and its
    // output written before the folder is read.
    EXPECT_EQ(log.contains(caller), c.log);
    // The searched text is the slice name, made of request type and module name, followed by the
    // serial 99 as the slice's id.
    EXPECT_EQ(trace.contains("|AppRequest Jog|99"), c.trace);
    EXPECT_EQ(readFolder(mFolder).find(caller) != std::string::npos, c.file);
    JogInitializerImpl::setDefaultJoggerInInit();
  }
}

// Calls readConfig without creating an initializer, so the decoding is tested on its own and no
// sink is installed.
TEST_F(InitializerTest, PropertiesDecodeByTheShortFormAndCopyRules) {
  const int platformLevel = JogInitializerImpl::getPlatformDefaultDetailsType();
  struct Case {
    Properties properties;
    uint32_t req, func, func2, details;
    int level;
  };
  // The short form shifts a value that fits in 20 bits left by 12: 0x904 becomes 0x904000 and
  // 0xfffff becomes 0xfffff000, while 0x100000 is too large and stays as it is. A copy is decoded
  // again, so a filter of 0x4 is stored as 0x4000, still fits in 20 bits, and reaches func as
  // 0x4000000; 0x904000 no longer fits and is copied unchanged. An explicit 0 is a value, not a
  // missing property: in mode 16 it replaces the default filter 0x904000.
  const std::vector<Case> cases = {
      {{{"vendor.debug.camera.jog.filter", "0x904"}}, 0x904000, 0, 0, 0xfffff000, platformLevel},
      {{{"vendor.debug.camera.jog.filter", "0x904000"}}, 0x904000, 0, 0, 0xfffff000, platformLevel},
      {{{"vendor.debug.camera.jog.filter", "0x4"}}, 0x4000, 0, 0, 0xfffff000, platformLevel},
      {{{"vendor.debug.camera.jog.filter", "0xfffff"}},
       0xfffff000,
       0,
       0,
       0xfffff000,
       platformLevel},
      {{{"vendor.debug.camera.jog.filter", "0x100000"}}, 0x100000, 0, 0, 0xfffff000, platformLevel},
      // Masks are read with 64 bits and keep the low 32.
      {{{"vendor.debug.camera.jog.filter", "0xFFFFFFFF"}},
       0xffffffff,
       0,
       0,
       0xfffff000,
       platformLevel},
      {{{"vendor.debug.camera.jog.filter", "0x1FFFFF000"}},
       0xfffff000,
       0,
       0,
       0xfffff000,
       platformLevel},
      {{{"vendor.debug.camera.jog.filter", "not a number"}}, 0, 0, 0, 0xfffff000, platformLevel},
      // func 1 copies the decoded filter, and the short form applies to the copy again.
      {{{"vendor.debug.camera.jog.filter", "0x4"}, {"vendor.debug.camera.jog.func", "1"}},
       0x4000,
       0x4000000,
       0,
       0xfffff000,
       platformLevel},
      {{{"vendor.debug.camera.jog.filter", "0x904"}, {"vendor.debug.camera.jog.func", "1"}},
       0x904000,
       0x904000,
       0,
       0xfffff000,
       platformLevel},
      {{{"vendor.debug.camera.jog.mode", "16"}, {"vendor.debug.camera.jog.func", "0"}},
       0x904000,
       0,
       0,
       0xfffff000,
       4},
      {{{"vendor.debug.camera.jog.mode", "16"}, {"vendor.debug.camera.jog.filter", "0"}},
       0,
       0xfffff000,
       0,
       0xfffff000,
       4},
      // func2 only for a dual mode; 1 copies the decoded func, then the short form.
      {{{"vendor.debug.camera.jog.mode", "16"}, {"vendor.debug.camera.jog.func2", "1"}},
       0x904000,
       0xfffff000,
       0,
       0xfffff000,
       4},
      {{{"vendor.debug.camera.jog.mode", "2"}, {"vendor.debug.camera.jog.func2", "0x904"}},
       0,
       0,
       0,
       0xfffff000,
       5},
      {{{"vendor.debug.camera.jog.mode", "17"}, {"vendor.debug.camera.jog.func2", "1"}},
       0,
       0xfffff000,
       0xfffff000,
       0xfffff000,
       platformLevel},
      {{{"vendor.debug.camera.jog.mode", "17"},
        {"vendor.debug.camera.jog.func", "0x4"},
        {"vendor.debug.camera.jog.func2", "1"}},
       0,
       0x4000,
       0x4000000,
       0xfffff000,
       platformLevel},
      {{{"vendor.debug.camera.jog.mode", "18"}, {"vendor.debug.camera.jog.func2", "0x1004"}},
       0,
       0xfffff000,
       0x1004000,
       0xfffff000,
       5},
      {{{"vendor.debug.camera.jog.details", "0x904"}}, 0, 0, 0, 0x904000, platformLevel},
      {{{"vendor.debug.camera.jog.details", "0"}}, 0, 0, 0, 0, platformLevel},
      // Level defaults by mode, and the floor of 1.
      {{{"vendor.debug.camera.jog.mode", "8"}}, 0, 0, 0, 0xfffff000, 4},
      {{{"vendor.debug.camera.jog.mode", "10"}}, 0, 0, 0, 0xfffff000, 5},
      {{{"vendor.debug.camera.jog.mode", "32"}}, 0, 0, 0, 0xfffff000, 3},
      {{{"vendor.debug.camera.jog.level", "0"}}, 0, 0, 0, 0xfffff000, 1},
      {{{"vendor.debug.camera.jog.level", "-3"}}, 0, 0, 0, 0xfffff000, 1},
      {{{"vendor.debug.camera.jog.level", "6"}}, 0, 0, 0, 0xfffff000, 6},
  };
  // The rows have no names, so the index in each message identifies the failing one. EXPECT lets
  // the remaining fields and rows be checked after a failure.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    setProperties(c.properties);
    const auto config = JogInitializerImpl::readConfig();
    EXPECT_EQ(config.reqMask, c.req) << "case " << i;
    EXPECT_EQ(config.funcMask, c.func) << "case " << i;
    EXPECT_EQ(config.func2Mask, c.func2) << "case " << i;
    EXPECT_EQ(config.detailsMask, c.details) << "case " << i;
    EXPECT_EQ(config.level, c.level) << "case " << i;
  }
}

// ---- Counting ----------------------------------------------------------------------------------

TEST_F(InitializerTest, OnlyTheFirstInitializerConfiguresAndOnlyTheLastTearsDown) {
  setProperties({{"vendor.debug.camera.jog.mode", "16"}});
  JogTest::LogCapture log;
  // Held by pointer so that the first can end before the second; plain local objects would end in
  // the reverse order of their creation.
  auto first = std::make_unique<JogInitializer>();
  Jogger* sink = Jogger::active();
  // The func2 argument is a constant 0 here and below, so these comparisons cover the globals and
  // not the mask of a dual sink.
  const std::string configured = globalsLine(0);
  ASSERT_EQ(startupLines(log).size(), 1u);

  // Deliberately different from the running configuration: if the second initializer applied its
  // properties, the sink, mode and level would all change and the checks below would notice.
  setProperties({{"vendor.debug.camera.jog.mode", "17"}, {"vendor.debug.camera.jog.level", "6"}});
  auto second = std::make_unique<JogInitializer>();
  EXPECT_EQ(startupLines(log).size(), 1u) << "a second initializer prints nothing";
  EXPECT_EQ(Jogger::active(), sink);
  EXPECT_EQ(globalsLine(0), configured);

  // The first one ends before the second: the sink it built must stay alive and installed.
  first.reset();
  EXPECT_EQ(Jogger::active(), sink);
  EXPECT_EQ(globalsLine(0), configured);
  // Comparing pointers does not touch the sink itself. This call does, so a sink already released
  // would be used here, which a memory checker can report.
  Jogger::active()->onLogEnter(kStreamingPipe, "still", AppRequest, 1);

  second.reset();
  EXPECT_EQ(Jogger::active(), &sPlatformJogger);
  EXPECT_EQ(globalsLine(0), configured) << "mode, masks and level keep their values";
}

TEST_F(InitializerTest, ALaterInitializerConfiguresAgain) {
  setProperties({{"vendor.debug.camera.jog.mode", "16"}});
  { JogInitializer init; }
  setProperties({{"vendor.debug.camera.jog.mode", "17"}, {"vendor.debug.camera.jog.func2", "1"}});
  // The capture starts after the first initializer has come and gone, so the single line expected
  // at the end belongs to the second one.
  JogTest::LogCapture log;
  {
    JogInitializer init;
    EXPECT_EQ(activeKind(), "trace+platform");
    // Mode 17 defaults its function mask to 0xfffff000, and func2=1 copies that value into the
    // second half.
    EXPECT_EQ(activeSecondMask(), 0xfffff000);
  }
  EXPECT_EQ(startupLines(log).size(), 1u);
  EXPECT_EQ(Jogger::active(), &sPlatformJogger);
}

// Any value other than 0 turns the diagnostics on, hence the 7 beside the 1. The object exists
// only as long as the initializer: the pointer is null again after the scope, whatever the
// property says.
TEST_F(InitializerTest, RuntimeDiagnosticsFollowTheProperty) {
  for (const char* value : {"1", "0", "7"}) {
    setProperties({{"vendor.debug.camera.jog.rtdiag", value}});
    {
      JogInitializer init;
      EXPECT_EQ(JogRuntimeDiag::sDiag.load() != nullptr, std::string(value) != "0") << value;
    }
    EXPECT_EQ(JogRuntimeDiag::sDiag.load(), nullptr) << value;
  }
}

// ---- Teardown while other threads report -------------------------------------------------------

// Drops every log line and marker, so the race runs at full speed through the real sinks.
class DroppingHooks : public Host::LogHook, public Host::TraceHook {
 public:
  // Registers its own address with the host, so the object must outlive every thread that may
  // still log or trace; the destructor withdraws both hooks.
  DroppingHooks() {
    Host::setLogHook(this);
    Host::setTraceHook(this);
  }
  ~DroppingHooks() {
    Host::setTraceHook(nullptr);
    Host::setLogHook(nullptr);
  }
  void onLog(int, const char*, const char*) override {
    // Called from several reporters at once, so the count is atomic. Relaxed order is enough
    // because the totals are read after the threads have been joined.
    mLines.fetch_add(1, std::memory_order_relaxed);
  }
  void onMarker(const char*) override { mMarkers.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<uint64_t> mLines{0};
  std::atomic<uint64_t> mMarkers{0};
};

// Callers test the mask before they call the sink. During a switch of initializers the relaxed
// load may still give the old mask, which decides no more than whether this one event is reported.
bool requestPasses(uint32_t module) {
  return matchModFilter(Jogger::sModFilterMask.load(std::memory_order_relaxed), module);
}
bool funcPasses(uint32_t module) {
  return matchModFilter(JogFuncLife::sModFilterMask.load(std::memory_order_relaxed), module);
}

// One request's worth of every kind of event, each call reading the sink and the masks afresh.
void reportOneRequest(uint32_t module, uint32_t serial) {
  // Gives each request its own pair of sub-request serials: 7 has 14 and 15, 8 has 16 and 17.
  const uint32_t subs[] = {serial * 2, serial * 2 + 1};
  // The sink may be exchanged between any two of these calls, so an enter can go to one sink and
  // the matching exit to its successor. The sinks have to cope with halves of pairs.
  if (requestPasses(module)) Jogger::active()->onLogEnter(module, "racer", AppRequest, serial);
  if (funcPasses(module)) {
    Jogger::active()->onLogFuncLife(module, "Racer", "process", FUNCLIFE_ENTER);
  }
  if (funcPasses(module)) {
    Jogger::active()->onLogFuncLifeExt(module, "Racer", "frame", FUNCLIFE_SCOPE_ENTER, serial, 0,
                                       0);
  }
  if (requestPasses(module)) {
    Jogger::active()->onLogSubreqs(module, "racer", AppRequest, serial, PipelineFrame, subs, 2);
  }
  JOG_LOG_DETAILS(module, "Racer", DETAILS_DEBUG, "working on %u", serial);
  // Not behind a mask check, so this event reaches the active sink whatever the filters are. The
  // value cycles through 0 to 7.
  Jogger::active()->onLogValue(module, "Racer", "inflight", static_cast<int32_t>(serial & 7));
  if (funcPasses(module)) {
    Jogger::active()->onLogFuncLifeExt(module, "Racer", "frame", FUNCLIFE_SCOPE_EXIT, serial, 0, 0);
  }
  if (funcPasses(module)) {
    Jogger::active()->onLogFuncLife(module, "Racer", "process", FUNCLIFE_EXIT);
  }
  if (requestPasses(module)) {
    // Every fifth request discards its sub-requests before it exits, for example request 5
    // discards 10 and 11.
    if (serial % 5 == 0) {
      Jogger::active()->onLogDiscard(module, "racer", PipelineFrame, subs, 2);
    }
    Jogger::active()->onLogExit(module, "racer", AppRequest, serial);
  }
}

// Reporters keep calling whatever sink is active while the main thread ends and starts
// initializers of every mode. A sink released under a reporter shows up as a use after free under
// AddressSanitizer; a teardown that stops a file sink while it is still the active one never
// finishes draining under this load.
TEST_F(InitializerTest, EndingTheLastInitializerWhileThreadsReportIsSafe) {
  // Declared before the reporters and destroyed after they have been joined, so no thread calls a
  // hook that is gone.
  DroppingHooks hooks;
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  const char* modes[] = {"16", "17", "2", "8", "18", "24", "1"};

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reported{0};
  std::vector<std::thread> reporters;
  for (int t = 0; t < kThreads; ++t) {
    reporters.emplace_back([&, t] {
      // Starts each thread in a range of its own, thread 1 at 16777216, so two threads do not
      // report the same serial until one of them has passed 16 million requests.
      uint32_t serial = static_cast<uint32_t>(t) << 24;
      while (!stop.load(std::memory_order_relaxed)) {
        reportOneRequest(t % 2 ? kStreamingPipe : JOG_MODULE_ID, ++serial);
        reported.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }

  for (int round = 0; round < kRounds; ++round) {
    for (const char* mode : modes) {
      // The initializer of the previous pass has already ended here, so the properties change
      // while none is alive, but with the reporters still running against the platform sink.
      setProperties({{"debug.atrace.tags.enableflags", "0x400"},
                     {"vendor.debug.camera.jog.mode", mode},
                     {"vendor.debug.camera.jog.filter", "0xFFFFF000"},
                     {"vendor.debug.camera.jog.func", "0xFFFFF000"},
                     {"vendor.debug.camera.jog.func2", "1"},
                     {"vendor.debug.camera.jog.level", "6"},
                     {"vendor.debug.camera.jog.maxkb", "2048"},
                     {"vendor.debug.camera.jog.flushms", "50"}});
      // Read ahead of the initializer, so requests reported during its start count towards the
      // wait below. The wait is for 200 * 4 = 800 more requests summed over the reporters, not for
      // 200 from each.
      const uint64_t before = reported.load();
      // Lives until the end of the loop body, so each pass tears its sink down while the reporters
      // are calling it. That moment is what the test is about.
      JogInitializer init;
      // Let every reporter get well into the new sink before it is taken down.
      while (reported.load() < before + 200 * kThreads) std::this_thread::yield();
    }
  }
  stop = true;
  for (std::thread& t : reporters) t.join();
  EXPECT_EQ(Jogger::active(), &sPlatformJogger);
  // Shows that the reporters really got through to the log and the trace; with closed filters the
  // race would pass without having exercised a sink.
  EXPECT_GT(hooks.mMarkers.load(), 0u);
  EXPECT_GT(hooks.mLines.load(), 0u);
}

// ---- A mode-16 trace through the host trace file -----------------------------------------------

struct TraceLine {
  int tid;
  std::string marker;
};

// ftrace text lines: "<comm>-<tid> [000] .... <seconds.micros>: tracing_mark_write: <marker>".
std::vector<TraceLine> parseTraceFile(const std::string& text) {
  static const std::string kMark = ": tracing_mark_write: ";
  std::vector<TraceLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Skips blank lines and the header, whose lines start with '#'.
    if (line.empty() || line[0] == '#') continue;
    const size_t mark = line.find(kMark);
    const size_t cpu = line.find(" [");
    // Records the malformed line and goes on with the next. ASSERT cannot be used here, as it
    // returns without a value and this function returns a list.
    if (mark == std::string::npos || cpu == std::string::npos) {
      ADD_FAILURE() << "not an ftrace marker line: " << line;
      continue;
    }
    // Searches backwards from the CPU column because a thread name may contain dashes itself: in
    // "my-pool-1234 [000]" the last dash is the one before the tid 1234.
    const size_t dash = line.rfind('-', cpu);
    EXPECT_NE(dash, std::string::npos) << line;
    // The 10 is the length of "jog clock|" and must change with that text. These markers carry no
    // slice or section, so they are left out of the matching.
    if (line.compare(mark + kMark.size(), 10, "jog clock|") == 0) continue;  // wall time
    lines.push_back({std::atoi(line.substr(dash + 1, cpu - dash - 1).c_str()),
                     line.substr(mark + kMark.size())});
  }
  return lines;
}

// Cuts at each '|', so "S|100|name|7" gives four fields and "E|100" two. An empty field after a
// final '|' is not returned.
std::vector<std::string> splitMarker(const std::string& marker) {
  std::vector<std::string> fields;
  std::istringstream in(marker);
  std::string field;
  while (std::getline(in, field, '|')) fields.push_back(field);
  return fields;
}

TEST_F(InitializerTest, Mode16TraceFileHasMatchedSlicesAndNestedSections) {
  const std::string tracePath = mDir.path() + "/trace.txt";
  // The path has to be in the environment before the output is reset and the first marker is
  // written.
  setenv("JOG_TRACE_FILE", tracePath.c_str(), 1);
  Host::resetTraceOutput();
  setProperties(
      {{"vendor.debug.camera.jog.mode", "16"}, {"debug.atrace.tags.enableflags", "0x400"}});

  constexpr int kThreads = 4;
  constexpr uint32_t kRequestsPerThread = 50;
  {
    JogInitializer init;
    ASSERT_EQ(activeKind(), "trace");
    // Fixes what the rest relies on, since the properties set no filter: 0x00804001 shares the
    // bits 0x804000 with the default 0x904000, while 0x01002001 shares none.
    ASSERT_TRUE(requestPasses(kStreamingPipe));
    ASSERT_FALSE(requestPasses(kCaptureNode));

    // Each thread begins its requests and runs nested scopes; the requests of thread t are ended
    // (or discarded) by thread t + 1, so slices also cross threads.
    std::vector<std::vector<uint32_t>> handed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &handed] {
        for (uint32_t i = 0; i < kRequestsPerThread; ++i) {
          // Serials are unique over the threads as long as each has at most 1000 requests: thread
          // 2 uses 2000 to 2049. A repeated serial would count as a slice begun twice.
          const uint32_t serial = static_cast<uint32_t>(t) * 1000 + i;
          if (requestPasses(kStreamingPipe)) {
            Jogger::active()->onLogEnter(kStreamingPipe, "node", CaptureRequest, serial);
          }
          if (requestPasses(kCaptureNode)) {  // filtered out: never in the trace
            Jogger::active()->onLogEnter(kCaptureNode, "node", CaptureRequest, serial);
          }
          // One check covers the whole nest, so its begins and ends are reported together or not
          // at all.
          if (funcPasses(JOG_MODULE_ID)) {
            Jogger::active()->onLogFuncLife(JOG_MODULE_ID, "T", "process", FUNCLIFE_ENTER);
            Jogger::active()->onLogFuncLifeExt(JOG_MODULE_ID, "T", "frame", FUNCLIFE_SCOPE_ENTER, i,
                                               0, 0);
            Jogger::active()->onLogFuncLife(JOG_MODULE_ID, "T", "copy", FUNCLIFE_SECTION_ENTER);
            Jogger::active()->onLogFuncLife(JOG_MODULE_ID, "T", "copy", FUNCLIFE_SECTION_EXIT);
            Jogger::active()->onLogFuncLifeExt(JOG_MODULE_ID, "T", "frame", FUNCLIFE_SCOPE_EXIT, i,
                                               0, 0);
            Jogger::active()->onLogFuncLife(JOG_MODULE_ID, "T", "process", FUNCLIFE_EXIT);
          }
          Jogger::active()->onLogValue(JOG_MODULE_ID, "T", "depth", static_cast<int32_t>(i));
        }
      });
    }
    // Every request has begun before any thread starts to end one. Without this join an end could
    // precede its begin in the file and fail the check for matched slices.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      for (uint32_t i = 0; i < kRequestsPerThread; ++i) handed[t].push_back(t * 1000 + i);
    }
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &handed] {
        // Takes the requests of the thread before it, wrapping round: with four threads, thread 0
        // ends those of thread 3 and thread 1 those of thread 0.
        const std::vector<uint32_t>& serials = handed[(t + kThreads - 1) % kThreads];
        // The first 25 of the 50 requests end one by one through onLogExit. The other 25 go into a
        // single onLogDiscard, which has to write an end marker for each serial.
        const size_t half = serials.size() / 2;
        for (size_t i = 0; i < half; ++i) {
          if (requestPasses(kStreamingPipe)) {
            Jogger::active()->onLogExit(kStreamingPipe, "node", CaptureRequest, serials[i]);
          }
        }
        if (requestPasses(kStreamingPipe)) {
          Jogger::active()->onLogDiscard(kStreamingPipe, "node", CaptureRequest,
                                         serials.data() + half, serials.size() - half);
        }
      });
    }
    // The join is inside the initializer's scope, so the last end markers still go to the trace
    // sink and not to the platform sink.
    for (std::thread& th : threads) th.join();
  }
  // Detaches the output from the file before it is read and keeps later tests from writing to it.
  unsetenv("JOG_TRACE_FILE");
  Host::resetTraceOutput();

  const std::string text = readFile(tracePath);
  ASSERT_EQ(text.rfind("# tracer: nop", 0), 0u) << text.substr(0, 200);
  const std::vector<TraceLine> lines = parseTraceFile(text);

  // Counts per pair of slice name and id. A new entry starts at 0, a begin must bring it to 1 and
  // an end back to 0: a second begin would give 2, an end without a begin -1.
  std::map<std::pair<std::string, std::string>, int> openSlices;
  // Kept per thread because an end marker does not name its section; it closes the one opened last
  // on the same thread.
  std::map<int, std::vector<std::string>> sectionStacks;
  size_t begins = 0, ends = 0, sections = 0, counters = 0;
  for (const TraceLine& line : lines) {
    const std::vector<std::string> f = splitMarker(line.marker);
    ASSERT_GE(f.size(), 2u) << line.marker;
    if (f[0] == "S") {
      ASSERT_EQ(f.size(), 4u) << line.marker;
      EXPECT_EQ(f[2], "CaptureRequest " + std::string(moduleNameOrUnknown(kStreamingPipe)));
      EXPECT_EQ(++openSlices[std::make_pair(f[2], f[3])], 1)
          << "slice begun twice: " << line.marker;
      ++begins;
    } else if (f[0] == "F") {
      ASSERT_EQ(f.size(), 4u) << line.marker;
      EXPECT_EQ(--openSlices[std::make_pair(f[2], f[3])], 0)
          << "end without its begin: " << line.marker;
      ++ends;
    } else if (f[0] == "B") {
      ASSERT_EQ(f.size(), 3u) << line.marker;
      std::vector<std::string>& stack = sectionStacks[line.tid];
      // Each thread nests process > frame(i) > copy.
      const char* expectedParent[] = {"", "Jog/process", "frame("};
      // An empty parent stands for the outermost level, where only "Jog/process" may begin. The
      // frame is compared by prefix, as its name goes on with the frame number.
      const std::string parent = stack.empty() ? "" : stack.back();
      if (f[2] == "Jog/process") {
        EXPECT_EQ(parent, expectedParent[0]);
      } else if (f[2].rfind("frame(", 0) == 0) {
        EXPECT_EQ(parent, expectedParent[1]);
      } else {
        EXPECT_EQ(f[2], "copy");
        EXPECT_EQ(parent.rfind(expectedParent[2], 0), 0u) << parent;
      }
      stack.push_back(f[2]);
      ++sections;
    } else if (f[0] == "E") {
      std::vector<std::string>& stack = sectionStacks[line.tid];
      ASSERT_FALSE(stack.empty()) << "section end without a begin on tid " << line.tid;
      stack.pop_back();
    } else if (f[0] == "C") {
      ++counters;
    } else {
      ADD_FAILURE() << "unexpected marker " << line.marker;
    }
  }
  // 4 threads with 50 requests each make 200 slices. Every request opens three sections, 600 in
  // all, and sets one counter. The filtered node would raise the number of begins.
  const size_t requests = kThreads * kRequestsPerThread;
  EXPECT_EQ(begins, requests);
  EXPECT_EQ(ends, requests);
  EXPECT_EQ(sections, requests * 3);
  EXPECT_EQ(counters, requests);
  // Equal totals do not prove matching pairs, as a missing end and a surplus one would cancel out,
  // so each slice is checked by itself.
  for (const auto& slice : openSlices) {
    EXPECT_EQ(slice.second, 0) << "unmatched slice " << slice.first.first << " "
                               << slice.first.second;
  }
  for (const auto& stack : sectionStacks) {
    EXPECT_TRUE(stack.second.empty()) << "open sections left on tid " << stack.first;
  }
}

// ---- Dual sinks with a file half ---------------------------------------------------------------

TEST_F(InitializerTest, Mode18FileHalfGetsOnlyTheFunctionsOfItsMask) {
  // func2 decodes to 0x804000, which selects the streaming pipe for the file half. func keeps its
  // default 0xfffff000, so the trace half accepts both modules.
  setProperties({{"vendor.debug.camera.jog.mode", "18"},
                 {"vendor.debug.camera.jog.filter", "0xFFFFF000"},
                 {"vendor.debug.camera.jog.func2", "0x804"},  // kStreamingPipe, not kCaptureNode
                 {"debug.atrace.tags.enableflags", "0x400"}});
  JogTest::TraceCapture trace;
  {
    JogInitializer init;
    ASSERT_EQ(activeKind(), "trace+file");
    for (uint32_t module : {kStreamingPipe, kCaptureNode}) {
      const char* name = module == kStreamingPipe ? "funcOfStreamingPipe" : "funcOfCaptureNode";
      // Both modules pass the outer mask, so a difference between the outputs can come only from
      // the mask inside the dual sink.
      ASSERT_TRUE(funcPasses(module));
      Jogger::active()->onLogFuncLife(module, "T", name, FUNCLIFE_ENTER);
      Jogger::active()->onLogFuncLife(module, "T", name, FUNCLIFE_EXIT);
    }
    const uint32_t subs[] = {77};
    Jogger::active()->onLogSubreqs(kStreamingPipe, "node", AppRequest, 5, PipelineFrame, subs, 1);
    JOG_LOG_DETAILS(kStreamingPipe, "T", DETAILS_INFO, "detailsForTheFileOnly");
  }
  // Read after the initializer has ended, when the file half has written what it still held.
  const std::string files = readFolder(mFolder);
  EXPECT_NE(files.find("funcOfStreamingPipe"), std::string::npos) << files;
  EXPECT_EQ(files.find("funcOfCaptureNode"), std::string::npos) << files;
  EXPECT_NE(files.find("detailsForTheFileOnly"), std::string::npos) << files;
  EXPECT_NE(files.find("PipelineFrame:77"), std::string::npos) << files;
  // Two calls were made per function but the name appears once in the trace: the begin marker
  // carries it, the end marker does not.
  EXPECT_EQ(trace.count("funcOfStreamingPipe"), 1u);
  EXPECT_EQ(trace.count("funcOfCaptureNode"), 1u);
  // Details and sub-requests go to the file half alone; the same two texts were found in the files
  // above.
  EXPECT_FALSE(trace.contains("detailsForTheFileOnly"));
  EXPECT_FALSE(trace.contains("PipelineFrame"));
}

TEST_F(InitializerTest, Mode24FlushReachesThePassiveHalf) {
  setProperties({{"vendor.debug.camera.jog.mode", "24"},
                 {"vendor.debug.camera.jog.filter", "0xFFFFF000"},
                 {"vendor.debug.camera.jog.maxkb", "2048"}});
  // Stays alive to the end of the test, so text found in the folder was written by the flush and
  // not by the teardown.
  JogInitializer init;
  ASSERT_EQ(activeKind(), "trace+passive");
  Jogger::active()->onLogEnter(kStreamingPipe, "keptInMemory", AppRequest, 4242);
  EXPECT_EQ(readFolder(mFolder).find("keptInMemory"), std::string::npos)
      << "the passive sink writes only on demand";
  // The folder is read straight after this call, so the dual sink must have passed the flush on
  // and the passive half must have finished writing by the time it returns.
  Jogger::active()->onFlush(30);
  EXPECT_NE(readFolder(mFolder).find("keptInMemory"), std::string::npos);
}

}  // namespace
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
