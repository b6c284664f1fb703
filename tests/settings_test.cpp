// Bad settings and hostile input files: each gives one clear warning and a sane fallback, and
// nothing blocks. Covers the properties file, integer property values, JOG_LOG_LEVEL,
// JOG_TRACE_FILE, the log folder property, the values of the mode, level, tracker, clock, flush
// interval, passive history and crash hook settings (the watchdog's are in guard_input_test), the
// teardown of a built sink that is no longer the active one, and the pointer-like form of
// Jogger::sJogger.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "JogSettings.h"
#include "JogTestSinks.h"
#include "JogTestSupport.h"
#include "file/FileJogWriter.h"
#include "file/FileJoggerBase.h"
#include "file_test_helpers.h"
#include "jog/Jog.h"
#include "jog/JogInitializer.h"
#include "jog/JogInitializerImpl.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/Jogger.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"
#include "jogplatform/Trace.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace {

using JogTest::ChildResult;
using JogTest::runInChild;

// Set by runHelper in the child before the exec and looked for by the helper test, which skips
// itself without it. A plain run of the whole binary therefore never counts the helper's output as
// a test of its own.
constexpr const char* kHelperEnv = "JOG_SETTINGS_HELPER";
constexpr const char* kFolderKey = "vendor.debug.camera.jog.folder";
constexpr int kChildAlarmSeconds = 10;  // a child that blocks dies of SIGALRM instead

// The content goes out by its length, so carriage returns and NUL bytes reach the file as given.
// The stream closes on return, so a loader called next sees the whole file; truncation lets a loop
// reuse one path.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::trunc | std::ios::binary);
  out << content;
}

