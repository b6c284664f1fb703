// A sink that keeps events as compact binary records in large buffers and leaves the formatting
// to a background thread of the derived sink (FileJogger, PassiveJogger). It also owns the crash
// hook, which writes the records still in memory when the process dies.
//
// Lanes: producers reserve in one of the lanes in use (laneMask), chosen by the order in which
// threads first logged, each with its own lock and current buffer, so threads of different lanes
// do not meet while they reserve.
// Full buffers of every lane go to the one queue filled, in the order they were sealed. Every
// record takes an order word from the one shared serialCounter (see FileJogRecords.h); the
// readers merge the lanes' buffers by it (LaneMerge), so log serials come out dense and in order.
// For the merge to be complete up to a point, a reader first seals every lane at once
// (sealAllLanesLocked with all lane locks held): after that no record that is not queued can
// sort before a queued one.
//
// Threading: every on* event operation may be called from any thread at any time. A lane's lock
// guards the reservation in its current buffer (cursor, remaining, reserved count) and the
// lane's current pointer; bufferLock guards the lists filled and pool and the flush words. Records
// are filled outside any lock and committed with atomics. Lock order: the tracker's lock (the
// tracker may report through a sink while it holds it), then lane locks in index order, then
// bufferLock; nothing else is locked while bufferLock is held.
//
// Memory ordering of a record: the reservation writes the header word with kind 0 under the
// lane's lock, then publishes the buffer's cursor past it with release ordering; the producer
// fills the record, stores the final header word with release ordering and decrements the
// buffer's committed count with release ordering. The flush thread reads a sealed buffer only
// once an acquire load of committed equals its final reserved count; the crash handler reads
// without any lock, loads the cursor with
// acquire and trusts a record once an acquire load of its header word shows a kind other than 0.
// No full fence is needed for the handler, on the producing thread or another (commitRecord says
// why), so the commit is the same with or without a crash hook. serialCounter is relaxed: a lane's
// lock orders its records' words, and the merge needs no more.
//
// Cache lines: a buffer's records start on a line of their own, apart from its cursor and
// counts; the producer fetches for writing the lines its next records will occupy (the flush
// thread on another core read them last when the buffer is a recycled one). Each lane, the
// serial counter, and the lists with the flush thread's words lie on lines of their own.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "file/FileJogRecords.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogWriter;

class FileJoggerBase : public Jogger {
 public:
  static constexpr size_t kMaxLanes = 16;

  // 256 KiB of records. cursor is written under its lane's lock and read without it by the crash
  // handler, hence an atomic; sealed is set under the lane's lock and bufferLock with release
  // ordering and read by producers without them.
  struct Buffer {
    Buffer();

    std::atomic<uint8_t> sealed;  // bit 0: no more space is handed out
    uint8_t lane;                 // the lane it was current in; set before it takes records
    // Records reserved and records committed: the buffer is complete when they are equal.
    // reserved changes only under the lane's lock (a load and a store, no read-modify-write on
    // the event path) and is final once the buffer is sealed; every commit adds one to
    // committed with release ordering.
    std::atomic<uint32_t> reserved;
    std::atomic<uint32_t> committed;
    // The order word of the first record, stored (under the lane's lock) before the cursor
    // passes it.
    std::atomic<uint32_t> firstOrder;
    std::atomic<uint8_t*> cursor;  // next free byte
    uint64_t remaining;            // free bytes; cursor + remaining == end of data
    // Links of the list the buffer is in (filled or pool). next is read by the crash handler
    // without the lock; prev only under bufferLock.
    std::atomic<Buffer*> next;
    Buffer* prev;
    alignas(kCacheLine) uint8_t data[BUFFER_SIZE];  // records apart from the words above

    bool empty() const { return used() == 0; }
    // Records reserved and not yet committed. Acquire: a reader that finds 0 sees every
    // committed record's contents. Exact for a sealed buffer; for the current one only from a
    // thread that holds its lane's lock or made every reservation itself.
    uint32_t pendingWriters() const {
      const uint32_t done = committed.load(std::memory_order_acquire);
      return reserved.load(std::memory_order_relaxed) - done;
    }
    // Acquire: pairs with the release store of the reservation, so a reader without the lock
    // finds at least the kind-0 header word of every record below the cursor.
    size_t used() const {
      return static_cast<size_t>(cursor.load(std::memory_order_acquire) - data);
    }
    // Back to the state of a fresh buffer (not in any list).
    void reset();
  };

