// The faulting thread's frames in the crash file: a child faults three calls deep, in a library
// loaded after the hook went in or in the program itself, and the crash file must hold, after
// the records, its frames with module, offset and build id; the viewer's symbolizer must then
// name every frame of ours with its function and source line.
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;

constexpr int kSteps = 3;  // the fault and the two calls above it

// The program's own three-deep fault; the same shape as the library's.
__attribute__((noipa, no_sanitize("undefined"))) void programFaultingStep(int* lines) {
  lines[0] = __LINE__ + 1;
  *static_cast<volatile int*>(nullptr) = 1;
}

__attribute__((noipa)) void programMiddleStep(int* lines) {
  lines[1] = __LINE__ + 1;
  programFaultingStep(lines);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

__attribute__((noipa)) void programOuterStep(int* lines) {
  lines[2] = __LINE__ + 1;
  programMiddleStep(lines);
  asm volatile("" ::: "memory");
}

const char* const kLibrarySteps[kSteps] = {"faultingStep", "middleStep", "outerStep"};
const char* const kProgramSteps[kSteps] = {"programFaultingStep", "programMiddleStep",
                                           "programOuterStep"};

std::string programPath() {
  char path[512];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Opens descriptors until the table is full (the soft limit lowered first, so it fills fast).
void fillDescriptorTable() {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  setrlimit(RLIMIT_NOFILE, &limit);
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
}

struct Crash {
  JogTest::ChildResult child;
  std::string path;  // the crash file
  std::string text;
};

// A call through a null function pointer: the fault is at address 0, in no module.
void (*volatile sNullFunction)() = nullptr;

__attribute__((noipa)) void callThroughNull(int*) {
  sNullFunction();
  asm volatile("" ::: "memory");
}

// In a child: the passive sink with its hook, one record, then the fault (by default the
// program's three-deep one).
Crash crashIn(bool inLibrary, bool fullTable, const std::string& folder,
              void (*programFault)(int*) = programOuterStep) {
  Crash out;
  out.child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, folder.c_str());
    Optik::Host::setProperty(kHookKey, "2");
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;  // also replaces a sanitizer's own handler
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    pthread_setname_np(pthread_self(), "crash-child");
    static PassiveJogger* sink = new PassiveJogger();  // never destroyed: the child dies with it
    sink->onInit();
    sink->onLogDetails(JOG_MODULE_ID, "Tag", DETAILS_INFO, "last words", 10);
    void (*fault)(int*) = programFault;
    if (inLibrary) {
      void* library = dlopen(CRASH_FRAMES_LIB, RTLD_NOW);  // loaded after the hook went in
      ASSERT_NE(nullptr, library) << dlerror();
      fault = reinterpret_cast<void (*)(int*)>(dlsym(library, "crashFramesLibFault"));
      ASSERT_NE(nullptr, fault);
    }
    static int lines[kSteps];  // the steps' marks; the suite reads the lines from the source
    if (fullTable) fillDescriptorTable();
    fault(lines);
  });
  const std::vector<std::string> files = FileJogTest::filesWith(folder, "_NE_");
  if (files.size() == 1) {
    out.path = folder + "/" + files[0];
    out.text = FileJogTest::readFile(out.path);
  }
  return out;
}

std::vector<std::string> frameLines(const std::string& text) {
  std::vector<std::string> frames;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    if (line.rfind("  #", 0) == 0) frames.push_back(line);
  }
  return frames;
}

// Source lines of the steps: "lines[i] = __LINE__ + 1;" marks the line of each fault or call.
std::vector<int> stepLines(const char* sourcePath) {
  std::vector<int> lines(kSteps, 0);
  const std::vector<std::string> source =
      FileJogTest::splitLines(FileJogTest::readFile(sourcePath));
  for (size_t i = 0; i < source.size(); ++i) {
    for (int step = 0; step < kSteps; ++step) {
      const std::string mark = "lines[" + std::to_string(step) + "] = __LINE__ + 1;";
      if (source[i].find(mark) != std::string::npos && lines[step] == 0) {
        lines[step] = static_cast<int>(i) + 2;  // the line after the mark, counted from 1
      }
    }
  }
  return lines;
}