// Standard-error lines of the given priority letter and tag (threadtime layout: "... P TAG: ").
std::vector<std::string> linesTagged(const std::string& text, char priority, const char* tag) {
  // For 'W' and "Properties" this is " W Properties: ". The spaces and the colon make the tag
  // match whole, so "Log" does not also pick up lines of a longer tag that starts with it.
  const std::string marker = std::string(" ") + priority + " " + tag + ": ";
  std::vector<std::string> found;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    if (line.find(marker) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Captured entries of one priority and tag.
std::vector<std::string> entriesTagged(const JogTest::LogCapture& capture, int priority,
                                       const char* tag) {
  // Both fields are compared for equality, so asking for "Jog" leaves out entries tagged
  // "JogFile".
  std::vector<std::string> found;
  for (const JogTest::LogEntry& e : capture.entries()) {
    if (e.priority == priority && e.tag == tag) found.push_back(e.text);
  }
  return found;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// Runs this test binary again in a child with only the named helper test, so that whatever is
// read once per process (the log level) is read fresh.
ChildResult runHelper(const char* test,
                      const std::vector<std::pair<const char*, std::string>>& env) {
  return runInChild([&] {
    // The variables must be set before the exec, since execl hands the current environment to the
    // new image.
    for (const auto& kv : env) setenv(kv.first, kv.second.c_str(), 1);
    setenv(kHelperEnv, "1", 1);
    // The redirected descriptor survives the exec. Standard error is left alone because the
    // callers read the helper's log lines from it.
    freopen("/dev/null", "w", stdout);  // the helper's test report is not ours
    const std::string filter = std::string("--gtest_filter=SettingsHelper.") + test;
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), nullptr);
    // Reached only if execl fails. The caller expects exit code 0, so 127 shows up there as a
    // failed start and not as missing log lines.
    _exit(127);
  });
}

// ---------------------------------------------------------------------------------------------
// The properties file

class PropertiesFile : public ::testing::Test {
 protected:
  // The tests that load in this process leave both the variable and the loaded table behind. Both
  // are reset here, so a later test neither reloads a path in a deleted folder nor sees these
  // keys.
  void TearDown() override {
    unsetenv("JOG_PROPERTIES");
    Host::clearProperties();
  }
  // Loads path in a child; returns its standard error and whether "present" was loaded.
  ChildResult loadInChild(const std::string& path) {
    return runInChild([&] {
      // The default action of SIGALRM ends the process, so a loader stuck on a FIFO shows up as a
      // child that did not exit, with the signal number in the message.
      alarm(kChildAlarmSeconds);
      // /dev/zero must not grow memory without bound: a loader that tries dies here.
      const rlimit limit{512u << 20, 512u << 20};
      // The cap is 512 << 20 = 536870912 bytes of address space, soft and hard alike. It is set
      // inside the child, so the test process keeps its own limits.
      setrlimit(RLIMIT_AS, &limit);
      setenv("JOG_PROPERTIES", path.c_str(), 1);
      Host::reloadProperties();
      // The child's table is gone when it ends, so the answer travels back as text on the captured
      // standard error.
      fprintf(stderr, "present=%d\n", Host::hasProperty("present") ? 1 : 0);
    });
  }

  JogTest::TempDir mDir;
};

TEST_F(PropertiesFile, AFileThatCannotBeUsedGivesOneWarningAndAnEmptyTable) {
  const std::string fifo = mDir.path() + "/fifo";
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The case
  // therefore also proves that the loader does not wait.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = mDir.path() + "/big.properties";
  // 10 bytes of a valid line plus 1048576 of filler make 1048586, just over the limit. The good
  // first line shows that an oversized file is refused whole and not loaded up to the limit.
  writeFile(big, "present=1\n" + std::string(1u << 20, '#'));
  const std::string locked = mDir.path() + "/locked.properties";
  writeFile(locked, "present=1\n");
  chmod(locked.c_str(), 0);

  struct Case {
    std::string path;
    const char* reason;
  };
  std::vector<Case> cases = {
      {fifo, "not a regular file (FIFO)"},
      {"/dev/urandom", "not a regular file (character device)"},
      {"/dev/zero", "not a regular file (character device)"},
      {mDir.path(), "not a regular file (directory)"},
      {mDir.path() + "/missing", strerror(ENOENT)},
      {big, "larger than 1048576 bytes"},
  };
  // Root can read the file in spite of mode 0, so the permission case would load normally and fail
  // the test there.
  if (geteuid() != 0) cases.push_back({locked, strerror(EACCES)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ChildResult child = loadInChild(c.path);
    // Checked before the exit code, which means something only for a child that ended by itself. A
    // signal here points to the alarm, the memory cap or a crash.
    ASSERT_TRUE(child.exited) << "signal " << child.signal << ": " << child.stderrText;
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_TRUE(contains(child.stderrText, "present=0")) << child.stderrText;
    const std::vector<std::string> warnings = linesTagged(child.stderrText, 'W', "Properties");
    // Fatal on purpose: the checks below index the first warning.
    ASSERT_EQ(warnings.size(), 1u) << child.stderrText;
    EXPECT_TRUE(contains(warnings[0], "JOG_PROPERTIES=" + c.path)) << warnings[0];
    EXPECT_TRUE(contains(warnings[0], c.reason)) << warnings[0];
    EXPECT_TRUE(contains(warnings[0], "no properties loaded")) << warnings[0];
  }
}

TEST_F(PropertiesFile, LongLinesAreSkippedAndCountedTheRestIsLoaded) {
  const std::string path = mDir.path() + "/jog.properties";
  // "kept=" is 5 bytes, so 4091 more reach the limit exactly, and a line at the limit must still
  // load. The lines of b and c are 5002 and 9002 bytes. The second is longer than two pieces of
  // 4096, so the skip has to run on to the real line end before d=4 can be read.
  const std::string longest = "kept=" + std::string(4096 - 5, 'k');  // exactly 4096 bytes
  writeFile(path, "a=1\n" + longest + "\nb=" + std::string(5000, 'b') +
                      "\nc=" + std::string(9000, 'c') + "\r\nd=4\n");
  JogTest::LogCapture capture;
  setenv("JOG_PROPERTIES", path.c_str(), 1);
  Host::reloadProperties();
  EXPECT_EQ(property_get_int32("a", 0), 1);
  EXPECT_TRUE(Host::hasProperty("kept"));
  EXPECT_FALSE(Host::hasProperty("b"));
  EXPECT_FALSE(Host::hasProperty("c"));
  EXPECT_EQ(property_get_int32("d", 0), 4);
  const std::vector<std::string> warnings = entriesTagged(capture, ANDROID_LOG_WARN, "Properties");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(contains(warnings[0], "JOG_PROPERTIES=" + path)) << warnings[0];
  EXPECT_TRUE(contains(warnings[0], "2 lines longer than 4096 bytes skipped")) << warnings[0];
}

TEST_F(PropertiesFile, LinesThatSetNothingAreNamedByNumberTheRestCounted) {
  const std::string path = mDir.path() + "/jog.properties";
  std::string content =
      "a=1\n"
      "vendor.debug.camera.jog.mode 2\n"
      "  =5\n"
      "# comment\n"
      "\n"
      "b: 2\r\n" +
      std::string(200, 'x') + "\nc=3\n";
  for (int i = 0; i < 9; ++i) content += "junk " + std::to_string(i) + "\n";
  writeFile(path, content);
  JogTest::LogCapture capture;
  setenv("JOG_PROPERTIES", path.c_str(), 1);
  Host::reloadProperties();
  EXPECT_EQ(property_get_int32("a", 0), 1);
  EXPECT_EQ(property_get_int32("c", 0), 3);
  EXPECT_FALSE(Host::hasProperty("b"));
  const std::vector<std::string> warnings = entriesTagged(capture, ANDROID_LOG_WARN, "Properties");
  ASSERT_EQ(warnings.size(), 11u);
  const std::string head = "JOG_PROPERTIES=" + path + ": ";
  EXPECT_EQ(warnings[0], head + "line 2 \"vendor.debug.camera.jog.mode 2\" has no '='; ignored");
  EXPECT_EQ(warnings[1], head + "line 3 \"=5\" has no key before '='; ignored");
  EXPECT_EQ(warnings[2], head + "line 6 \"b: 2\" has no '='; ignored");
  // Quoted text is cut to 80 characters plus "...", so one long junk line cannot flood the log.
  EXPECT_EQ(warnings[3], head + "line 7 \"" + std::string(80, 'x') + "...\" has no '='; ignored");
  EXPECT_EQ(warnings[9], head + "line 14 \"junk 5\" has no '='; ignored");
  EXPECT_EQ(warnings[10], head + "3 more lines without a key ignored");
}

TEST_F(PropertiesFile, AKeyWithANulByteIsNamedAndItsLineIgnored) {
  const std::string path = mDir.path() + "/jog.properties";
  // The NUL is added as a one-character string because a literal holding it would end there when
  // converted to std::string. The good lines on either side show that only the damaged one is
  // dropped.
  writeFile(path, "a=1\nvendor.debug.camera.jog.mo" + std::string(1, '\0') + "de=2\nb=2\n");
  JogTest::LogCapture capture;
  setenv("JOG_PROPERTIES", path.c_str(), 1);
  Host::reloadProperties();
  EXPECT_EQ(property_get_int32("a", 0), 1);
  EXPECT_EQ(property_get_int32("b", 0), 2);
  const std::vector<std::string> warnings = entriesTagged(capture, ANDROID_LOG_WARN, "Properties");
  ASSERT_EQ(warnings.size(), 1u);
  // The byte appears as the two characters \0, so the message is not cut short at the NUL and the
  // reader sees where it sits in the key.
  EXPECT_EQ(warnings[0], "JOG_PROPERTIES=" + path +
                             ": line 2 \"vendor.debug.camera.jog.mo\\0de=2\" has a NUL byte in "
                             "its key; ignored");
}

TEST_F(PropertiesFile, ByteOrderMarkAndEveryLineEndAreAccepted) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The mark is a literal of its own because a hex escape takes every hex digit after it: joined
  // to "a=1", the last escape would swallow the "a". In the mixed case CRLF ends the first line,
  // the lone CR ends an empty one, and b=2 must load without any line end.
  const Case cases[] = {
      {"BOM",
       "\xEF\xBB\xBF"
       "a=1\nb=2\n"},
      {"CR only", "a=1\rb=2\r"},
      {"CRLF", "a=1\r\nb=2\r\n"},
      {"BOM, mixed ends, no final end",
       "\xEF\xBB\xBF"
       "a=1\r\n\rb=2"},
  };
  const std::string path = mDir.path() + "/jog.properties";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.content);
    JogTest::LogCapture capture;
    setenv("JOG_PROPERTIES", path.c_str(), 1);
    Host::reloadProperties();
    // If the mark were taken as part of the first key, a would be unset and read as 0.
    EXPECT_EQ(property_get_int32("a", 0), 1);
    EXPECT_EQ(property_get_int32("b", 0), 2);
    EXPECT_TRUE(entriesTagged(capture, ANDROID_LOG_WARN, "Properties").empty());
  }
}