  // A double-ended queue of owned buffers, oldest at the front. Changed only under bufferLock;
  // the crash handler walks it from the front through acquire loads of the links.
  class BufferQueue {
   public:
    BufferQueue() = default;
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    // Buffers of this queue that were current in the lane.
    size_t sizeOfLane(size_t lane) const { return laneCounts[lane % kMaxLanes]; }
    Buffer* front() const { return head.load(std::memory_order_relaxed); }
    Buffer* back() const { return tail; }
    void pushBack(Buffer* buffer);
    void pushFront(Buffer* buffer);
    Buffer* popFront();
    Buffer* popBack();
    // Unlinks a buffer of this queue from wherever it is.
    void erase(Buffer* buffer);
    // Whether the buffer is in this queue: a walk, for checks only.
    bool holds(const Buffer* buffer) const;
    // For the crash handler: the first buffer, loaded without the lock.
    Buffer* firstUnlocked() const { return head.load(std::memory_order_acquire); }

   private:
    std::atomic<Buffer*> head{nullptr};
    Buffer* tail = nullptr;
    size_t count = 0;
    size_t laneCounts[kMaxLanes] = {};
  };

  // laneCount: a power of two from 1 to kMaxLanes (others are taken as 1).
  explicit FileJoggerBase(size_t laneCount = 1);
  ~FileJoggerBase() override;
  FileJoggerBase(const FileJoggerBase&) = delete;
  FileJoggerBase& operator=(const FileJoggerBase&) = delete;

