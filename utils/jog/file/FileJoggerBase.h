// A sink that keeps events as compact binary records in large buffers and leaves the formatting
// to a background thread of the derived sink (FileJogger, PassiveJogger). It also owns the crash
// hook, which writes the records still in memory when the process dies.
//
// Parts: the sink is built of parts held by value, each with its own data and threading rules:
// the recorder (FileJogRecorder: the lanes, the reservation and commit of every record), the
// pool of buffers and spares (FileJogBufferPool), the queue of sealed buffers (FileJogBufferQueue)
// and the cut a reader takes of it and of the lanes (FileJogCut), the history pin
// (FileJogHistoryPin), the passive history's figures (FileJogHistoryHorizons), the loss ledger
// and the crash dump (FileJogCrashDump). The derived sinks reach them through the accessors
// below; the path from an event operation to its commit calls no virtual function and follows
// no pointer but the lane's buffer.
//
// Records: the sink's recorder (FileJogRecorder) holds the lanes producers reserve in; it says
// who owns a lane, how a record is reserved and committed without a lock and with which memory
// ordering, and how a lane changes buffers when its buffer is full, queueing the full one and
// taking a spare from the pool. Readers never seal a lane's buffer: the flush threads read the
// lanes' current buffers as they are, up to the cursor they load, and note in each buffer how far
// they wrote (readOffset), so the next batch or flush goes on from there; the crash handler reads
// everything from the start (FileJogCut).
//
// Memory: buffers are mapped whole and touched by the flush threads only, through the sink's
// FileJogBufferPool, which they keep stocked ahead of need; a producer that finds no spare drops
// its event and counts it, and never maps or waits for memory. The continuous sink holds at most
// its pool's budget of buffers. The passive history holds at most its cap of queued buffers and
// throws away the one whose newest record is oldest; the discard horizon is the newest record
// thrown away, and readers step over what is older (FileJogHistoryHorizons, FileJogHistory.cpp).
//
// Threading: every on* event operation may be called from any thread at any time. bufferLock
// guards the lists filled and pool, every lane's current pointer and the flush words. Lock order:
// the tracker's lock (the tracker may report through a sink while it holds it), then a shared
// lane's lock, then bufferLock; nothing else is locked while bufferLock is held, and no memory is
// mapped while any is held.
//
// Cache lines: each lane, and the lists with the flush thread's words, lie on lines of their own.
//
// Crash: the hook (FileJogCrashHook.cpp) writes with FileJogCrashDump, which walks the queue and
// the lanes' current buffers as they are, without a lock.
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
#include "file/FileJogCut.h"
#include "file/FileJogHistoryHorizons.h"
#include "file/FileJogHistoryPin.h"
#include "file/FileJogLane.h"
#include "file/FileJogLossLedger.h"
#include "file/FileJogRecorder.h"
#include "file/FileJogRecords.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogWriter;

class FileJoggerBase : public Jogger, private FileJogRecorder::BufferSupply {
 public:
  static constexpr size_t kMaxLanes = File::kMaxLanes;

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

  // Crash hook (FileJogCrashHook.cpp). initHook installs it when the hook property allows;
  // uninitHook restores the previous actions.
  void initHook();
  void uninitHook();
  void registerSigAction(int signal, struct sigaction* newAction, struct sigaction* oldAction);
  static void sigHandler(int signal, siginfo_t* info, void* context);
  // The sink whose buffers the crash handler writes: the one that called initHook last.
  static std::atomic<FileJoggerBase*> sActiveLogger;

  // Buffers this sink holds right now (the lanes' current ones, filled and pool).
  size_t bufferCount() const { return bufferPool.buffersHeld(); }
  size_t lanesInUse() const { return recording.lanesInUse(); }
  // Events dropped so far because no buffer could be had (memory bound or out of memory).
  uint64_t droppedCount() const { return recording.droppedCount(); }
  // Why producers drop now: mapping failed, or the bound refused the last buffer the pool was
  // stocked with; else they outran the spares mapped ahead.
  LossReason dropReason() const { return bufferPool.dropReason(); }

 protected:
  using LaneStop = FileJogLaneStop;
  using Cut = FileJogCut;

  static constexpr int kHookSignalCount = 3;  // SIGABRT, SIGSEGV, SIGBUS
  static const int kHookSignals[kHookSignalCount];

  template <typename Record>
  using ReservedRecord = FileJogRecorder::ReservedRecord<Record>;

  // Records of the buffer between the offsets from and to (all of them, or only those that take
  // a serial), walked by their sizes. Signal-safe.
  static uint32_t countRecords(const Buffer* buffer, size_t from, size_t to, bool numberedOnly);

  // The snapshot a batch or flush writes (FileJogCut::takeLocked). bufferLock held.
  void snapshotLocked(Cut* cut) const { cut->takeLocked(filled, recording); }
  // FileJogRecorder::lanesHaveNewLocked. bufferLock held.
  bool lanesHaveNewLocked() const { return recording.lanesHaveNewLocked(); }