TEST_F(PropertiesFile, IntegerValuesThatAreNotWholeNumbersWarnOnceWithTheDefaultUsed) {
  struct Case {
    const char* value;
    const char* reason;  // null: a whole number, no warning
    int32_t read;
  };
  // The default passed below is 1, so a refused value reads 1 and cannot be mistaken for the 2
  // that several of the texts begin with. "018" is refused although it is all digits,
  // "0x1FFFFFFFF" needs 33 bits, and "0x12" is 16 + 2 = 18.
  const Case cases[] = {
      {"abc", "not a whole number", 1},
      {"\"2\"", "not a whole number", 1},
      {"2.0", "not a whole number", 1},
      {"018", "not a whole number", 1},
      {"2 # comment", "not a whole number", 1},
      {"0x1FFFFFFFF", "out of range", 1},
      {"2", nullptr, 2},
      {"0x12", nullptr, 18},
  };
  constexpr const char* kKey = "vendor.debug.camera.jog.mode";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    JogTest::ScopedProperty property(kKey, c.value);
    JogTest::LogCapture capture;
    // The two reads use different functions, the namespaced one and the plain one, and must agree
    // on the value. Together they may log only one warning.
    EXPECT_EQ(Utils::Properties::property_get_int32(kKey, 1), c.read);
    EXPECT_EQ(property_get_int32(kKey, 1), c.read);  // a second read adds no second line
    const std::vector<std::string> warnings =
        entriesTagged(capture, ANDROID_LOG_WARN, "Properties");
    if (c.reason == nullptr) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              std::string(kKey) + "=\"" + c.value + "\" is " + c.reason + "; using the default 1");
    // Text reads keep the value verbatim: no inline comments.
    char text[PROPERTY_VALUE_MAX];
    property_get(kKey, text, "");
    EXPECT_STREQ(text, c.value);
  }
}