// Debian's libc6-dbg: the debug files of the C library under /usr/lib/debug/.build-id.
// Whether the distribution's debug file of the frame's module (by its build id) is installed:
// on a cross build the host's libc6-dbg is of another build.
bool hasDebugFileOf(const std::string& frame) {
  const size_t at = frame.find("(BuildId: ");
  if (at == std::string::npos) return false;
  const std::string id = frame.substr(at + 10, frame.find(')', at) - at - 10);
  if (id.size() < 3) return false;
  return access(("/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug")
                    .c_str(),
                F_OK) == 0;
}

std::string runSymbolizer(const std::string& file, const std::string& environment = "") {
  std::string out;
  FILE* pipe =
      popen((environment + " " + JOGVIEW_PATH + " --symbolize '" + file + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(CrashFrames, CrashFileEndsWithTheFaultingThreadsFramesThatTheSymbolizerNames) {
  struct Case {
    bool inLibrary;
    bool fullTable;
  };
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.inLibrary ? "library" : "program") +
                 (c.fullTable ? ", descriptor table full" : ""));
    JogTest::TempDir dir;
    const Crash crash = crashIn(c.inLibrary, c.fullTable, dir.path());
    EXPECT_TRUE(crash.child.signaled && crash.child.signal == SIGSEGV) << crash.child.stderrText;
    ASSERT_FALSE(crash.text.empty()) << "no single crash file; " << crash.child.stderrText;
    EXPECT_EQ(0u, crash.text.rfind("SIGSEGV : addr = (nil)\n", 0)) << crash.text;

    // After the records: a log line of level F naming the signal and the faulting thread (this
    // child's only one), then its frames, the fault first.
    const std::vector<std::string> all = FileJogTest::splitLines(crash.text);
    // cam_jog_<pid>_NE_...: the child's pid.
    const std::string name = crash.path.substr(crash.path.rfind('/') + 1);
    const std::string pid = name.substr(8, name.find('_', 8) - 8);
    const std::regex heading("\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} +" + pid + " +" + pid +
                             " F JogFile : SIGSEGV : addr = \\(nil\\) in thread \"crash-child\"");
    ASSERT_GE(all.size(), 3u);
    EXPECT_NE(std::string::npos, all[1].find("last words"));
    EXPECT_TRUE(std::regex_match(all[2], heading)) << all[2];
    const std::vector<std::string> frames = frameLines(crash.text);
    EXPECT_EQ(all.size() - 3, frames.size()) << "only frame lines follow the heading";
    ASSERT_GT(frames.size(), static_cast<size_t>(kSteps)) << crash.text;
    const std::string module = c.inLibrary ? std::string(CRASH_FRAMES_LIB) : programPath();
    const char* const* steps = c.inLibrary ? kLibrarySteps : kProgramSteps;
    if (c.inLibrary) {  // the library's entry point is exported: named in the handler too
      EXPECT_NE(std::string::npos, frames[kSteps].find(" (crashFramesLibFault+")) << frames[kSteps];
    }
    for (int i = 0; i < kSteps; ++i) {
      SCOPED_TRACE(frames[i]);
      EXPECT_EQ(0u, frames[i].rfind("  #0" + std::to_string(i) + " pc 0x", 0));
      EXPECT_NE(std::string::npos, frames[i].find(" " + module + " "));
      EXPECT_NE(std::string::npos, frames[i].find(" (BuildId: "));
      // Hidden functions: the handler names exported functions only, and never one of these
      // after the exported function before it.
      EXPECT_EQ(frames[i].find(" (BuildId: "), frames[i].find(" (")) << "named in the handler";
    }

    // Offline, every frame of the test's modules gets a name; the three steps their lines.
    const std::vector<std::string> named =
        frameLines(runSymbolizer(dir.path() + "/" + FileJogTest::filesWith(dir.path(), "_NE_")[0]));
    ASSERT_EQ(frames.size(), named.size()) << crash.text;
    const std::vector<int> lines = stepLines(c.inLibrary ? CRASH_FRAMES_SOURCE : __FILE__);
    for (size_t i = 0; i < named.size(); ++i) {
      SCOPED_TRACE(named[i]);
      // The C library's frames are named from the distribution's debug files, by build id.
      if (named[i].find("/libc.so.6 ") != std::string::npos && hasDebugFileOf(frames[i])) {
        EXPECT_TRUE(std::regex_search(named[i], std::regex("\\) \\S+:\\d+")));
      }
      if (named[i].find(" " + module + " ") == std::string::npos) continue;
      EXPECT_EQ(std::string::npos, named[i].find("(??")) << "a frame of ours is unnamed";
      if (i < static_cast<size_t>(kSteps)) {
        EXPECT_NE(std::string::npos, named[i].find(steps[i]));
        EXPECT_NE(std::string::npos, named[i].find(".cpp:" + std::to_string(lines[i])));
      }
    }
  }
}