  // The passive history (FileJogHistory.cpp).
  // The queued buffers the history cap allows now (FileJogHistoryHorizons::queueCap).
  // bufferLock held; the history capped.
  size_t queueCapLocked() const { return horizons.queueCap(recording.lanesWithBuffersLocked()); }
  // With a history cap, when more than the cap are queued: the queued buffer whose newest record
  // is the oldest of all, among those no one is writing or reading, thrown away (its serials
  // counted, the discard horizon raised to its newest record), unlinked and reset for reuse;
  // null otherwise. bufferLock held.
  Buffer* takeOverflowLocked() override;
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
  // The crash file's writer and records (FileJogCrashDump::writeHistory).
  FileJogCrashDump& crashDumper() { return crashDump; }
  // What keeps the queued history still while a flush or a crash dump writes it.
  FileJogHistoryPin& historyPin() { return pin; }
  const FileJogHistoryPin& historyPin() const { return pin; }
  // The passive history's cap, what it threw away and the horizons readers step over.
  FileJogHistoryHorizons& history() { return horizons; }
  const FileJogHistoryHorizons& history() const { return horizons; }
  // FileJogRecorder::lanesWithBuffersLocked. bufferLock held.
  size_t lanesWithBuffersLocked() const { return recording.lanesWithBuffersLocked(); }
  // The lanes, where records are reserved and committed.
  FileJogRecorder& recorder() { return recording; }
  const FileJogRecorder& recorder() const { return recording; }

  // The sink's parts, for its flush threads and tests: the lock, the queue and the pool are
  // the ones the recorder and the crash dump were given.
  // The clock the lines show (CLOCK_MONOTONIC when the mono-clock setting is on).
  int32_t clockId() const { return lineClockId; }
  // The last log serial given to a written record (SerialNumbering), or skipped as lost.
  std::atomic<uint32_t>& serialCounter() { return lastSerial; }
  // Guards the queue, the pool, every lane's current pointer and the flush words (lock order at
  // the top).
  std::mutex& bufferLock() { return bufferMutex; }
  // The sealed buffers waiting to be written, oldest first. bufferLock held, but for the crash
  // handler's walk.
  BufferQueue& queue() { return filled; }
  const BufferQueue& queue() const { return filled; }
  // The buffers' memory, the bound on it and the spares, under bufferLock.
  FileJogBufferPool& pool() { return bufferPool; }
  const FileJogBufferPool& pool() const { return bufferPool; }
  // Whether the flush thread is to go on (stored with release by the controlling thread, loaded
  // with acquire by the thread and by callers of onFlush).
  std::atomic<bool>& running() { return threadRunning; }
  const std::atomic<bool>& running() const { return threadRunning; }
  // Wakes the flush thread: spares, a sealed buffer's last writer, a flush or the stop. Used
  // with bufferLock.
  std::condition_variable& flushWake() { return wakeCond; }
  // The crash hook's mode (0: off, 1: a limited dump, 2: a full dump).
  std::atomic<int32_t>& hookMode() { return neHook; }
  const std::atomic<int32_t>& hookMode() const { return neHook; }
  // The flush thread's kernel ID while it runs below its top priority, else 0. A producer that
  // finds the spares low raises it once (askForSpares): at nice 19 beside busy threads it
  // would hardly run to map or recycle them, and producers drop meanwhile.
  std::atomic<int32_t>& flushTidToRaise() { return tidToRaise; }
  // Threads whose first record of the process went into this sink (producerStarted).
  uint32_t producersStarted() const { return startedProducers.load(std::memory_order_relaxed); }
  // Every loss of the sink's records, shared by its writers (the flush thread's, the crash's).
  FileJogLossLedger& lossLedger() { return ledger; }
  const FileJogLossLedger& lossLedger() const { return ledger; }

 private:
  static constexpr int kRaisedNice = -4;

  int32_t lineClockId;
  alignas(kCacheLine) std::atomic<uint32_t> lastSerial;
  alignas(kCacheLine) std::mutex bufferMutex;
  BufferQueue filled;
  // Declared after the lock it is given.
  FileJogBufferPool bufferPool{bufferMutex};
  std::atomic<bool> threadRunning;
  std::condition_variable wakeCond;
  std::atomic<int32_t> neHook;
  struct sigaction hookActions[kHookSignalCount];
  struct sigaction prevActions[kHookSignalCount];
  std::atomic<int32_t> tidToRaise{0};
  std::atomic<uint32_t> startedProducers{0};
  FileJogLossLedger ledger;
  FileJogHistoryPin pin;
  FileJogHistoryHorizons horizons;
  // The lanes (declared after what they are given).
  FileJogRecorder recording;
  // The crash writer and what the handler reads of the history (declared after the recorder and
  // filled).
  FileJogCrashDump crashDump{filled, recording, horizons, lastSerial, bufferPool, neHook};

  template <typename Record, typename FillRest>
  void logFuncLife(LogType kind, uint32_t moduleId, const char* tag, const char* name,
                   FuncLifeTag lifeTag, FillRest fillRest);
  void logEnterExit(LogType kind, uint32_t moduleId, const char* callerName, RequestTypeId type,
                    uint32_t serial);
  // Wakes the flush thread for spares and raises it if it runs low (one system call each time
  // it was lowered).
  void askForSpares() override;
  void producerStarted() override;

  int64_t nextOffsetRefreshNs = 0;  // monotonic; used by the flush thread only
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