// ---------------------------------------------------------------------------------------------
// Environment settings of the host platform layer

TEST(SettingsHelper, LogAtEveryPriority) {
  if (getenv(kHelperEnv) == nullptr) GTEST_SKIP() << "helper of the settings suite";
  // The Android priorities are consecutive integers, so this writes six lines, one for each letter
  // of "VDIWEF" that the parent adds up.
  for (int p = ANDROID_LOG_VERBOSE; p <= ANDROID_LOG_FATAL; ++p) {
    __android_log_print(p, "Lvl", "priority %d", p);
  }
}

TEST(EnvironmentSettings, LogLevelThatIsNotALetterWarnsWithTheLevelUsed) {
  struct Case {
    const char* level;
    bool warns;
    size_t written;  // "Lvl" lines written of the six priorities
  };
  // An unknown text falls back to V, so all six lines appear. "D" drops only the verbose line and
  // leaves 5; "e" is accepted in lower case and leaves error and fatal, 2.
  const Case cases[] = {
      {"X", true, 6}, {"debug", true, 6}, {"", false, 6}, {"D", false, 5}, {"e", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const ChildResult child = runHelper("LogAtEveryPriority", {{"JOG_LOG_LEVEL", c.level}});
    ASSERT_EQ(child.exitCode, 0) << child.stderrText;
    size_t written = 0;
    // Lines are summed over all the letters, so the test checks how many priorities pass the
    // level.
    for (char p : std::string("VDIWEF")) written += linesTagged(child.stderrText, p, "Lvl").size();
    EXPECT_EQ(written, c.written) << child.stderrText;
    const std::vector<std::string> warnings = linesTagged(child.stderrText, 'W', "Log");
    if (!c.warns) {
      EXPECT_TRUE(warnings.empty()) << child.stderrText;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << child.stderrText;
    EXPECT_TRUE(contains(warnings[0], std::string("JOG_LOG_LEVEL=\"") + c.level +
                                          "\" is not one of V D I W E F S; using V"))
        << warnings[0];
  }
}

TEST(EnvironmentSettings, TraceFileThatCannotBeOpenedWarnsOnceWithPathAndReason) {
  JogTest::TempDir dir;
  // None of these folders is created, so opening the file fails with ENOENT, the reason expected
  // in the warning.
  const std::string path = dir.path() + "/no/such/folder/trace.txt";
  const ChildResult child = runInChild([&] {
    setenv("JOG_TRACE_FILE", path.c_str(), 1);
    // Called after the variable is set and before the first marker, so that the marker is tried
    // against this path. The child keeps both the variable and the trace state out of the test
    // process.
    Host::resetTraceOutput();
    // Two trace calls follow the failed setting, yet only one warning is allowed for the pair.
    atrace_begin_body("first");
    atrace_end_body();
  });
  ASSERT_EQ(child.exitCode, 0) << child.stderrText;
  const std::vector<std::string> warnings = linesTagged(child.stderrText, 'W', "Trace");
  ASSERT_EQ(warnings.size(), 1u) << child.stderrText;
  EXPECT_TRUE(contains(warnings[0], "JOG_TRACE_FILE=" + path + " cannot be opened: " +
                                        strerror(ENOENT) + "; trace markers are dropped"))
      << warnings[0];
}

// ---------------------------------------------------------------------------------------------
// The log folder property

TEST(FolderProperty, AValueLongerThanThePropertyLimitIsRefusedNotCut) {
  JogTest::TempDir dir;
  // A folder path of exactly n characters under dir.
  auto pathOf = [&](size_t n) {
    // n must be larger than the length of the folder path and its slash; otherwise the unsigned
    // subtraction below wraps to a huge count.
    std::string path = dir.path() + "/";
    path += std::string(n - path.size(), 'f');
    return path;
  };
  struct Case {
    size_t length;
    bool used;
  };
  // A property value has room for PROPERTY_VALUE_MAX - 1 characters and the terminator. The first
  // two lengths sit on either side of that limit, and 120 is well past it.
  const Case cases[] = {{PROPERTY_VALUE_MAX - 1, true}, {PROPERTY_VALUE_MAX, false}, {120, false}};
  for (const Case& c : cases) {
    const std::string path = pathOf(c.length);
    SCOPED_TRACE(path.size());
    JogTest::ScopedProperty folder(kFolderKey, path);
    JogTest::LogCapture capture;
    // Large enough for even the 120-character path, so a refusal comes from the property limit and
    // not from a short buffer.
    char buffer[128];
    memset(buffer, 'x', sizeof(buffer));
    FileJogger_getFolderPath(buffer, sizeof(buffer));
    const std::vector<std::string> warnings = entriesTagged(capture, ANDROID_LOG_WARN, "Jog");
    struct stat st;
    if (c.used) {
      EXPECT_EQ(std::string(buffer), path);
      EXPECT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_TRUE(warnings.empty());
      // The used folder is removed because the refused cases that follow expect to find the
      // temporary folder empty.
      rmdir(path.c_str());
      continue;
    }
    // Nothing was created in dir: not the cut path, not anything else.
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    // Names that start with a dot are not counted, which leaves out the "." and ".." entries.
    int entries = 0;
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 0);
    // rfind with position 0 can match only at the start, so this asks whether the result begins
    // with the test's folder. A path cut to the limit would begin with it, and must not be
    // returned.
    EXPECT_NE(std::string(buffer).rfind(dir.path(), 0), 0u) << buffer;
    ASSERT_EQ(warnings.size(), 1u);
    // The warning quotes the first PROPERTY_VALUE_MAX - 1 characters of the value; this checks
    // that start and leaves open what follows it.
    EXPECT_TRUE(contains(warnings[0],
                         std::string(kFolderKey) + "=\"" + path.substr(0, PROPERTY_VALUE_MAX - 1)))
        << warnings[0];
    EXPECT_TRUE(contains(warnings[0], "using the default /sdcard/cam_jog")) << warnings[0];
  }
}

// ---------------------------------------------------------------------------------------------
// Teardown of the sink the first initializer built

int threadsNamed(const char* name) {
  // Counts through the kernel's list of this process's threads. A thread that ends between the
  // listing and the read gives an empty name and is not counted. -1 means the list could not be
  // opened, which no caller expects as a count.
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    count += text == name;
  }
  closedir(tasks);
  return count;
}

