// Host back traces in a program that does not export its symbols: every frame is named from the
// objects' full symbol tables, with its source line where debug information exists; and the
// unwind signal does not break a restartable call of the sampled thread.
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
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

__attribute__((noipa)) void inlinedInto(Capture* capture) {
  inlinedStep(capture);
  asm volatile("" ::: "memory");
}

void fromLibrary(void* data) {
  Capture* capture = static_cast<Capture*>(data);
  Optik::Utils::Backtrace::unwindThreadBT(selfTid(), &capture->text);
}

// Calls a library function in a loop, through the program's linkage stub, until told to stop:
// a sample lands now and then inside the stub, which on arm64 has no unwind information.
__attribute__((noipa)) void spinInLibraryCalls(const std::atomic<bool>* stop, unsigned* sink) {
  unsigned seed = 1;
  while (!stop->load(std::memory_order_relaxed)) *sink += static_cast<unsigned>(rand_r(&seed));
  asm volatile("" ::: "memory");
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

}  // namespace PlatformBacktraceTest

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
  const std::regex layout("  #\\d\\d pc 0x[0-9a-f]+ \\S+ \\(.+\\+\\d+\\) \\S+:\\d+");
  struct Case {
    const char* what;
    void (*run)(Capture*);
    const char* function;  // the demangled name the frame must carry
  };
  for (const Case& c :
       {Case{"own executable", inExecutable, "PlatformBacktraceTest::inExecutable("},
        Case{"static function", inStaticFunction, "PlatformBacktraceTest::inStaticFunction("},
        Case{"inlined frame", inlinedInto, "PlatformBacktraceTest::inlinedInto("}}) {
    SCOPED_TRACE(c.what);
    Capture capture;
    c.run(&capture);
    const std::string frame = frameNaming(capture.text, c.function);
    ASSERT_FALSE(frame.empty()) << capture.text;
    EXPECT_TRUE(std::regex_match(frame, layout)) << frame;
    EXPECT_NE(frame.find(" " + self + " ("), std::string::npos) << frame;
    EXPECT_TRUE(endsWith(frame, source + std::to_string(capture.line))) << frame;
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
  char anonymousLine[64];
  snprintf(anonymousLine, sizeof(anonymousLine), "  #03 pc 0x%lx ?? (??+0)\n",
           static_cast<unsigned long>(anonymous));
  for (const Case& c : {Case{anonymous, anonymousLine},
                        Case{header, "  #03 pc 0x10 " + executablePath() + " (??+0)\n"}}) {
    std::string text;
    symbolizer.appendFrame(&text, 3, c.pc, false);
    EXPECT_EQ(text, c.line);
  }
  munmap(page, 4096);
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
  ssize_t got = 0;
  int readErrno = 0;
  std::thread reader([&] {
    readerTid.store(selfTid());
    char byte = 0;
    got = read(pipeFds[0], &byte, 1);
    readErrno = errno;
  });
  while (readerTid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the read
  std::string text;
  Optik::Utils::Backtrace::unwindThreadBT(readerTid.load(), &text);
#if !defined(__SANITIZE_THREAD__)
  // (The thread sanitizer holds the signal back until the read returns: there it cannot break
  // the read, and the thread does not answer in time.)
  EXPECT_EQ(text.find("no answer"), std::string::npos) << text;
#endif
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a broken read would end now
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
  std::atomic<int> spinnerTid{0};
  unsigned sink = 0;
  std::thread spinner([&] {
    spinnerTid.store(selfTid());
    spinInLibraryCalls(&stop, &sink);
  });
  while (spinnerTid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string broken;  // the first sample that lost the caller or what called it
  for (int i = 0; i < kSamples && broken.empty(); ++i) {
    std::string text;
    Optik::Utils::Backtrace::unwindThreadBT(spinnerTid.load(), &text);
    if (text.find("no answer") != std::string::npos) continue;  // (the thread sanitizer's delay)
    const std::string caller = frameNaming(text, "PlatformBacktraceTest::spinInLibraryCalls(");
    // (arm64's mapping symbols, "$x" and "$d", mark code and data and name no function.)
    if (caller.empty() || endsWith(text, caller + "\n") || text.find(" ($") != std::string::npos) {
      broken = text;
    }
  }
  stop.store(true);
  spinner.join();
  EXPECT_EQ(broken, "");
}
