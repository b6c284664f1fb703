// The monitor's guard counter: how many function guards, request guards and time bombs are
// registered, and the wake-up of a patrol that sleeps because that number is 0.
//
// Each registration counts +1 and each unregistration -1 in the calling thread's cell, each
// cell on a cache line of its own, so threads that register and unregister at the same time
// write different lines. Threads get cells in turn at their first count (thread IDs modulo the
// cell count would let two of a few threads share a cell by chance). load() sums the cells. An
// item may end on another thread than the one that registered it (request guards, time bombs),
// so a single cell may go below 0; only the sum means something.
//
// Waking the patrol without a shared write on every registration: the patrol, under the
// monitor's lock, announces its untimed wait (idle, seq_cst store) and only then reads the
// cells (seq_cst); a registration adds to its cell (seq_cst read-modify-write) and only then
// reads idle (seq_cst). A sum read while something is registered can come out 0 only if it
// missed some item's addition: it read that item's cell before the addition (and perhaps its
// removal after it). In the single order of these seq_cst operations that addition then comes
// after the announcement, so it sees idle set and notifies the patrol under the monitor's
// lock, which the patrol holds from its announcement into the wait. idle is written only when
// the patrol starts or ends such a wait, so its line stays shared in every reader's cache.
//
// arm64 needs more here than x86 gives for free. On x86 the addition is a locked instruction, a
// full barrier, so the read of idle after it could not move before it whatever order the read
// named. On arm64 the addition (ldaddal, or an ldaxr/stlxr loop) and the read (ldar) stay in
// this order only because both are seq_cst: a relaxed read (ldr), or an acquire read where the
// compiler emits ldapr, may be satisfied before the addition is visible, and the patrol would
// sleep through the registration. The patrol's side, a store then a load, needs seq_cst on both
// (x86 too lets a plain store pass a later load). remove() stays relaxed: a count read too high
// only keeps the patrol awake one more pass.
#pragma once

#include <atomic>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

class JogGuardCount {
 public:
  static constexpr uint32_t kCells = 64;

  // +1 on this thread's cell; true when the patrol sleeps and must be woken.
  bool add() {
    cellOfThisThread().value.fetch_add(1, std::memory_order_seq_cst);
    return mIdle.flag.load(std::memory_order_seq_cst);
  }
  void remove() { cellOfThisThread().value.fetch_sub(1, std::memory_order_relaxed); }

  // Every item registered now. Cells wrap as unsigned numbers do; so does the sum.
  int32_t load(std::memory_order order = std::memory_order_seq_cst) const {
    uint32_t sum = 0;
    for (const Cell& cell : mCells) sum += cell.value.load(order);
    return static_cast<int32_t>(sum);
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
  bool idle() const { return mIdle.flag.load(std::memory_order_seq_cst); }

 private:
  struct alignas(64) Cell {
    std::atomic<uint32_t> value{0};
  };
  struct alignas(64) Idle {
    std::atomic<bool> flag{false};
  };

  Cell& cellOfThisThread();

  Idle mIdle;
  Cell mCells[kCells];
  std::atomic<uint32_t> mNextCell{0};  // taken once per thread
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