// Threads name themselves once running and leave /proc shortly after being joined: wait a little
// for the count to settle on the expected one.
int threadsNamedSettling(const char* name, int expected) {
  // Polls up to 200 times at 10 ms, about 2 seconds in all. The last count is returned even if it
  // never settled, so the caller's comparison reports the real number.
  int count = threadsNamed(name);
  for (int i = 0; i < 200 && count != expected; ++i) {
    usleep(10 * 1000);
    count = threadsNamed(name);
  }
  return count;
}

TEST(InitializerTeardown, StopsTheBuiltSinkEvenWhenThePlatformSinkIsActiveAgain) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty mode("vendor.debug.camera.jog.mode", "2");
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty rtdiag("vendor.debug.camera.jog.rtdiag", "0");
  // Taken as a baseline, so the test depends only on the one thread its own sink adds.
  const int before = threadsNamed("FileJogger");
  {
    JogInitializer init;
    ASSERT_NE(Jogger::active(), &sPlatformJogger);
    EXPECT_EQ(threadsNamedSettling("FileJogger", before + 1), before + 1);
    // Puts the platform sink back while the initializer still owns a running file sink. A teardown
    // that looked only at the active pointer would find nothing to stop and leave the flush thread
    // behind.
    Jogger::sJogger.store(&sPlatformJogger);
  }
  // Must come after the block, since the initializer's destructor is what stops the thread.
  EXPECT_EQ(threadsNamedSettling("FileJogger", before), before);
  EXPECT_EQ(Jogger::active(), &sPlatformJogger);
  JogInitializerImpl::setDefaultJoggerInInit();
}

// ---------------------------------------------------------------------------------------------
// Setting values that are not used as given

// KiB of the RAM divided by share, as the passive sink computes its bounds.
int32_t ramKb(uint64_t share) {
  // With share 4096 the result is a quarter of the RAM in KiB, as 4096 = 4 * 1024: for 8 GiB,
  // 8589934592 / 4096 = 2097152. The widening before the multiplication avoids overflow where
  // totalram has 32 bits, and the result is capped to fit int32_t. A failed sysinfo gives 0, which
  // the caller's first check rejects.
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  return static_cast<int32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(info.totalram) * info.mem_unit / share, INT32_MAX));
}

