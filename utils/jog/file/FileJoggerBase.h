// A sink that keeps events as compact binary records in large buffers and leaves the formatting
// to a background thread of the derived sink (FileJogger, PassiveJogger). It also owns the crash
// hook, which writes the records still in memory when the process dies.
//
// Lanes: a thread takes a lane slot at its first record and hands it back when it ends
// (FileJogLaneSlots). With every lane in use (laneMask), each of the first kMaxLanes - 1 slots is
// a lane of one thread: an owned lane, whose thread reserves, fills and commits its records in
// its own current buffer with no lock, no system call and no shared word but the buffer's own
// (the buffer and its cursor are the thread's; readers only load them). Threads beyond those, and
// every thread of a sink with fewer lanes in use, share lanes that take a lock per record (the
// last lane, or slots folded onto fewer lanes). Each record carries a tick of TickClock, read by
// its producer after its earlier loads; a lane's records are therefore in tick order, and readers
// merge the lanes by tick (LaneMerge) and number the records as they write them
// (SerialNumbering).
//
// Buffers: a lane's thread changes buffers itself when its buffer is full: under bufferLock it
// seals the full one, queues it at the back of filled and takes a spare from the pool (or, in the
// passive history past its cap, the oldest queued buffer). Readers never seal a lane's buffer:
// the flush threads read the lanes' current buffers as they are, up to the cursor they load, and
// note in each buffer how far they wrote (readOffset), so the next batch or flush goes on from
// there; the crash handler reads everything from the start.
//
// Memory: buffers are mapped whole and touched by the flush threads only, through the sink's
// FileJogBufferPool, which they keep stocked ahead of need; a producer that finds no spare drops
// its event and counts it, in its lane's counts, which the lane's next buffer carries
// (lostBefore, droppedBefore) so that the serials show a gap where the records were lost and the
// file's loss line says it there; it never maps or waits for memory. A lane whose last buffer
// filled within a tenth of a second may not take the last kFairSpares spares, even after it
// waited without a buffer: a flooding thread drops its own records before a slow one loses any.
// The continuous sink holds at most its pool's budget of buffers. The passive history holds at
// most its cap of queued buffers and throws away the one whose newest record is oldest; the
// discard horizon is the newest record thrown away, and readers step over what is older
// (FileJogHistoryHorizons, FileJogHistory.cpp).
//
// Threading: every on* event operation may be called from any thread at any time. An owned
// lane's words are written by its thread only; a shared lane's lock guards the reservation in its
// current buffer (cursor, remaining, the counts); bufferLock guards the lists filled and pool,
// every lane's current pointer and the flush words. Lock order: the tracker's lock (the tracker
// may report through a sink while it holds it), then a shared lane's lock, then bufferLock;
// nothing else is locked while bufferLock is held, and no memory is mapped while any is held.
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
// thread on another core read them last when the buffer is a recycled one). Each lane, and the
// lists with the flush thread's words, lie on lines of their own.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "file/FileJogBuffer.h"
#include "file/FileJogBufferPool.h"
#include "file/FileJogBufferQueue.h"
#include "file/FileJogCrashDump.h"
#include "file/FileJogHistoryHorizons.h"
#include "file/FileJogHistoryPin.h"
#include "file/FileJogLane.h"
#include "file/FileJogLossLedger.h"
#include "file/FileJogRecords.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogWriter;
class LaneMerge;

class FileJoggerBase : public Jogger {
 public:
  static constexpr size_t kMaxLanes = File::kMaxLanes;
  // The last spares of the pool (FileJogBufferPool::kFairSpares) go only to lanes that are not
  // busy: a lane is busy when its last buffer filled within 1 / kBusyFraction of a second of the
  // change before.
  static constexpr uint64_t kBusyFraction = 10;

  using Buffer = FileJogBuffer;
  using BufferQueue = FileJogBufferQueue;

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
  // The captured arguments are copied as they are; the writing thread formats them.
  void onLogDetailsArgs(uint32_t moduleId, const char* tag, DetailsType type, const char* format,
                        const uint8_t* args, size_t argBytes) override;

  // The current reading of clockId as local "MM-DD HH:MM:SS.uuuuuu"; returns buf.
  static char* getTimeStamp(int clockId, char* buf, size_t len);
  // The log folder chosen by FileJogger_getFolderPath.
  void getFolderPath(char* buf, size_t len);
  // Hands every committed record of the buffer, in buffer order, to the writer as it is (no
  // numbering); returns the number of records stepped over (committed or not).
  static uint32_t writeBuffer(FileJogWriter& writer, const Buffer* buffer);
  // Hands one whole committed record to the writer's line for its kind.
  static void writeRecord(FileJogWriter& writer, const LogHeader* header);
  // Counts in the writer's ledger the losses the merge met just before the record it handed out
  // last (or after the last one): the lanes' drops, and what it passed over, for passedReason.
  // Signal-safe.
  void noteMergeLosses(FileJogWriter& writer, const LaneMerge& merge, LossReason passedReason);

