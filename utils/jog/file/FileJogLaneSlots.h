// Which lane of a file sink a thread reserves in. Every thread that logs holds one of kSlots
// process-wide slots from its first record until it ends; a sink with n lanes in use (a power of
// two) puts slot s in lane s % n. A new thread takes the slot whose lane has the fewest threads
// (then the slot with the fewest), so a thread shares a lane only when every lane in use has one
// already; a thread that ends hands its slot back.
//
// Threading: laneSlot from any thread; the table is a set of relaxed counters (a choice made on
// a slightly stale count is still a valid slot, only less even).
#pragma once

#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace FileJogLaneSlots {

constexpr uint32_t kSlots = 16;
constexpr uint32_t kNoSlot = UINT32_MAX;

// The slot chosen at the thread's first call, with lanesInUse lanes to spread over.
uint32_t chooseSlot(uint32_t lanesInUse);
// Threads holding each slot now (for tests).
uint32_t threadsInSlot(uint32_t slot);

extern thread_local uint32_t tSlot;

// The calling thread's slot: one thread-local load after the first call.
inline uint32_t laneSlot(uint32_t lanesInUse) {
  const uint32_t slot = tSlot;
  return slot != kNoSlot ? slot : chooseSlot(lanesInUse);
}

}  // namespace FileJogLaneSlots

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
