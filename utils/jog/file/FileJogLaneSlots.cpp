#include "file/FileJogLaneSlots.h"

#include <atomic>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace FileJogLaneSlots {

namespace {

std::atomic<uint32_t> sThreads[kSlots];

// Hands the slot back when its thread ends. Kept apart from tSlot: a thread-local with a
// destructor is reached through an initialising wrapper, the plain word by one load.
struct SlotRelease {
  uint32_t slot = kNoSlot;
  ~SlotRelease() {
    if (slot != kNoSlot) sThreads[slot].fetch_sub(1, std::memory_order_relaxed);
  }
};
thread_local SlotRelease tRelease;

uint32_t laneLoad(uint32_t slot, uint32_t lanes) {
  uint32_t load = 0;
  for (uint32_t s = slot % lanes; s < kSlots; s += lanes) {
    load += sThreads[s].load(std::memory_order_relaxed);
  }
  return load;
}

}  // namespace

thread_local uint32_t tSlot = kNoSlot;

uint32_t chooseSlot(uint32_t lanesInUse) {
  const uint32_t lanes = lanesInUse == 0 || lanesInUse > kSlots ? kSlots : lanesInUse;
  for (;;) {
    uint32_t best = 0;
    uint32_t bestLane = UINT32_MAX;
    uint32_t bestSlot = UINT32_MAX;
    for (uint32_t s = 0; s < kSlots; ++s) {
      const uint32_t lane = laneLoad(s, lanes);
      const uint32_t own = sThreads[s].load(std::memory_order_relaxed);
      if (lane < bestLane || (lane == bestLane && own < bestSlot)) {
        best = s;
        bestLane = lane;
        bestSlot = own;
      }
    }
    // Taken only while it still has the count it was chosen by: two threads that start at once
    // would otherwise both take the same idle slot.
    uint32_t expected = bestSlot;
    if (sThreads[best].compare_exchange_strong(expected, bestSlot + 1, std::memory_order_relaxed)) {
      tRelease.slot = best;
      tSlot = best;
      return best;
    }
  }
}

uint32_t threadsInSlot(uint32_t slot) {
  return slot < kSlots ? sThreads[slot].load(std::memory_order_relaxed) : 0;
}

}  // namespace FileJogLaneSlots

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