  // Crash hook (FileJogCrashHook.cpp). initHook installs it when the hook property allows;
  // uninitHook restores the previous actions.
  void initHook();
  void uninitHook();
  void registerSigAction(int signal, struct sigaction* newAction, struct sigaction* oldAction);
  static void sigHandler(int signal, siginfo_t* info, void* context);
  // The crash file's records: every lane's queued and current buffers, merged and numbered (hook
  // mode 1: only the newest, see FileJogCrashDump::limitedDumpHorizon). Signal-safe.
  // Returns the records stepped over.
  uint32_t dumpHistory(FileJogWriter& writer);
  // The sink whose buffers the crash handler writes: the one that called initHook last.
  static std::atomic<FileJoggerBase*> sActiveLogger;

  // Buffers this sink holds right now (the lanes' current ones, filled and pool).
  size_t bufferCount() const { return bufferPool.buffersHeld(); }
  size_t lanesInUse() const { return laneMask.load(std::memory_order_relaxed) + 1; }
  // Events dropped so far because no buffer could be had (memory bound or out of memory).
  uint64_t droppedCount() const;
  // Dropped records (of every kind) that no later buffer of their lane carries yet; taken (the
  // lanes' counts go back to 0). For the end of the sink, after the last record, and the crash
  // dump. Signal-safe.
  uint64_t takeUnshownDrops();
  // The same, left in place. Signal-safe.
  uint64_t unshownDrops() const;
  // Why producers drop now: mapping failed, or the bound refused the last buffer the pool was
  // stocked with; else they outran the spares mapped ahead.
  LossReason dropReason() const {
    if (bufferPool.mapFailing()) return LossReason::NoMemory;
    return bufferPool.atBudget() ? LossReason::Bound : LossReason::NoSpare;
  }

 protected:
  using Lane = FileJogLane;

  // Where a reader's walk of a lane ends: its current buffer at the reader's snapshot, up to the
  // bytes it held then (a shared lane: up to its first record still being filled).
  struct LaneStop {
    Buffer* buffer = nullptr;
    size_t used = 0;
  };
  // What a batch or a flush writes: the queued buffers first to last (null: none) and each
  // lane's current buffer up to its stop; flushSeq is the last flush asked for by then.
  struct Cut {
    Buffer* first = nullptr;
    Buffer* last = nullptr;
    LaneStop stops[kMaxLanes];
    uint64_t flushSeq = 0;
    // Read before the lanes are looked at: a current buffer's records stamped later wait for the
    // next cut. A record committed after its lane was looked at but stamped before this tick may
    // then be missed, never one of another lane that came after it (that one is stamped later).
    uint64_t cutTicks = UINT64_MAX;
  };

  static constexpr int kHookSignalCount = 3;  // SIGABRT, SIGSEGV, SIGBUS
  static const int kHookSignals[kHookSignalCount];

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

  // Records of the buffer between the offsets from and to (all of them, or only those that take
  // a serial), walked by their sizes. Signal-safe.
  static uint32_t countRecords(const Buffer* buffer, size_t from, size_t to, bool numberedOnly);

  // A spare for the lane's next buffer, within the fair share (FileJogBufferPool::kFairSpares),
  // for a lane of a producer that asks at nowTicks; judges first whether the lane is busy.
  // bufferLock held, by the lane's producer (a shared lane: with its lock).
  Buffer* takeSpareLocked(Lane& lane, uint64_t nowTicks);

  // Seals the lane's current buffer (if it has one) and queues it at the back of filled; the
  // lane gets fresh (null: no buffer; its next record looks for one). Only the lane's producer
  // (a shared lane: with its lock) and bufferLock held.
  void sealLaneLocked(Lane& lane, Buffer* fresh);
  // The snapshot a batch or flush writes: the queue as it is and every lane's current buffer up
  // to the records committed in it now. bufferLock held.
  void snapshotLocked(Cut* cut) const;
  // Whether a lane holds records no flush has written yet. bufferLock held (a racing producer
  // may add some at once; callers use it only as a hint to wait or stop).
  bool lanesHaveNewLocked() const;
  // After a batch or flush wrote cut: each lane's current buffer of the cut goes on from where
  // the writing stopped (reached[lane]). bufferLock held.
  void noteWrittenLocked(const Cut& cut, const size_t* reached);
  // From now on threads reserve in the first count lanes (a power of two up to laneCount).
  void useLanes(size_t count);
  // Lanes that hold a current buffer (each pointer changes only under bufferLock too).
  // bufferLock held.
  size_t lanesWithBuffersLocked() const;

