// The memory of a file sink's buffers and its spares. Every buffer is mapped here (newBuffer) and
// unmapped here (freeBuffer), so the count of buffers the sink holds, and the memory bound it is
// kept within, live in one place; the spares wait in the pool's queue until a lane takes one,
// the longest waiting first: the spare a lane fetched ahead of its change stays the next one
// while the flush thread adds more, and a lane never gets the buffer the flush thread has just
// recycled, whose lines are still in that thread's cache.
//
// Spares are shared fairly: the last kFairSpares go only to a lane that does not flood (the sink
// judges that; takeSpareLocked is told), so a thread that floods drops its own records before a
// slow one loses any.
//
// Threading: bufferLock is the owning sink's, given at construction. Operations named *Locked
// are called with it held; stock takes it itself, around each spare it adds. newBuffer,
// freeBuffer and freeBufferList map and unmap: they are called with no lock of the sink held
// (no thread may meet the process's memory-map lock while it holds bufferLock). spares(),
// buffersHeld() and mapFailing() may be read without the lock, as hints.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "file/FileJogBuffer.h"
#include "file/FileJogBufferQueue.h"
#include "file/FileJogLossLedger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogBufferPool {
 public:
  // Spares kept for lanes that do not flood.
  static constexpr size_t kFairSpares = 2;

  explicit FileJogBufferPool(std::mutex& bufferLock) : bufferLock(bufferLock) {}
  // Unmaps the spares; the sink has freed the buffers it holds elsewhere by then.
  ~FileJogBufferPool();
  FileJogBufferPool(const FileJogBufferPool&) = delete;
  FileJogBufferPool& operator=(const FileJogBufferPool&) = delete;

  // Buffers the sink may hold in all; 0: no bound. Set before the sink takes events.
  void setBudget(size_t buffers) { budget = buffers; }
  size_t budgetBuffers() const { return budget; }
  // Spares below which a producer that changes buffers asks for more (0: never). Set by the
  // flush thread under bufferLock, read by producers under it.
  void setLowWater(size_t spares) { lowWater = spares; }
  size_t lowWaterSpares() const { return lowWater; }
  bool belowLowWater() const { return spares() < lowWater; }

  // Maps and touches a fresh buffer, counted in buffersHeld; null past the budget or when memory
  // is out (mapFailing says which). No lock held.
  FileJogBuffer* newBuffer();
  // Unmaps a buffer taken out of every list (null: nothing). No lock held.
  void freeBuffer(FileJogBuffer* buffer);
  // Unmaps buffers taken out of every list and chained through their next links. No lock held.
  void freeBufferList(FileJogBuffer* list);
  // Buffers mapped and not yet unmapped: the lanes' current ones, the queued and the spares.
  size_t buffersHeld() const { return held.load(std::memory_order_relaxed); }
  // The last mapping failed: memory is out (not the budget).
  bool mapFailing() const { return failing.load(std::memory_order_relaxed); }
  // The last buffer asked for was refused for the budget, and none has been mapped since: spares
  // come only from recycling. Otherwise a producer that found none outran the mapping.
  bool atBudget() const { return budgetRefused.load(std::memory_order_relaxed); }
  // Why producers drop now: mapping failed, or the bound refused the last buffer the pool was
  // stocked with; else they outran the spares mapped ahead. Signal-safe.
  LossReason dropReason() const {
    if (mapFailing()) return LossReason::NoMemory;
    return atBudget() ? LossReason::Bound : LossReason::NoSpare;
  }

  // Spares in the pool: exact under bufferLock, a hint without it (a stale figure costs one look
  // under the lock).
  size_t spares() const { return pool.size(); }
  // Whether a lane that floods must leave the spares there are now to the others.
  static bool keptForOthers(size_t spareCount) { return spareCount <= kFairSpares; }
  // A spare back in the pool, handed out after those already there. bufferLock held.
  void putLocked(FileJogBuffer* buffer) { pool.pushBack(buffer); }
  // The spare that waited longest; null when there is none. bufferLock held.
  FileJogBuffer* takeLocked() { return counted(pool.popFront()); }
  // The same, unless leaveFairSpares and only the spares kept for others are left.
  // bufferLock held.
  FileJogBuffer* takeSpareLocked(bool leaveFairSpares) {
    if (leaveFairSpares && keptForOthers(pool.size())) return nullptr;
    return counted(pool.popFront());
  }
  // Fetches for writing what taking the next spare will store into, and the first firstBytes
  // of its records, a moment before a lane changes buffers. Any thread, without the lock: the
  // spare is a hint and is only prefetched (another lane may take it first).
  void prefetchForTake(size_t firstBytes) const;
  // Spares handed out so far: the flush thread paces its restocking by their rate. bufferLock
  // held.
  uint64_t handedOutLocked() const { return handedOut; }
  // The spare takeLocked would hand out next, left in place. bufferLock held.
  FileJogBuffer* nextSpareLocked() const { return pool.front(); }
  // Takes the spares beyond keep out of the pool, the longest unused first, chained through
  // their next links for freeBufferList once the lock is dropped. bufferLock held.
  FileJogBuffer* takeSurplusLocked(size_t keep);
  // Maps spares until the pool holds count (within the budget), so that producers find buffers
  // ready. No lock held.
  void stock(size_t count);

 private:
  FileJogBuffer* counted(FileJogBuffer* spare) {
    if (spare != nullptr) ++handedOut;
    return spare;
  }

  std::mutex& bufferLock;
  FileJogBufferQueue pool{FileJogBufferQueue::Ends::FrontOnly};
  std::atomic<size_t> held{0};
  std::atomic<bool> failing{false};
  std::atomic<bool> budgetRefused{false};
  size_t budget = 0;
  size_t lowWater = 0;
  uint64_t handedOut = 0;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
