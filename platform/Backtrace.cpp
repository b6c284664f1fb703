// Host unwinders. A thread other than the caller is asked, through a real-time signal, to record
// its own return addresses into one preallocated slot; the caller waits a bounded time and
// symbolises the addresses outside the handler (Symbolizer), where allocating and locking are
// allowed.
//
// Threading: unwinds are serialised by sUnwindLock (taken before the Symbolizer's lock), so one
// slot serves every request. The slot's request word holds the target tid and a state in one
// atomic, so a late answer to an abandoned request can never claim a newer request for another
// thread. The handler only compares and swaps that word and calls backtrace(), which was warmed
// up once outside any handler so that it never loads the unwinder library inside one.
#include "jogplatform/Backtrace.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "jogplatform/Symbolizer.h"
#include "ProcessThreads.h"

namespace Optik {
namespace Utils {
namespace Backtrace {

namespace {

constexpr int kMaxFrames = 64;
constexpr int kAnswerWaitMs = 200;   // per thread
constexpr int kFinishWaitMs = 1000;  // a handler that has started writing gets this long more
constexpr int kPollMicros = 500;
constexpr size_t kLineSize = 1024;

enum SlotState : int64_t { kIdle = 0, kRequested = 1, kWriting = 2, kDone = 3 };

int64_t requestWord(int tid, SlotState state) {
  return (static_cast<int64_t>(tid) << 32) | static_cast<int64_t>(state);
}

struct Slot {
  std::atomic<int64_t> request{0};  // tid << 32 | state
  std::atomic<int> count{0};
  void* frames[kMaxFrames];
};

Slot sSlot;
std::mutex sUnwindLock;
std::once_flag sInstallOnce;
bool sInstalled = false;  // written once under sInstallOnce
bool sSlotLost = false;   // a handler never finished: the slot cannot be reused (sUnwindLock)

int unwindSignal() { return SIGRTMIN + 3; }

int selfTid() { return static_cast<int>(syscall(SYS_gettid)); }

#if defined(__aarch64__)
// A frame record's chain is followed at most this far above the interrupted stack pointer (the
// default thread stack size), so a damaged chain cannot send the handler off the stack.
constexpr uintptr_t kFrameWalkMax = 8u << 20;

// backtrace() stops at an interrupted instruction without unwind information. On arm64 the
// linker writes none for the linkage stubs (PLT) that every call into a shared library passes
// through (on x86-64 it does), so a thread sampled in one would lose every frame above it. A
// stub touches neither the link register nor the frame pointer: the caller's return address is
// in x30, and x29 heads the chain of frame records {previous x29, return address} that the
// callers keep (GCC keeps frame records on arm64). Reads only registers and the stack between
// the interrupted sp and kFrameWalkMax above it, each record above the one before.
int continueAboveStub(const ucontext_t* context, void** frames, int count) {
  const mcontext_t& registers = context->uc_mcontext;
  if (count < 1 || count >= kMaxFrames ||
      frames[count - 1] != reinterpret_cast<void*>(registers.pc)) {
    return count;  // the unwinder went on past the interrupted frame: nothing is missing
  }
  frames[count++] = reinterpret_cast<void*>(registers.regs[30]);
  uintptr_t record = registers.regs[29];
  uintptr_t lowest = registers.sp;
  while (count < kMaxFrames && record >= lowest && record - registers.sp < kFrameWalkMax &&
         record % alignof(max_align_t) == 0) {
    const uintptr_t* words = reinterpret_cast<const uintptr_t*>(record);
    if (words[1] == 0) break;  // the outermost frame
    frames[count++] = reinterpret_cast<void*>(words[1]);
    lowest = record + 2 * sizeof(uintptr_t);
    record = words[0];
  }
  return count;
}
#endif

void onUnwindSignal(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  const int tid = selfTid();
  int64_t expected = requestWord(tid, kRequested);
  if (sSlot.request.compare_exchange_strong(expected, requestWord(tid, kWriting),
                                            std::memory_order_acq_rel)) {
    int n = ::backtrace(sSlot.frames, kMaxFrames);
#if defined(__aarch64__)
    n = continueAboveStub(static_cast<const ucontext_t*>(context), sSlot.frames, n);
#else
    (void)context;
#endif
    sSlot.count.store(n, std::memory_order_relaxed);
    sSlot.request.store(requestWord(tid, kDone), std::memory_order_release);
  }
  errno = savedErrno;
}

void install() {
  // The first backtrace() loads the unwinder; do it here, never in the handler.
  void* warm[4];
  ::backtrace(warm, 4);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = onUnwindSignal;
  // The sampled thread is usually blocked in a call: SA_RESTART lets a read, write, wait or lock
  // go on as if nothing happened. Calls the kernel never restarts after a handler (nanosleep,
  // poll, select, epoll_wait, ...) still return EINTR; the user guide says so.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sInstalled = sigaction(unwindSignal(), &action, nullptr) == 0;
}

void sleepMicros(long micros) {
  timespec pause{0, micros * 1000};
  nanosleep(&pause, nullptr);
}

void appendLine(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendLine(std::string* out, const char* format, ...) {
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (length < 0) return;
  out->append(line, std::min(static_cast<size_t>(length), sizeof(line) - 1));
  out->push_back('\n');
}

// Frames from firstReturn on are return addresses; those before it are exact addresses.
void appendFrames(std::string* out, void* const* frames, int count, int firstReturn) {
  Symbolizer& symbolizer = Symbolizer::process();
  for (int i = 0; i < count; ++i) {
    symbolizer.appendFrame(out, i, reinterpret_cast<uintptr_t>(frames[i]), i >= firstReturn);
  }
}

// The caller's own frames, without those of this unwinder.
__attribute__((noinline)) int captureSelf(void** frames) {
  const int n = ::backtrace(frames, kMaxFrames);
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&captureSelf), &self) == 0) return n;
  int skip = 0;
  while (skip < n) {
    Dl_info info;
    if (dladdr(frames[skip], &info) == 0 || info.dli_fbase != self.dli_fbase) break;
    ++skip;
  }
  std::memmove(frames, frames + skip, static_cast<size_t>(n - skip) * sizeof(void*));
  return n - skip;
}

// Called with sUnwindLock held.
void appendThread(int pid, int tid, std::string* out) {
  appendLine(out, "pid(%d) tid(%d) \"%s\"", pid, tid, threadName(tid).c_str());
  void* frames[kMaxFrames];
  if (tid == selfTid()) {
    appendFrames(out, frames, captureSelf(frames), 0);
    return;
  }
  if (!sInstalled || sSlotLost) {
    appendLine(out, "  (not unwound: the unwinder is unavailable)");
    return;
  }
  sSlot.count.store(0, std::memory_order_relaxed);
  sSlot.request.store(requestWord(tid, kRequested), std::memory_order_release);
  if (syscall(SYS_tgkill, pid, tid, unwindSignal()) != 0) {
    sSlot.request.store(kIdle, std::memory_order_release);
    appendLine(out, "  (not unwound: the thread has ended)");
    return;
  }
  bool done = false;
  for (int waited = 0; waited < kAnswerWaitMs * 1000; waited += kPollMicros) {
    if (sSlot.request.load(std::memory_order_acquire) == requestWord(tid, kDone)) {
      done = true;
      break;
    }
    sleepMicros(kPollMicros);
  }
  if (!done) {
    int64_t expected = requestWord(tid, kRequested);
    if (sSlot.request.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) {
      appendLine(out, "  (no answer within %d ms)", kAnswerWaitMs);
      return;
    }
    // The handler is writing right now: give it a little longer.
    for (int waited = 0; waited < kFinishWaitMs * 1000; waited += kPollMicros) {
      if (sSlot.request.load(std::memory_order_acquire) == requestWord(tid, kDone)) {
        done = true;
        break;
      }
      sleepMicros(kPollMicros);
    }
    if (!done) {
      sSlotLost = true;
      appendLine(out, "  (no answer within %d ms)", kAnswerWaitMs + kFinishWaitMs);
      return;
    }
  }
  const int count = std::min(sSlot.count.load(std::memory_order_relaxed), kMaxFrames);
  std::memcpy(frames, sSlot.frames, static_cast<size_t>(count) * sizeof(void*));
  sSlot.request.store(kIdle, std::memory_order_release);
  // Frame 0 is the handler itself, then come the signal return trampoline (entered, not called)
  // and the address where the thread was interrupted.
  if (count > 1) {
    appendFrames(out, frames + 1, count - 1, 2);
  }
}

}  // namespace

bool unwindThreadBT(int tid, std::string* out) {
  if (out == nullptr || tid <= 0) return false;
  std::call_once(sInstallOnce, install);
  std::lock_guard<std::mutex> held(sUnwindLock);
  appendThread(static_cast<int>(getpid()), tid, out);
  return true;
}

bool unwindCurProcessBT(std::string* out) {
  if (out == nullptr) return false;
  std::call_once(sInstallOnce, install);
  std::lock_guard<std::mutex> held(sUnwindLock);
  const int pid = static_cast<int>(getpid());
  const std::vector<int> tids = processThreads();
  for (int tid : tids) {
    appendThread(pid, tid, out);
  }
  return !tids.empty();
}

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