  void onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                  uint32_t serial) override;
  void onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                 uint32_t serial) override;
  void onLogSubreqs(uint32_t moduleId, const char* callerName, RequestTypeId type, uint32_t serial,
                    RequestTypeId subType, const uint32_t* subSerials, size_t count) override;
  void onLogDetails(uint32_t moduleId, const char* tag, DetailsType type, const char* text,
                    size_t length) override;
  void onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                     FuncLifeTag lifeTag) override;
  void onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name, FuncLifeTag lifeTag,
                        int64_t arg1, int64_t arg2, int64_t arg3) override;
  void onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                    const uint32_t* serials, size_t count) override;

  // The current reading of clockId as local "MM-DD HH:MM:SS.uuuuuu"; returns buf.
  static char* getTimeStamp(int clockId, char* buf, size_t len);
  // The log folder chosen by FileJogger_getFolderPath.
  void getFolderPath(char* buf, size_t len);
  // Hands every committed record of the buffer, in buffer order, to the writer; returns the
  // number of records stepped over (committed or not).
  static uint32_t sigWriteBuffer(FileJogWriter& writer, const Buffer* buffer);
  // Hands one whole committed record to the writer's line for its kind.
  static void sigWriteRecord(FileJogWriter& writer, const LogHeader* header);

  // Crash hook (FileJogCrashHook.cpp). initHook installs it when the hook property allows;
  // uninitHook restores the previous actions.
  void initHook();
  void uninitHook();
  void registerSigAction(int signal, struct sigaction* newAction, struct sigaction* oldAction);
  static void sigHandler(int signal, siginfo_t* info, void* context);
  // The crash file's records: every lane's queued and current buffers, merged. Signal-safe.
  void dumpHistory(FileJogWriter& writer);
  // The sink whose buffers the crash handler writes: the one that called initHook last.
  static std::atomic<FileJoggerBase*> sActiveLogger;

  // Buffers this sink holds right now (the lanes' current ones, filled and pool).
  size_t bufferCount() const { return buffersHeld.load(std::memory_order_relaxed); }
  size_t lanesInUse() const { return laneMask.load(std::memory_order_relaxed) + 1; }

 protected:
  // Where producers reserve: a lock and a current buffer, alone on their lines.
  struct alignas(kCacheLine) Lane {
    std::mutex lock;
    // Changed under lock and bufferLock; the crash handler loads it unlocked. Null until the
    // lane's first record.
    std::atomic<Buffer*> current{nullptr};
  };

  // Every lane's lock, taken in index order and released on scope exit; bufferLock must not be
  // held when it is made.
  class AllLaneLocks {
   public:
    explicit AllLaneLocks(FileJoggerBase& sink);
    ~AllLaneLocks();
    AllLaneLocks(const AllLaneLocks&) = delete;
    AllLaneLocks& operator=(const AllLaneLocks&) = delete;

   private:
    FileJoggerBase& sink;
  };

  static constexpr int kHookSignalCount = 3;  // SIGABRT, SIGSEGV, SIGBUS
  static const int kHookSignals[kHookSignalCount];
  // Mode 1 dumps only the current buffer of a lane whose current buffer holds this much.
  static constexpr size_t kLimitedDumpBytes = 12800;

  // Reserves size bytes (rounded up to 8) in the current buffer of the caller's lane and stamps
  // the header and the order word: a new log serial when serial is not null (handed out there),
  // else the last one handed out. False when the record is too large (or no buffer can be had).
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
    ReservedRecord(FileJoggerBase& sink, LogType kind, size_t size, uint32_t* serial)
        : sink(sink), kind(kind) {
      if (!sink.allocLogSpace(size, &header, &buffer, serial)) header = nullptr;
    }
    ~ReservedRecord() {
      if (header != nullptr) sink.commitRecord(header, buffer, kind);
    }
    ReservedRecord(const ReservedRecord&) = delete;
    ReservedRecord& operator=(const ReservedRecord&) = delete;

    explicit operator bool() const { return header != nullptr; }
    Record* operator->() const { return reinterpret_cast<Record*>(header); }
    Record& operator*() const { return *reinterpret_cast<Record*>(header); }

   private:
    FileJoggerBase& sink;
    const LogType kind;
    LogHeader* header = nullptr;
    Buffer* buffer = nullptr;
  };

  // An empty buffer from the pool (returned last first) or a new one; null when memory is out.
  // bufferLock held.
  Buffer* allocEmptyBuffer();
  void freeBuffer(Buffer* buffer);
  // Seals the lane's current buffer (if it has one), queues it at the back of filled and
  // installs an empty one; false (nothing changed) when no empty buffer can be had. The lane's
  // lock and bufferLock held.
  bool sealLaneLocked(Lane& lane, bool allLanesHeld = false);
  // Seals the current buffer of every lane that holds records, so that the queue then holds
  // every record reserved so far (see Lanes above); false when a lane could not be sealed for
  // want of memory. All lane locks (AllLaneLocks) and bufferLock held.
  bool sealAllLanesLocked();
  // Whether every lane's current buffer is empty. bufferLock held (a racing producer may add to
  // one at once; callers use it only as a hint to wait or stop).
  bool lanesEmpty() const;
  // The lane of a thread with this lane ticket (handed out in turn at a thread's first record).
  Lane& laneOf(uint32_t ticket) { return lanes[ticket & laneMask.load(std::memory_order_relaxed)]; }
  // From now on threads reserve in the first count lanes (a power of two up to laneCount). A
  // thread that moves to another lane keeps its order: the merge is by serial.
  void useLanes(size_t count);
  // The queued buffers the history cap allows now: historyCap less one for each lane beyond the
  // first that holds a current buffer, so that all the buffers held stay within the bound.
  // bufferLock held; historyCap not 0.
  size_t queueCapLocked() const;
  // Lanes that hold a current buffer (each pointer changes only under bufferLock too).
  // bufferLock held.
  size_t lanesWithBuffersLocked() const;
  // With a history cap, when more than the cap are queued: the oldest queued buffer that no one
  // is writing or reading, unlinked and reset for reuse; null otherwise. ownLane: the lane whose
  // lock the caller holds, if any; allLanesHeld: the caller holds every lane's lock. bufferLock
  // held.
  Buffer* takeOverflowLocked(const Lane* ownLane, bool allLanesHeld);
  // With the history over its cap: the current buffer of a lane whose threads went quiet may
  // hold records older than every queued one; it goes to the front of the queue, so that the
  // oldest records are the ones thrown away, and the lane takes a new buffer at its next record.
  // A lane reserving right now (its lock taken) is not quiet and keeps its buffer. ownLane as
  // above. bufferLock held.
  void retireQuietLaneLocked(const Lane* ownLane);
  // A queued buffer's contents or links are about to change (reused, recycled); false while a
  // crash dump walks the history, and then nothing may change. Pair a true with
  // endHistoryChange once the change is complete.
  bool beginHistoryChange();
  void endHistoryChange();
  // Refreshes, at most once a second, the UTC offset the crash handler converts times with, so
  // its times follow a daylight-saving change as the log files' do. The flush threads call it
  // at the top of each choice; when a refresh is due it drops the lock (held by lock) around
  // the zone lookup, so the caller must re-read any state it had looked at.
  void refreshCrashTimeOffset(std::unique_lock<std::mutex>& lock);
  // Frees the spare buffers and every queued buffer that no producer is still filling, keeping
  // only the lanes' current ones. Called by onUninit after the flush thread is joined: a sink that
  // was taken down stays alive for reporters that raced with the switch, and should not keep its
  // whole history allocated for them.
  void releaseIdleBuffers();

  int32_t clockId;
  const size_t laneCount;          // lanes there are room for: every lock and seal covers them all
  std::atomic<uint32_t> laneMask;  // of the lanes in use; see useLanes
  Lane lanes[kMaxLanes];
  // The last log serial handed out: the one word every record's reservation shares.
  alignas(kCacheLine) std::atomic<uint32_t> serialCounter;
  alignas(kCacheLine) std::mutex bufferLock;
  BufferQueue filled;
  BufferQueue pool;
  std::atomic<bool> running;
  std::condition_variable wakeCond;
  std::atomic<int32_t> neHook;
  struct sigaction hookActions[kHookSignalCount];
  struct sigaction prevActions[kHookSignalCount];
  std::unique_ptr<FileJogWriter> sigWriter;
  // History cap of the passive sink, enforced by the producers too, so memory stays bounded
  // even when the flush thread is starved: sealing a buffer while more than historyCap are
  // queued reuses the oldest one instead of allocating. 0: no cap. inFlight is the buffer the
  // flush thread has taken (never reused under it); overflowDiscards counts the reuses for the
  // thread to report. All three guarded by bufferLock.
  size_t historyCap = 0;
  Buffer* inFlight = nullptr;
  uint32_t overflowDiscards = 0;
  // While a flush or a crash dump writes the queued history, no queued buffer is reused or
  // moved: producers take new ones (memory passes the cap by what they write meanwhile), so the
  // history that existed when the writing began comes out whole and in order.
  // - A flush pins it through flushLast (bufferLock): the newest buffer that flush writes; null
  //   when no flush is running.
  // - A crash dump cannot lock. The handler stores dumpRunning, then waits (bounded) until
  //   historyChanges is 0; a changer increments historyChanges, then loads dumpRunning, and backs
  //   off when it is set. Both sides use seq_cst on the two words, so either the changer sees
  //   the dump or the handler sees the change and waits for its release decrement.
  Buffer* flushLast = nullptr;
  std::atomic<bool> dumpRunning{false};
  std::atomic<int32_t> historyChanges{0};
  // A descriptor kept from initHook and closed just before the crash file is opened, so a
  // process that ran out of descriptors still gets its crash file. Taken with an exchange, as
  // the handler and uninitHook may race for it.
  std::atomic<int> crashSpareFd{-1};

 private:
  template <typename Record, typename FillRest>
  void logFuncLife(LogType kind, uint32_t moduleId, const char* tag, const char* name,
                   FuncLifeTag lifeTag, FillRest fillRest);
  void logEnterExit(LogType kind, uint32_t moduleId, const char* callerName, RequestTypeId type,
                    uint32_t serial);

  std::atomic<size_t> buffersHeld;
  int64_t nextOffsetRefreshNs = 0;  // monotonic; used by the flush thread only
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
