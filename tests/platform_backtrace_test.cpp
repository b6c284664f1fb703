// Host back traces in a program that does not export its symbols: every frame is named from the
// objects' full symbol tables, with its source line where debug information exists; and the
// unwind signal does not break a restartable call of the sampled thread.
#include <dlfcn.h>
#include <stdio.h>
#include <execinfo.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jogplatform/Backtrace.h"
#include "jogplatform/Symbolizer.h"

namespace PlatformBacktraceTest {

int selfTid() { return static_cast<int>(syscall(SYS_gettid)); }

// One back trace of the calling thread and the source line of the call it was taken from.
struct Capture {
  std::string text;
  int line = 0;
};

__attribute__((noipa)) void record(Capture* capture, int line) {
  capture->line = line;
  Optik::Utils::Backtrace::unwindThreadBT(selfTid(), &capture->text);
}

// Not exported: the program is linked without its symbols in the dynamic table.
__attribute__((noipa)) void inExecutable(Capture* capture) {
  record(capture, __LINE__);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

__attribute__((noipa)) static void inStaticFunction(Capture* capture) {
  record(capture, __LINE__);
  asm volatile("" ::: "memory");
}

// Its code becomes part of inlinedInto: the frame is inlinedInto's, the line is this one's.
__attribute__((always_inline)) inline void inlinedStep(Capture* capture) {
  record(capture, __LINE__);
  asm volatile("" ::: "memory");
}

int sInlinedAtLine = 0;

__attribute__((noipa)) void inlinedInto(Capture* capture) {
  sInlinedAtLine = __LINE__ + 1;
  inlinedStep(capture);
  asm volatile("" ::: "memory");
}

void fromLibrary(void* data) {
  Capture* capture = static_cast<Capture*>(data);
  Optik::Utils::Backtrace::unwindThreadBT(selfTid(), &capture->text);
}

// Calls a library function in a loop, through the program's linkage stub, until told to stop:
// a sample lands now and then inside the stub, which on arm64 has no unwind information.
__attribute__((noipa)) void spinInLibraryCalls(const std::atomic<bool>* stop,
                                               std::atomic<bool>* spinning, unsigned* sink) {
  unsigned seed = 1;
  spinning->store(true);
  while (!stop->load(std::memory_order_relaxed)) *sink += static_cast<unsigned>(rand_r(&seed));
  asm volatile("" ::: "memory");
}

// True once done() holds, polled for at most 10 s: how long a thread takes to get somewhere is
// not guessed.
template <typename Done>
bool waitUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The system call thread tid of this process is blocked in, -1 while it runs.
long blockedSyscall(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  in >> first;
  if (first.empty() || first == "running") return -1;
  return strtol(first.c_str(), nullptr, 10);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string frameNaming(const std::string& text, const std::string& function) {
  for (const std::string& line : linesOf(text)) {
    if (line.find(" (" + function) != std::string::npos) return line;
  }
  return "";
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string executablePath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string hex(uintptr_t value) {
  char text[32];
  snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(value));
  return text;
}

}  // namespace PlatformBacktraceTest

extern "C" char _start[];  // the program's entry, in the C library's start file

using namespace PlatformBacktraceTest;

TEST(BackTraceFrames, NameEveryFunctionAndItsSourceLine) {
  // What the old dynamic-symbol lookup could not see: the dynamic table does not name these.
  for (void* address :
       {reinterpret_cast<void*>(&inExecutable), reinterpret_cast<void*>(&inStaticFunction)}) {
    Dl_info info{};
    ASSERT_TRUE(dladdr(address, &info) == 0 || info.dli_saddr != address)
        << "the suite must be linked without exporting its symbols";
  }
  const std::string self = executablePath();
  const std::string source = "/platform_backtrace_test.cpp:";
  const std::regex layout(
      "  #\\d\\d pc 0x[0-9a-f]+ \\S+ \\(.+\\+\\d+\\) \\S+:\\d+( \\(inlined by\\) \\S+:\\d+)*");
  struct Case {
    const char* what;
    void (*run)(Capture*);
    const char* function;  // the demangled name the frame must carry
    const int* inlinedAt;  // the line the frame's code was inlined at, if it was
  };
  for (const Case& c :
       {Case{"own executable", inExecutable, "PlatformBacktraceTest::inExecutable(", nullptr},
        Case{"static function", inStaticFunction, "PlatformBacktraceTest::inStaticFunction(",
             nullptr},
        Case{"inlined frame", inlinedInto, "PlatformBacktraceTest::inlinedInto(",
             &sInlinedAtLine}}) {
    SCOPED_TRACE(c.what);
    Capture capture;
    c.run(&capture);
    const std::string frame = frameNaming(capture.text, c.function);
    ASSERT_FALSE(frame.empty()) << capture.text;
    EXPECT_TRUE(std::regex_match(frame, layout)) << frame;
    EXPECT_NE(frame.find(" " + self + " ("), std::string::npos) << frame;
    // Inlined code: its own line first, then where it was inlined.
    std::string end = source + std::to_string(capture.line);
    if (c.inlinedAt != nullptr) {
      end += " (inlined by) " + std::string(__FILE__) + ":" + std::to_string(*c.inlinedAt);
    }
    EXPECT_TRUE(endsWith(frame, end)) << frame;
  }

  // A library loaded after the first use, whose inner function is hidden.
  void* library = dlopen(BACKTRACE_TEST_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Run = void (*)(void (*)(void*), void*, int*);
  const Run run = reinterpret_cast<Run>(dlsym(library, "backtraceTestLibRun"));
  ASSERT_NE(run, nullptr);
  Capture capture;
  run(fromLibrary, &capture, &capture.line);
  const std::string frame = frameNaming(capture.text, "BacktraceTestLib::hiddenStep(");
  EXPECT_NE(frame.find(std::string(" ") + BACKTRACE_TEST_LIB + " ("), std::string::npos)
      << capture.text;
  EXPECT_TRUE(endsWith(frame, "/BacktraceTestLib.cpp:" + std::to_string(capture.line))) << frame;
  EXPECT_NE(frameNaming(capture.text, "backtraceTestLibRun+"), "") << capture.text;
  dlclose(library);
}

TEST(BackTraceFrames, AnAddressInNoModuleOrUnderNoSymbol) {
  Optik::Utils::Backtrace::Symbolizer symbolizer;  // a session of its own
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const uintptr_t anonymous = reinterpret_cast<uintptr_t>(page) + 16;
  // The executable's ELF header: inside a module, before its first symbol.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&inExecutable), &info), 0);
  const uintptr_t header = reinterpret_cast<uintptr_t>(info.dli_fbase) + 16;
  struct Case {
    uintptr_t pc;
    std::string line;
  };
  // The program's entry, from a start file without line information: named, but no line,
  // though units with lines lie around it.
  const uintptr_t entry = reinterpret_cast<uintptr_t>(&_start) + 8;
  char anonymousLine[64];
  snprintf(anonymousLine, sizeof(anonymousLine), "  #03 pc 0x%lx ?? (??+0)\n",
           static_cast<unsigned long>(anonymous));
  for (const Case& c :
       {Case{anonymous, anonymousLine},
        Case{header, "  #03 pc 0x10 " + executablePath() + " (??+0)\n"},
        Case{entry, "  #03 pc 0x" + hex(entry - reinterpret_cast<uintptr_t>(info.dli_fbase)) + " " +
                        executablePath() + " (_start+8)\n"}}) {
    std::string text;
    symbolizer.appendFrame(&text, 3, c.pc, false);
    EXPECT_EQ(text, c.line);
  }
  munmap(page, 4096);
}

// Debian's libstdc++6-12-dbg ships a libstdc++ built with its debug information in the debug
// folder beside the library (a build of its own, not a debug file of the default one: the build
// ids differ). A program run with it gets its libstdc++ frames named, the thread start included.
TEST(BackTraceFrames, LibstdcxxFramesAreNamedWithTheDistributionsDebugBuild) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::terminate), &info), 0);
  const std::string library = info.dli_fname;
  const std::string debugFolder = library.substr(0, library.rfind('/')) + "/debug";
  if (getenv("JOG_TEST_DEBUG_LIBSTDCXX") == nullptr) {
    if (access((debugFolder + "/libstdc++.so.6").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "libstdc++6-12-dbg is not installed (scripts/setup.sh installs it)";
    }
    // Run this test again in a process that loads the debug build.
    const std::string command = "JOG_TEST_DEBUG_LIBSTDCXX=1 LD_LIBRARY_PATH='" + debugFolder +
                                "' '" + executablePath() +
                                "' --gtest_filter=BackTraceFrames."
                                "LibstdcxxFramesAreNamedWithTheDistributionsDebugBuild 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), child)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(child), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  ASSERT_NE(library.find("/debug/"), std::string::npos) << "not the debug build: " << library;
  std::string text;
  std::thread([&text] { Optik::Utils::Backtrace::unwindThreadBT(selfTid(), &text); }).join();
  const std::string frame = frameNaming(text, "execute_native_thread_routine");
  EXPECT_NE(frame.find("/debug/libstdc++.so.6"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(frame, std::regex("\\+\\d+\\) \\S+:\\d+"))) << frame;
}

// One session serves concurrent callers, from its first use on: each gets the lines it would
// get alone.
TEST(BackTraceFrames, ConcurrentCallersOfOneSessionGetTheSameLines) {
  void* frames[16];  // real return addresses: this suite, gtest, libc
  const int count = backtrace(frames, 16);
  constexpr int kThreads = 4;
  Optik::Utils::Backtrace::Symbolizer shared;
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < count; ++i) {
        shared.appendFrame(&texts[t], i, reinterpret_cast<uintptr_t>(frames[i]), true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Optik::Utils::Backtrace::Symbolizer alone;
  std::string expected;
  for (int i = 0; i < count; ++i) {
    alone.appendFrame(&expected, i, reinterpret_cast<uintptr_t>(frames[i]), true);
  }
  EXPECT_NE(expected.find(" (BackTraceFrames_ConcurrentCallers"), std::string::npos) << expected;
  for (const std::string& text : texts) EXPECT_EQ(text, expected);
}

// The sampled thread's blocking read is restarted after the unwind signal (SA_RESTART): it returns
// the data written later, not EINTR.
TEST(BackTraceSignal, ARestartableReadOfTheSampledThreadGoesOn) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::atomic<int> readerTid{0};
  std::atomic<bool> readEnded{false};
  ssize_t got = 0;
  int readErrno = 0;
  std::thread reader([&] {
    readerTid.store(selfTid());
    char byte = 0;
    got = read(pipeFds[0], &byte, 1);
    readErrno = errno;
    readEnded.store(true);
  });
  // The signal must find the thread inside the read, not on its way there.
  ASSERT_TRUE(waitUntil([&] { return readerTid.load() != 0; }));
  const int tid = readerTid.load();
  // (In a system call at all: under an emulator the kernel shows its own call numbers, and the
  // thread makes no other call than its read.)
  ASSERT_TRUE(waitUntil([&] { return blockedSyscall(tid) >= 0; }))
      << "the reader never blocked in its read";
  std::string text;
  Optik::Utils::Backtrace::unwindThreadBT(tid, &text);
#if !defined(__SANITIZE_THREAD__)
  // (The thread sanitizer holds the signal back until the read returns: there it cannot break
  // the read, and the thread does not answer in time.)
  EXPECT_EQ(text.find("no answer"), std::string::npos) << text;
#endif
  // The handler has answered: a broken read returns now, a restarted one blocks again.
  ASSERT_TRUE(waitUntil([&] { return readEnded.load() || blockedSyscall(tid) >= 0; }));
  EXPECT_FALSE(readEnded.load()) << "read ended with errno " << readErrno;
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  reader.join();
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(got, 1) << "read ended with errno " << readErrno;
}

// A thread sampled while it passes through a library call's linkage stub is still traced to the
// function that made the call, and on past it to the thread's start; the stub's own frame is
// named by no mapping symbol.
TEST(BackTraceSignal, AThreadInALibraryCallIsTracedThroughTheLinkageStub) {
  constexpr int kSamples = 40;
  std::atomic<bool> stop{false};
  std::atomic<bool> spinning{false};
  std::atomic<int> spinnerTid{0};
  unsigned sink = 0;
  std::thread spinner([&] {
    spinnerTid.store(selfTid());
    spinInLibraryCalls(&stop, &spinning, &sink);
  });
  // Every sample must land in the loop, not before it.
  ASSERT_TRUE(waitUntil([&] { return spinning.load(); }));
  std::string broken;  // the first sample that lost the caller or what called it
  int answered = 0;
  for (int i = 0; i < kSamples && broken.empty(); ++i) {
    std::string text;
    Optik::Utils::Backtrace::unwindThreadBT(spinnerTid.load(), &text);
    if (text.find("no answer") != std::string::npos) continue;  // (the thread sanitizer's delay)
    ++answered;
    const std::string caller = frameNaming(text, "PlatformBacktraceTest::spinInLibraryCalls(");
    // (arm64's mapping symbols, "$x" and "$d", mark code and data and name no function.)
    if (caller.empty() || endsWith(text, caller + "\n") || text.find(" ($") != std::string::npos) {
      broken = text;
    }
  }
  stop.store(true);
  spinner.join();
  EXPECT_EQ(broken, "");
#if !defined(__SANITIZE_THREAD__)
  EXPECT_GT(answered, 0) << "no sample was taken";
#endif
}
