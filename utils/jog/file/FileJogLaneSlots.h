// Which lane of a file sink a thread reserves in. Every thread that logs holds one of kSlots
// process-wide slots from its first record until it ends. The first kSharedSlot slots are each
// held by one thread at most: in a sink with every lane in use, slot s is lane s, and its thread
// is the lane's only producer (an owned lane, no lock). A thread that finds all of them held
// gets kSharedSlot, whose lane its threads share under the lane's lock. A sink with fewer lanes
// in use n (a power of two) puts slot s in lane s % n, shared. A new thread takes the lowest
// free slot, so slots stay dense and fold evenly onto fewer lanes; a thread that ends hands its
// slot back, and the next thread to take it continues that lane.
//
// Threading: chooseSlot from any thread, once a thread (tThread.slot holds it after). A slot passes
// from one thread to the next with release (the hand-back) and acquire (the take): the new holder
// sees every word of the lane as its last holder left it.
#pragma once

#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace FileJogLaneSlots {

constexpr uint32_t kSlots = 64;
constexpr uint32_t kSharedSlot = kSlots - 1;
constexpr uint32_t kNoSlot = UINT32_MAX;

// The slot taken at the thread's first call.
uint32_t chooseSlot();
// Threads holding each slot now (for tests).
uint32_t threadsInSlot(uint32_t slot);

// What a record asks of its thread: its slot and its kernel ID, side by side so one thread-local
// address serves both. Defined here, constant-initialised: an extern thread_local of another
// source would be reached through its initialising wrapper, a call per record.
struct ThreadWords {
  uint32_t slot = kNoSlot;
  int32_t tid = -1;  // cached; -1 after a fork (the child's thread has another ID)
};
inline thread_local ThreadWords tThread;

// The calling thread's kernel ID, looked up at its first call.
int32_t lookUpTid();

// The calling thread's kernel ID: one thread-local load after the first call.
inline int32_t laneTid() {
  const int32_t tid = tThread.tid;
  return tid >= 0 ? tid : lookUpTid();
}

}  // namespace FileJogLaneSlots

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
