// The per-thread record of function guards. One record exists per thread that ever registered a
// function guard; the thread-local slot sThreadGuardData owns it, and the record is listed in
// the monitor's thread list for exactly its lifetime.
//
// Threading: lock guards depth, frames and flags. It is taken by the owning thread (register,
// unregister) and by the patrol thread. Lock order: the monitor's lock before a record's lock;
// the owner never holds its record's lock while it takes the monitor's lock. magic is checked
// by the patrol under the monitor's lock, and removal from the thread list happens under that
// lock before the record is destroyed, so the patrol never visits a destroyed record.
#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Optik {
namespace Utils {
namespace Jog {

constexpr uint32_t kGuardMagicAlive = 0xABCDABCDu;
constexpr uint32_t kGuardMagicDead = 0xCCCCCCCCu;
constexpr int kGuardFrameCount = 3;       // watched guards per thread; deeper ones only counted
constexpr uint32_t kGuardFlagTraced = 1;  // picked for a back trace in the current episode

// One registered function guard.
struct GuardFrame {
  int32_t warnMs;   // 0 or less: 1000 ms
  int32_t abortMs;  // 0 or less: the patrol's function abort default
  uint32_t tid;
  uint32_t moduleId;
  timespec startTime;  // CLOCK_MONOTONIC at registration
  const char* funcName;
  const char* description;
  const char* dispatchKey;  // may be null
  int* frameData;           // the caller's handle variable
};

struct ThreadGuardData {
  ThreadGuardData();
  // Leaves the monitor's thread list, then marks the record dead.
  ~ThreadGuardData();
  ThreadGuardData(const ThreadGuardData&) = delete;
  ThreadGuardData& operator=(const ThreadGuardData&) = delete;

  uint32_t magic;
  std::mutex lock;
  uint32_t tid;
  int32_t depth;  // guards registered now, including those beyond the frames
  GuardFrame frames[kGuardFrameCount];
  uint32_t flags;
  uint32_t tailMagic;
};

// Empty until the thread's first function guard; destroys the record at thread exit.
extern thread_local std::unique_ptr<ThreadGuardData> sThreadGuardData;

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
