#include "file/CrashRendezvous.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "jogplatform/SignalSafeLine.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {
namespace CrashRendezvous {

namespace {

// The whole state in one word, so a thread that finds the file claimed also finds whose it is:
// the writing thread's tid, its signal and the phase.
enum Phase : uint64_t { kIdle = 0, kWriting = 1, kChained = 2 };
constexpr uint64_t kPhaseMask = 3;
constexpr int kSignalShift = 2;
constexpr uint64_t kSignalMask = 0xff;
constexpr int kTidShift = 10;
std::atomic<uint64_t> sState{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the state is read in a handler");

uint64_t pack(int32_t tid, int signal, Phase phase) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(tid)) << kTidShift) |
         ((static_cast<uint64_t>(signal) & kSignalMask) << kSignalShift) | phase;
}
int32_t tidOf(uint64_t state) { return static_cast<int32_t>(state >> kTidShift); }
uint64_t phaseOf(uint64_t state) { return state & kPhaseMask; }

// The list of other threads' faults. A waiting thread takes a place with one increment and
// fills it; the writing thread closes the list with one large increment, so each place is
// either in the file or told it came too late.
constexpr uint32_t kClosed = 1u << 30;
std::atomic<uint32_t> sListed{0};
OtherFault sList[kMaxListed];
std::atomic<bool> sFilled[kMaxListed];
constexpr int kFillWaitMs = 100;  // a waiting thread between taking its place and filling it

constexpr long kSliceNs = 1000000;  // 1 ms
constexpr int kProgressEveryMs = 100;
constexpr int64_t kNsPerMs = 1000000;

int64_t nowMs() {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / kNsPerMs;
}

void sleepSlice() {
  const struct timespec slice = {0, kSliceNs};
  nanosleep(&slice, nullptr);
}

// Bytes the thread has written so far ("wchar" of its /proc io file); -1 when unreadable (no
// /proc, or no descriptor left).
int64_t bytesWrittenBy(int32_t tid) {
  Optik::Utils::SignalSafeLine path;
  path.text("/proc/self/task/");
  path.number(static_cast<uint64_t>(tid), 10, 1, '0');
  path.text("/io");
  char name[64];
  const size_t length = path.size() < sizeof(name) - 1 ? path.size() : sizeof(name) - 1;
  memcpy(name, path.data(), length);
  name[length] = '\0';
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[256];
  const ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  static const char kKey[] = "wchar: ";
  const char* at = strstr(text, kKey);
  if (at == nullptr) return -1;
  int64_t bytes = 0;
  for (at += sizeof(kKey) - 1; *at >= '0' && *at <= '9'; ++at) bytes = bytes * 10 + (*at - '0');
  return bytes;
}

}  // namespace

Turn take(int32_t tid, int signal) {
  uint64_t found = kIdle;
  if (sState.compare_exchange_strong(found, pack(tid, signal, kWriting),
                                     std::memory_order_acq_rel)) {
    return Turn::First;
  }
  return tidOf(found) == tid ? Turn::Again : Turn::Other;
}

int32_t writerTid() { return tidOf(sState.load(std::memory_order_acquire)); }

int writerSignal() {
  return static_cast<int>((sState.load(std::memory_order_acquire) >> kSignalShift) & kSignalMask);
}

bool fileDone() { return phaseOf(sState.load(std::memory_order_acquire)) == kChained; }

bool listOtherFault(const OtherFault& fault) {
  const uint32_t place = sListed.fetch_add(1, std::memory_order_acq_rel);
  if (place >= kClosed) return false;
  if (place < kMaxListed) {
    sList[place] = fault;
    sFilled[place].store(true, std::memory_order_release);
  }
  return true;
}

size_t closeList(void (*visit)(void* arg, const OtherFault& fault), void* arg) {
  const uint32_t count = sListed.fetch_add(kClosed, std::memory_order_acq_rel);
  for (uint32_t i = 0; i < count && i < kMaxListed; ++i) {
    const int64_t start = nowMs();
    while (!sFilled[i].load(std::memory_order_acquire) && nowMs() - start < kFillWaitMs) {
      sleepSlice();
    }
    if (sFilled[i].load(std::memory_order_acquire) && visit != nullptr) visit(arg, sList[i]);
  }
  return count;
}

void markChained() {
  const uint64_t state = sState.load(std::memory_order_relaxed);
  sState.store((state & ~kPhaseMask) | kChained, std::memory_order_release);
}

void reset() {
  for (std::atomic<bool>& filled : sFilled) filled.store(false, std::memory_order_relaxed);
  sListed.store(0, std::memory_order_relaxed);
  sState.store(kIdle, std::memory_order_release);
}

WaitEnd awaitFirst() {
  const int64_t start = nowMs();
  int64_t lastProgress = start;
  int64_t lastPoll = start;
  int64_t chainedAt = -1;
  int64_t lastBytes = -1;
  for (;;) {
    const uint64_t state = sState.load(std::memory_order_acquire);
    if (state == kIdle) return WaitEnd::Released;
    const int64_t now = nowMs();
    if (phaseOf(state) == kChained) {
      if (chainedAt < 0) chainedAt = now;
      if (now - chainedAt >= kChainGraceMs) return WaitEnd::GraceOver;
    } else {
      if (now - lastPoll >= kProgressEveryMs) {
        lastPoll = now;
        const int64_t bytes = bytesWrittenBy(tidOf(state));
        if (bytes >= 0 && bytes != lastBytes) {
          if (lastBytes >= 0) lastProgress = now;
          lastBytes = bytes;
        }
      }
      if (now - lastProgress >= kDumpStallMs || now - start >= kDumpWaitMaxMs) {
        return WaitEnd::Stalled;
      }
    }
    sleepSlice();
  }
}

}  // namespace CrashRendezvous
}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
