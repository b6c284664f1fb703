// The producer side of a file sink: its lanes, and for every record the reservation in the
// caller's lane, the commit, and the change of buffers when a lane's buffer is full. The sink's
// event operations fill what this reserves; the flush threads and the crash handler read the
// lanes' current buffers through currentOf.
//
// Lanes: a thread takes a lane slot at its first record and hands it back when it ends
// (FileJogLaneSlots). With every lane in use (lanesInUse), each of the first kMaxLanes - 1 slots
// is a lane of one thread: an owned lane, whose thread reserves, fills and commits its records in
// its own current buffer with no lock, no system call and no shared word but the buffer's own
// (the buffer and its cursor are the thread's; readers only load them). Threads beyond those, and
// every thread of a sink with fewer lanes in use, share lanes that take a lock per record (the
// last lane, or slots folded onto fewer lanes). Each record carries a tick of TickClock, read by
// its producer after its earlier loads; a lane's records are therefore in tick order, and readers
// merge the lanes by tick (LaneMerge) and number the records as they write them
// (SerialNumbering).
//
// Buffers: a lane's thread changes buffers itself when its buffer is full: under bufferLock it
// seals the full one, queues it at the back of the sink's queue and takes a spare from the pool
// (or, in the passive history past its cap, the oldest queued buffer, which the supply hands
// over). A producer that finds no spare drops its event and counts it in its lane's counts,
// which the lane's next buffer carries (lostBefore, droppedBefore) so that the serials show a gap
// where the records were lost and the file's loss line says it there; it never maps or waits for
// memory. A lane whose last buffer filled within 1 / kBusyFraction of a second may not take the
// last kFairSpares spares, even after it waited without a buffer: a flooding thread drops its own
// records before a slow one loses any.
//
// Threading: allocLogSpace, commitRecord and ReservedRecord from any thread. An owned lane's words
// are written by its thread only; a shared lane's lock guards the reservation in its current
// buffer (cursor, remaining, the counts); bufferLock guards every lane's current pointer, the
// queue and the pool. Lock order: the tracker's lock (the tracker may report through a sink while
// it holds it), then a shared lane's lock, then bufferLock; nothing else is locked while
// bufferLock is held, and no memory is mapped while any is held. bufferLock is taken spinning
// first (SpinningLock.h), by producers and flush threads alike: a taker that slept on it would
// make the producer holding it call into the kernel to wake it. The counts of drops are atomic
// and read without any lock.
//
// Memory ordering of a record: in an owned lane the thread fills the record past its last
// reservation, stores its header word, adds one to committed with a plain release store, and,
// when that leaves no record of the buffer open, publishes the cursor past it with release
// ordering; a reader that loads the cursor with acquire sees every record below it whole. In a
// shared lane the reservation writes the header (kind 0) under the lane's lock and publishes the
// cursor past it; the producer fills the record, stores the final header word with release
// ordering and adds one to the buffer's committed count with release ordering: the flush thread
// reads a sealed shared buffer only once an acquire load of committed equals its final reserved
// count, reads a current one only up to its first record of kind 0, and the crash handler trusts
// a record once an acquire load of its header word shows a kind other than 0. No full fence is
// needed for the handler, on the producing thread or another (commitRecord says why). These are
// the orders the code asks for on every processor; a weakly ordered one (arm64) gets them from
// the release and acquire instructions, x86 from its plain stores and loads.
//
// Cache lines: a buffer's records start on a line of their own, apart from its cursor and
// counts; the producer fetches for writing the lines its next records will occupy (the flush
// thread on another core read them last when the buffer is a recycled one), and, a few records
// before its buffer is full, the lines its change of buffers will store into (prefetchChange), so
// that the change under bufferLock does not take them over one by one. Each lane lies on lines of
// its own.
//
// The reservation, the change of buffers and the commit are defined in FileJogReservation.cpp,
// beside the sink's event operations, so that the compiler inlines them into each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "file/FileJogBuffer.h"
#include "file/FileJogBufferPool.h"
#include "file/FileJogBufferQueue.h"
#include "file/FileJogHistoryHorizons.h"
#include "file/FileJogLane.h"
#include "file/FileJogRecords.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogRecorder {
 public:
  using Buffer = FileJogBuffer;
  static constexpr size_t kMaxLanes = File::kMaxLanes;
  // The last spares of the pool (FileJogBufferPool::kFairSpares) go only to lanes that are not
  // busy: a lane is busy when its last buffer filled within 1 / kBusyFraction of a second of the
  // change before.
  static constexpr uint64_t kBusyFraction = 10;

  // What a lane that changes buffers needs of its sink beyond the pool: the passive history's
  // oldest queued buffer once the history is past its cap, and a word to the flush thread when
  // the spares run low. Called only when a lane changes buffers, never per record.
  class BufferSupply {
   public:
    // With a history cap, when more than the cap are queued: a queued buffer thrown away and
    // reset for reuse; null otherwise. bufferLock held.
    virtual Buffer* takeOverflowLocked() = 0;
    // Wakes the flush thread for spares (and raises it if it runs low). No lock of the sink held
    // but a shared lane's.
    virtual void askForSpares() = 0;
    // A thread's first record went into the lane: the flush thread is told, so that it watches
    // the spares from the start of a stream (from an idle sink, a burst would run them low before
    // the thread had measured a rate, and each producer that found them so would wake it from its
    // own event path). No lock of the sink held but a shared lane's.
    virtual void producerStarted() = 0;

   protected:
    ~BufferSupply() = default;
  };

  // laneCount: a power of two from 1 to kMaxLanes (others are taken as 1); a recorder of one lane
  // has its buffer from the start. The sink's lock, queue, pool, history figures and flush
  // thread's wake are given here and outlive the recorder.
  FileJogRecorder(size_t laneCount, std::mutex& bufferLock, FileJogBufferQueue& filled,
                  FileJogBufferPool& pool, const FileJogHistoryHorizons& horizons,
                  std::condition_variable& flushWake, BufferSupply& supply);
  FileJogRecorder(const FileJogRecorder&) = delete;
  FileJogRecorder& operator=(const FileJogRecorder&) = delete;

  // Lanes there are room for: every lock and seal covers them all.
  size_t laneCount() const { return laneCapacity; }
  size_t lanesInUse() const { return laneMask.load(std::memory_order_relaxed) + 1; }
  // From now on threads reserve in the first count lanes (a power of two up to laneCount).
  void useLanes(size_t count);
  // A power of two from 1 to kMaxLanes as it is; any other count as 1.
  static size_t validLaneCount(size_t count);

  // Reserves size bytes (rounded up to 8) in the current buffer of the caller's lane and stamps
  // the header. A record that takes a serial passes serial (set to 0: records are numbered when
  // they are written). False when the record is too large or no buffer can be had (the event is
  // dropped and counted).
  bool allocLogSpace(size_t size, LogHeader** header, Buffer** buffer, uint32_t* serial);
  // Commits a filled record; see the ordering at the top.
  void commitRecord(LogHeader* header, Buffer* buffer, LogType kind);

  // A record reserved with allocLogSpace and committed as kind when the handle leaves scope, so
  // no way out of a producer leaves a buffer's record uncommitted (the flush thread would wait on
  // that buffer for ever). False, with nothing to commit, when the reservation failed. The
  // producer fills every field of the record before the handle goes.
  template <typename Record>
  class ReservedRecord {
   public:
    ReservedRecord(FileJogRecorder& recorder, LogType kind, size_t size, uint32_t* serial)
        : recorder(recorder), kind(kind) {
      if (!recorder.allocLogSpace(size, &header, &buffer, serial)) header = nullptr;
    }
    ~ReservedRecord() {
      if (header != nullptr) recorder.commitRecord(header, buffer, kind);
    }
    ReservedRecord(const ReservedRecord&) = delete;
    ReservedRecord& operator=(const ReservedRecord&) = delete;

    explicit operator bool() const { return header != nullptr; }
    Record* operator->() const { return reinterpret_cast<Record*>(header); }
    Record& operator*() const { return *reinterpret_cast<Record*>(header); }

   private:
    FileJogRecorder& recorder;
    const LogType kind;
    LogHeader* header = nullptr;
    Buffer* buffer = nullptr;
  };

  // The lane's current buffer (null: none), loaded with acquire: its words as its lane set them
  // when it was installed. Any thread; a reader without bufferLock may find it replaced at once.
  Buffer* currentOf(size_t lane) const {
    return lanes[lane].current.load(std::memory_order_acquire);
  }
  // Takes the lane's current buffer out (the sink is going); null when it had none.
  Buffer* takeCurrent(size_t lane) { return lanes[lane].current.exchange(nullptr); }
  // Seals the lane's current buffer (if it has one) and queues it at the back of the queue; the
  // lane gets fresh (null: no buffer; its next record looks for one). Only the lane's producer (a
  // shared lane: with sharedLaneLock) and bufferLock held.
  void sealLaneLocked(size_t lane, Buffer* fresh);
  // The lock a shared lane's producers reserve under (an owned lane's thread takes none).
  std::mutex& sharedLaneLock(size_t lane) { return lanes[lane].lock; }
  // Whether a lane holds records no flush has written yet. bufferLock held (a racing producer
  // may add some at once; callers use it only as a hint to wait or stop).
  bool lanesHaveNewLocked() const;
  // Lanes that hold a current buffer (each pointer changes only under bufferLock too).
  // bufferLock held.
  size_t lanesWithBuffersLocked() const;

  // Events dropped so far because no buffer could be had (memory bound or out of memory).
  uint64_t droppedCount() const;
  // Dropped records (of every kind) that no later buffer of their lane carries yet; taken (the
  // lanes' counts go back to 0). For the end of the sink, after the last record, and the crash
  // dump. Signal-safe.
  uint64_t takeUnshownDrops();
  // The same, left in place. Signal-safe.
  uint64_t unshownDrops() const;
  // Drops a buffer carried that was thrown away before any flush said them: they go with the
  // lane's next buffer. bufferLock held.
  void carryUnshownDropsLocked(size_t lane, uint32_t drops) {
    lanes[lane % kMaxLanes].droppedSinceChange.fetch_add(drops, std::memory_order_relaxed);
  }

 private:
  using Lane = FileJogLane;

  // The reservation of an owned lane (the caller is its only producer) and of a shared one.
  bool reserveOwned(Lane& lane, size_t rounded, LogHeader** header, Buffer** buffer, bool numbered);
  bool reserveShared(Lane& lane, size_t rounded, LogHeader** header, Buffer** buffer,
                     bool numbered);
  // The slow part of a reservation: the lane's buffer cannot hold the record. Queues the full
  // buffer and installs a spare; null (the lane left without a buffer) when none can be had.
  // The lane's producer (a shared lane: with its lock).
  Buffer* replaceLaneBuffer(Lane& lane, bool owned);
  // The calling thread's first record in any sink: its lane slot, and a word to the flush thread
  // (BufferSupply::producerStarted).
  uint32_t startProducer();
  // Fetches for writing the lines the lane's next change of buffers will store into (the lane's
  // producer, a little before its buffer is full; no lock).
  void prefetchChange(Lane& lane, const Buffer* full);
  // A spare for the lane's next buffer, within the fair share (FileJogBufferPool::kFairSpares),
  // for a lane of a producer that asks at nowTicks; judges first whether the lane is busy.
  // bufferLock held, by the lane's producer (a shared lane: with its lock).
  Buffer* takeSpareLocked(Lane& lane, uint64_t nowTicks);
  void sealLaneLocked(Lane& lane, Buffer* fresh);
  // Counts an event dropped for want of a buffer.
  void noteDropped(Lane& lane, bool numbered);

  const size_t laneCapacity;
  std::atomic<uint32_t> laneMask;  // of the lanes in use; see useLanes
  // Each on lines of its own (FileJogLane).
  Lane lanes[kMaxLanes];
  // The sink's, used when a lane changes buffers.
  std::mutex& bufferLock;
  FileJogBufferQueue& filled;
  FileJogBufferPool& pool;
  const FileJogHistoryHorizons& horizons;
  std::condition_variable& flushWake;
  BufferSupply& supply;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