// A module file that is gone or is another build: the frame is named only from the debug file
// of its build id, never from a file of the same path with another build id.
TEST(CrashFrames, SymbolizerNamesFramesFromTheDebugFileOfTheirBuildIdOnly) {
  JogTest::TempDir dir;
  const Crash crash = crashIn(true, false, dir.path());
  const std::vector<std::string> frames = frameLines(crash.text);
  ASSERT_FALSE(frames.empty()) << crash.child.stderrText;
  const std::string& fault = frames[0];
  const size_t idAt = fault.find("(BuildId: ");
  ASSERT_NE(std::string::npos, idAt) << fault;
  const std::string buildId = fault.substr(idAt + 10, fault.size() - idAt - 11);
  ASSERT_GT(buildId.size(), 2u);
  const std::string debugRoot = dir.path() + "/debug";
  const std::string debugFile =
      debugRoot + "/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug";
  ASSERT_EQ(
      0, system(("mkdir -p '" + debugFile.substr(0, debugFile.rfind('/')) + "' && " + OBJCOPY_PATH +
                 " --only-keep-debug '" + CRASH_FRAMES_LIB + "' '" + debugFile + "'")
                    .c_str()));
  struct Case {
    const char* what;
    std::string module;  // the path the frame line is given
    bool debugFiles;     // JOG_DEBUGINFO_PATH names the folder of the debug file
    bool named;
  };
  for (const Case& c :
       {Case{"module gone, debug file", "/gone/libcrash_frames_lib.so", true, true},
        Case{"module gone, no debug file", "/gone/libcrash_frames_lib.so", false, false},
        Case{"another build at the path", programPath(), false, false}}) {
    SCOPED_TRACE(c.what);
    std::string line = fault;
    line.replace(line.find(CRASH_FRAMES_LIB), strlen(CRASH_FRAMES_LIB), c.module);
    const std::string file = dir.path() + "/frame.txt";
    FILE* out = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, out);
    fprintf(out, "%s\n", line.c_str());
    fclose(out);
    const std::string named =
        runSymbolizer(file, c.debugFiles ? "JOG_DEBUGINFO_PATH='" + debugRoot + "'" : "");
    if (c.named) {
      EXPECT_NE(std::string::npos, named.find("(CrashFramesTestLib::faultingStep(int*)+")) << named;
      EXPECT_NE(std::string::npos, named.find("/CrashFramesTestLib.cpp:")) << named;
    } else {
      EXPECT_EQ(line + "\n", named);
    }
  }
}

// The unwinder gets past a fault at address 0 to the caller.
TEST(CrashFrames, ACallThroughANullPointerStillShowsItsCaller) {
  JogTest::TempDir dir;
  const Crash crash = crashIn(false, false, dir.path(), callThroughNull);
  const std::vector<std::string> frames = frameLines(crash.text);
  ASSERT_GE(frames.size(), 2u) << crash.text;
  EXPECT_EQ("  #00 pc 0x0 ??", frames[0]);
  const std::vector<std::string> named = frameLines(runSymbolizer(crash.path));
  ASSERT_GE(named.size(), 2u);
  EXPECT_NE(std::string::npos, named[1].find("callThroughNull")) << named[1];
}

}  // namespace