  // The passive history (FileJogHistory.cpp).
  // The queued buffers the history cap allows now (FileJogHistoryHorizons::queueCap).
  // bufferLock held; the history capped.
  size_t queueCapLocked() const { return horizons.queueCap(lanesWithBuffersLocked()); }
  // With a history cap, when more than the cap are queued: the queued buffer whose newest record
  // is the oldest of all, among those no one is writing or reading, thrown away (its serials
  // counted, the discard horizon raised to its newest record), unlinked and reset for reuse;
  // null otherwise. bufferLock held.
  Buffer* takeOverflowLocked();
  // Refreshes, at most once a second, the UTC offsets the crash handler converts times with, so
  // its times follow a daylight-saving change as the log files' do, and adds a point to the tick
  // table (TickClock::calibrate), so line times follow a step of the real-time clock. The flush
  // threads call it at the top of each choice; when a refresh is due it drops the lock (held by
  // lock) around the zone lookup, so the caller must re-read any state it had looked at.
  void refreshTimeTables(std::unique_lock<std::mutex>& lock);
  // Frees the spare buffers and every queued buffer that no producer is still filling, keeping
  // only the lanes' current ones. Called by onUninit after the flush thread is joined: a sink that
  // was taken down stays alive for reporters that raced with the switch, and should not keep its
  // whole history allocated for them.
  void releaseIdleBuffers();
  // What keeps the queued history still while a flush or a crash dump writes it.
  FileJogHistoryPin& historyPin() { return pin; }
  const FileJogHistoryPin& historyPin() const { return pin; }
  // The passive history's cap, what it threw away and the horizons readers step over.
  FileJogHistoryHorizons& history() { return horizons; }
  const FileJogHistoryHorizons& history() const { return horizons; }

  int32_t clockId;
  const size_t laneCount;          // lanes there are room for: every lock and seal covers them all
  std::atomic<uint32_t> laneMask;  // of the lanes in use; see useLanes
  Lane lanes[kMaxLanes];
  // The last log serial given to a written record (SerialNumbering), or skipped as lost.
  alignas(kCacheLine) std::atomic<uint32_t> serialCounter;
  alignas(kCacheLine) std::mutex bufferLock;
  BufferQueue filled;
  // The buffers' memory, the bound on it and the spares, under bufferLock (declared after it).
  FileJogBufferPool bufferPool{bufferLock};
  std::atomic<bool> running;
  std::condition_variable wakeCond;
  std::atomic<int32_t> neHook;
  struct sigaction hookActions[kHookSignalCount];
  struct sigaction prevActions[kHookSignalCount];
  // The flush thread's kernel ID while it runs below its top priority, else 0. A producer that
  // finds the spares low raises it once (askForSpares): at nice 19 beside busy threads it
  // would hardly run to map or recycle them, and producers drop meanwhile.
  std::atomic<int32_t> flushTidToRaise{0};
  static constexpr int kRaisedNice = -4;
  // Every loss of the sink's records, shared by its writers (the flush thread's, the crash's).
  FileJogLossLedger lossLedger;

 private:
  FileJogHistoryPin pin;
  FileJogHistoryHorizons horizons;
  // The crash writer and what the handler reads of the history (declared after lanes and filled).
  FileJogCrashDump crashDump{filled, lanes, laneCount};

  template <typename Record, typename FillRest>
  void logFuncLife(LogType kind, uint32_t moduleId, const char* tag, const char* name,
                   FuncLifeTag lifeTag, FillRest fillRest);
  void logEnterExit(LogType kind, uint32_t moduleId, const char* callerName, RequestTypeId type,
                    uint32_t serial);
  // The reservation of an owned lane (the caller is its only producer) and of a shared one.
  bool reserveOwned(Lane& lane, size_t rounded, LogHeader** header, Buffer** buffer, bool numbered);
  bool reserveShared(Lane& lane, size_t rounded, LogHeader** header, Buffer** buffer,
                     bool numbered);
  // The slow part of a reservation: the lane's buffer cannot hold the record. Queues the full
  // buffer and installs a spare; null (the lane left without a buffer) when none can be had.
  // The lane's producer (a shared lane: with its lock).
  Buffer* replaceLaneBuffer(Lane& lane, bool owned);
  // Counts an event dropped for want of a buffer.
  void noteDropped(Lane& lane, bool numbered);
  // Wakes the flush thread for spares and raises it if it runs low (one system call each time
  // it was lowered).
  void askForSpares();

  int64_t nextOffsetRefreshNs = 0;  // monotonic; used by the flush thread only
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
