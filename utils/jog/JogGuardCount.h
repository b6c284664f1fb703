// The monitor's guard counter: how many function guards, request guards and time bombs are
// registered, and the wake-up of a patrol that sleeps because that number is 0.
//
// Function guards are counted in a cell chosen by the owner's thread ID, each cell on a cache
// line of its own, so threads that register guards at the same time write different lines;
// request guards and time bombs, registered under the monitor's lock anyway, share one more
// cell. load() sums the cells. A function guard is counted and uncounted on its own thread, in
// the same cell, so a thread cell never reads less than the guards still registered in it. The
// shared cell may: an item's removal can come before its own late addition. Either way, a sum
// that reads too low has an addition still to come, and that addition wakes the patrol below.
//
// Waking the patrol without a shared write on every registration: the patrol, under the
// monitor's lock, announces its untimed wait (idle, seq_cst store) and only then reads the
// cells (seq_cst); a registration adds to its cell (seq_cst read-modify-write) and only then
// reads idle (seq_cst). In the single order of these seq_cst operations, either the patrol's
// sum sees the registration, or the registration sees idle set and notifies the patrol under
// the monitor's lock, which the patrol holds from its announcement into the wait. idle is
// written only when the patrol starts or ends such a wait, so its line stays shared in every
// reader's cache.
#pragma once

#include <atomic>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

class JogGuardCount {
 public:
  static constexpr uint32_t kThreadCells = 64;

  // A function guard of thread tid: +1 (true when the patrol must be woken), -1.
  bool addFunc(uint32_t tid) { return add(mThreadCells[tid % kThreadCells]); }
  void removeFunc(uint32_t tid) {
    mThreadCells[tid % kThreadCells].value.fetch_sub(1, std::memory_order_relaxed);
  }
  // A request guard or time bomb, under the monitor's lock: +1 (true when the patrol must be
  // woken), -1.
  bool addShared() { return add(mShared); }
  void removeShared() { mShared.value.fetch_sub(1, std::memory_order_relaxed); }

  // Every item registered now.
  int32_t load(std::memory_order order = std::memory_order_seq_cst) const {
    int32_t sum = mShared.value.load(order);
    for (const Cell& cell : mThreadCells) sum += cell.value.load(order);
    return sum;
  }

  // The patrol, under the monitor's lock, before an untimed wait: true when the count is 0 and
  // the wait may begin; leaveIdle once it has woken.
  bool enterIdle() {
    mIdle.flag.store(true, std::memory_order_seq_cst);
    if (load(std::memory_order_seq_cst) == 0) return true;
    leaveIdle();
    return false;
  }
  void leaveIdle() { mIdle.flag.store(false, std::memory_order_seq_cst); }

 private:
  struct alignas(64) Cell {
    std::atomic<int32_t> value{0};
  };
  struct alignas(64) Idle {
    std::atomic<bool> flag{false};
  };

  bool add(Cell& cell) {
    cell.value.fetch_add(1, std::memory_order_seq_cst);
    return mIdle.flag.load(std::memory_order_seq_cst);
  }

  Idle mIdle;
  Cell mShared;
  Cell mThreadCells[kThreadCells];
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