// Each case configures the process with one setting, in the mode that reads it, and checks the
// warning (or its absence) and the value the start-up lines show in use.
TEST(SettingValues, AValueNotUsedAsGivenGetsOneWarningNamingWhatIsUsed) {
  // The quarter is the upper bound of maxkb and must lie above its lower bound of 2048, or the
  // expected values in the table would contradict each other.
  const int32_t quarterKb = ramKb(4096);
  ASSERT_GT(quarterKb, 2048) << "sysinfo gives no RAM size";
  const std::string quarter = std::to_string(quarterKb);
  // The size in use is shown rounded down to whole steps of 256 KB, as with 3000 in the table:
  // 3000 / 256 = 11, and 11 * 256 = 2816.
  const std::string quarterShown = std::to_string(quarterKb / 256 * 256);
  struct Case {
    const char* key;  // after "vendor.debug.camera.jog."
    const char* value;
    const char* mode;
    const char* tag;      // of the warning
    std::string warning;  // after "<key>=<value> "; empty: no warning
    std::string shows;    // in the start-up lines; empty: the crash hook is checked instead
    // Compared in every case, also where a start-up line is checked as well.
    bool hooked;          // the crash hook is installed while the configuration lives
  };
  const std::string notAMode = "is not one of 0 1 2 8 16 17 18 24; using 1 (the platform log)";
  // The mode column matters as much as the value: level 1000 warns in mode 1, but in mode 0 it
  // gives no warning and level=1. Mode 0 is accepted silently although it is shown as 0x1, and 24
  // is shown in hex as 0x18. The reserve rows rest on the default bound of 128 MB, whose half is
  // 64, so 65 is the first value refused.
  const Case cases[] = {
      {"mode", "3", "3", "Jog", notAMode, "mode=0x1 ", false},
      {"mode", "-2", "-2", "Jog", notAMode, "mode=0x1 ", false},
      {"mode", "0", "0", "Jog", "", "mode=0x1 ", false},
      {"mode", "24", "24", "Jog", "", "mode=0x18 ", true},
      {"level", "1000", "1", "Jog", "is out of range; using 6", "level=6", false},
      {"level", "-5", "1", "Jog", "is out of range; using 1", "level=1", false},
      {"level", "0", "1", "Jog", "is out of range; using 1", "level=1", false},
      {"level", "6", "1", "Jog", "", "level=6", false},
      {"level", "1000", "0", "Jog", "", "level=1", false},
      {"flushms", "2147483647", "2", "JogFile", "is out of range; using 60000",
       "flushInterval = 60000 ms", true},
      // 0 or less: written as soon as possible.
      {"flushms", "-1", "2", "JogFile", "", "flushInterval = -1 ms", true},
      {"flushms", "0", "2", "JogFile", "", "flushInterval = 0 ms", true},
      {"flushms", "60000", "2", "JogFile", "", "flushInterval = 60000 ms", true},
      // The continuous sink's memory bound: at least 8 MB, at most a quarter of the RAM, 0 for
      // none; a negative value is the default.
      {"contmaxmb", "1", "2", "JogFile", "is out of range; using 8 MB", "", true},
      {"contmaxmb", "7", "2", "JogFile", "is out of range; using 8 MB", "", true},
      {"contmaxmb", "8", "2", "JogFile", "", "", true},
      {"contmaxmb", "0", "2", "JogFile", "", "", true},
      {"contmaxmb", "-1", "2", "JogFile", "is out of range; using 128 MB", "", true},
      {"contmaxmb", "2147483647", "2", "JogFile",
       "is out of range; using " + std::to_string(quarterKb / 1024) + " MB", "", true},
      // Its reserve of spares: at most half the bound (128 MB here), 0 for the default.
      {"contreservemb", "0", "2", "JogFile", "", "", true},
      {"contreservemb", "-1", "2", "JogFile", "is out of range; using 4 MB", "", true},
      {"contreservemb", "64", "2", "JogFile", "", "", true},
      {"contreservemb", "65", "2", "JogFile", "is out of range; using 64 MB", "", true},
      {"maxkb", "2147483647", "8", "JogFile", "is out of range; using " + quarter,
       "maxKb = " + quarterShown + " KB", true},
      {"maxkb", "100", "8", "JogFile", "is out of range; using 2048", "maxKb = 2048 KB", true},
      {"maxkb", "3000", "8", "JogFile", "", "maxKb = 2816 KB", true},
      {"hookne", "-1", "2", "JogFile", "is out of range; using 0 (no crash hook)", "", false},
      {"hookne", "0", "8", "JogFile", "", "", false},
      {"hookne", "1", "8", "JogFile", "", "", true},
      {"hookne", "2", "2", "JogFile", "", "neHook = 2", true},
      {"hookne", "5", "2", "JogFile", "is out of range; using 2 (a full dump)", "neHook = 2", true},
      {"hookne", "2147483647", "8", "JogFile", "is out of range; using 2 (a full dump)",
       "neHook = 2", true},
      {"rtdiag", "2", "1", "Jog", "is out of range; using 1 (the tracker on)", "", false},
      {"rtdiag", "-1", "1", "Jog", "is out of range; using 1 (the tracker on)", "", false},
      {"rtdiag", "0", "1", "Jog", "", "", false},
  };
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  // Keeps the tracker off for all the rows except the rtdiag ones, whose own value is set later,
  // inside the loop, and so is the one read.
  JogTest::ScopedProperty rtdiag("vendor.debug.camera.jog.rtdiag", "0");
  for (const Case& c : cases) {
    const std::string key = std::string("vendor.debug.camera.jog.") + c.key;
    SCOPED_TRACE(key + "=" + c.value);
    // In the mode rows this and the next line set the same key. Both columns hold the same text
    // there, so the order does not matter.
    JogTest::ScopedProperty mode("vendor.debug.camera.jog.mode", c.mode);
    JogTest::ScopedProperty setting(key, c.value);
    // Opened before the initializer is built, as both the warnings and the start-up lines are
    // logged from then on.
    JogTest::LogCapture capture;
    {
      JogInitializer init;
      struct sigaction action;
      // A null new action only reads the current handler. It has to be asked for inside this
      // block, while the configuration lives.
      sigaction(SIGSEGV, nullptr, &action);
      EXPECT_EQ(action.sa_sigaction == &File::FileJoggerBase::sigHandler, c.hooked);
      if (std::string(c.key) == "rtdiag") {
        // Out-of-range values turn the tracker on, so "0" is the one value that leaves the pointer
        // null.
        EXPECT_EQ(JogRuntimeDiag::sDiag.load() != nullptr, std::string(c.value) != "0");
      }
    }  // the flush threads have logged their start when it ends
    JogInitializerImpl::setDefaultJoggerInInit();

    std::vector<std::string> warnings;
    // Searched by key and not by tag, so a second warning under another tag is counted as well.
    // The tag is then checked as part of the joined text.
    for (const JogTest::LogEntry& e : capture.entries()) {
      if (e.priority == ANDROID_LOG_WARN && contains(e.text, key + "=")) {
        warnings.push_back(e.tag + ": " + e.text);
      }
    }
    if (c.warning.empty()) {
      // The streamed part is evaluated only when the check fails, and then there is a first
      // element to show.
      EXPECT_TRUE(warnings.empty()) << warnings[0];
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], std::string(c.tag) + ": " + key + "=" + c.value + " " + c.warning);
    }
    if (!c.shows.empty()) {
      EXPECT_TRUE(capture.contains(c.shows));
    }
  }
}

