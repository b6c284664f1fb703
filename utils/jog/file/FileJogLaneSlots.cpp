#include "file/FileJogLaneSlots.h"

#include <pthread.h>

#include <atomic>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace FileJogLaneSlots {

namespace {

std::atomic<uint32_t> sThreads[kSlots];

// Hands the slot back when its thread ends. Kept apart from tThread: a thread-local with a
// destructor is reached through an initialising wrapper, the plain word by one load.
struct SlotRelease {
  uint32_t slot = kNoSlot;
  ~SlotRelease() {
    // Release: the next holder of an owned slot sees the lane as this thread left it.
    if (slot != kNoSlot) sThreads[slot].fetch_sub(1, std::memory_order_release);
    // A record logged later in this thread's exit goes to the shared lane, under its lock: the
    // slot may be another thread's by then.
    tThread.slot = kSharedSlot;
  }
};
thread_local SlotRelease tRelease;

// fork() copies the forking thread's cached ID into the child, where the thread has another.
void forgetTidInChild() { tThread.tid = -1; }
const int sTidForkHandler = pthread_atfork(nullptr, nullptr, forgetTidInChild);

}  // namespace

int32_t lookUpTid() {
  // The library's own look-up (cached per thread there too), kept here for one load a record.
  tThread.tid = currentTid();
  return tThread.tid;
}

uint32_t chooseSlot() {
  uint32_t taken = kSharedSlot;
  for (uint32_t s = 0; s < kSharedSlot; ++s) {
    uint32_t idle = 0;
    // Acquire: pairs with the last holder's hand-back.
    if (sThreads[s].load(std::memory_order_relaxed) == 0 &&
        sThreads[s].compare_exchange_strong(idle, 1, std::memory_order_acquire)) {
      taken = s;
      break;
    }
  }
  if (taken == kSharedSlot) sThreads[kSharedSlot].fetch_add(1, std::memory_order_relaxed);
  tRelease.slot = taken;
  tThread.slot = taken;
  return taken;
}

uint32_t threadsInSlot(uint32_t slot) {
  return slot < kSlots ? sThreads[slot].load(std::memory_order_relaxed) : 0;
}

}  // namespace FileJogLaneSlots

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