// The file sinks read the clock setting when they are built; its reader is checked directly.
TEST(SettingValues, AClockSettingOtherThan0Or1IsTheRealTimeClockWithOneWarning) {
  struct Case {
    const char* value;
    bool monotonic;
    bool warns;
  };
  // False stands for the real-time clock, so 2 and -1 give the same result as 0 and differ only by
  // the warning.
  const Case cases[] = {
      {"0", false, false}, {"1", true, false}, {"2", false, true}, {"-1", false, true}};
  constexpr const char* kKey = "vendor.debug.camera.jog.monoclock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    JogTest::ScopedProperty clock(kKey, c.value);
    JogTest::LogCapture capture;
    EXPECT_EQ(readMonoClock(), c.monotonic);
    const std::vector<std::string> warnings = entriesTagged(capture, ANDROID_LOG_WARN, "JogFile");
    if (!c.warns) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], std::string(kKey) + "=" + c.value +
                               " is out of range; using 0 (the real-time clock)");
  }
}

// ---------------------------------------------------------------------------------------------
// The record walk over damaged bytes (the crash handler walks buffers of a failing process)

TEST(RecordWalk, DamagedRecordsAreSteppedOverOrEndTheWalkAndNothingPastThemIsRead) {
  struct Case {
    const char* damage;
    uint32_t stepped;         // records the walk steps over
    const char* lastLineHas;  // the last line written
  };
  // A bad count or name leaves the record's size usable, so the walk passes over it and still
  // reaches onLast, which keeps its number 3. A bad size leaves no way to find the next record, so
  // the walk ends after the first and onFirst is the last line.
  const Case cases[] = {
      {"none", 3, "onLast #3"},
      {"discard count past the record", 3, "onLast #3"},
      {"discard name pointer outside", 3, "onLast #3"},
      {"discard size not a multiple of 8", 1, "onFirst #1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    JogTest::TempDir dir;
    // In a child: before the walk checked records, a damaged one could crash it.
    const ChildResult child = runInChild([&] {
      FileJogTest::RecordProbe probe;
      // The three calls put three records into the buffer in this order; the damage is done to the
      // middle one, so there is a good record on each side of it.
      probe.onLogEnter(JOG_MODULE_ID, "onFirst", AppRequest, 1);
      const uint32_t serials[] = {7, 8};
      probe.onLogDiscard(JOG_MODULE_ID, "onDrop", AppRequest, serials, 2);
      probe.onLogExit(JOG_MODULE_ID, "onLast", AppRequest, 1);

      uint8_t* data = probe.currentBuffer()->data;
      // Records lie back to back, so the size held in the first one's header word is the offset of
      // the second.
      const auto* first = reinterpret_cast<File::LogHeader*>(data);
      auto* discard =
          reinterpret_cast<File::LogDiscard*>(data + File::LogHeader::sizeOf(first->word.load()));
      const std::string damage = c.damage;
      // 1 << 24 is 16777216 serials in a record that was logged with two.
      if (damage == "discard count past the record") discard->count = 1u << 24;
      // The literal lies in the program's own data and not in the buffer. It could be read without
      // a crash, so the test relies on the missing "(discard)" line to show that the pointer was
      // refused.
      if (damage == "discard name pointer outside") discard->callerName = "outside the record";
      if (damage == "discard size not a multiple of 8") {
        // The kind is kept and only the size changes, by 4, so the alignment of the size is the
        // one thing wrong with the header.
        const uint32_t word = discard->header.word.load();
        discard->header.word.store(File::LogHeader::makeWord(File::LogHeader::kindOf(word),
                                                             File::LogHeader::sizeOf(word) - 4));
      }

      File::FileJogWriter writer;
      writer.setFolder(dir.path().c_str());
      // A failure here only returns from the lambda. The parent then misses the "stepped=" text
      // and fails on that.
      ASSERT_TRUE(writer.open(true, "", true));
      fprintf(stderr, "stepped=%u\n", probe.writeAll(writer));
      // Closed before the child ends, as the parent then reads the log files from the shared
      // folder.
      writer.close();
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    ASSERT_EQ(child.exitCode, 0) << child.stderrText;
    EXPECT_TRUE(contains(child.stderrText, "stepped=" + std::to_string(c.stepped)))
        << child.stderrText;
    const std::vector<std::string> lines =
        FileJogTest::splitLines(FileJogTest::readLogFiles(dir.path()));
    // Fatal because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), c.lastLineHas)) << lines.back();
    // Only the undamaged run may write the discard record. In the damaged runs it is stepped over
    // or ends the walk, but never turns into a line.
    const bool discardWritten = contains(FileJogTest::readLogFiles(dir.path()), "(discard)");
    EXPECT_EQ(discardWritten, std::string(c.damage) == "none");
  }
}

// ---------------------------------------------------------------------------------------------
// Jogger::sJogger used like a pointer

class CountingSink : public JogTest::NullSink {
 public:
  void onLogEnter(uint32_t, const char*, RequestTypeId, uint32_t serial) override {
    // Keeping the serial is enough to show that the call reached this sink with its arguments in
    // place.
    lastSerial = serial;
  }
  uint32_t lastSerial = 0;
};

TEST(ActiveSinkPointer, CallsThroughArrowAndConvertsLikeAPointer) {
  static_assert(sizeof(Jogger::sJogger) == sizeof(Jogger*), "the exported word keeps its size");
  static_assert(std::is_standard_layout<decltype(Jogger::sJogger)>::value, "and its layout");
  CountingSink sink;
  // The sink lives on this stack frame, so the previous pointer must be back before the test
  // returns. The checks up to the store are non-fatal for that reason: an early return would leave
  // a dangling active sink.
  Jogger* saved = Jogger::sJogger.exchange(&sink);
  Jogger::sJogger->onLogEnter(JOG_MODULE_ID, "test", AppRequest, 42);
  // Initializing a plain pointer uses the implicit conversion, while the check further down passes
  // a memory order to load(); both must give the same sink.
  const Jogger* seen = Jogger::sJogger;
  EXPECT_EQ(seen, &sink);
  EXPECT_EQ(sink.lastSerial, 42u);
  EXPECT_EQ(Jogger::sJogger.load(std::memory_order_relaxed), &sink);
  Jogger::sJogger.store(saved);
  EXPECT_EQ(Jogger::active(), saved);
}

}  // namespace
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
