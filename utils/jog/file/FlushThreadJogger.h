// What the two file sinks with a background thread share: the thread, its writer, the flush
// request and its hand-shake. FileJogger writes continuously, PassiveJogger only when a flush is
// asked for; both wait for their thread on onFlush the same way. A flush is numbered when it is
// asked for (flushAsked); the thread serves it with the first batch or flush it cuts after that
// (Cut::flushSeq), so a producer at full rate cannot hold a flush back.
//
// Threading: startFlushThread and stopFlushThread from the one controlling thread (onInit,
// onUninit, destructor); onFlush from any thread. flushRequested, flushAsked and flushServed are
// written under bufferLock (the thread also reads flushRequested unlocked for its status
// lines); flushDoneCond is used with bufferLock. The writer belongs to the flush thread while it
// runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "file/FileJogWriter.h"
#include "file/FileJoggerBase.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FlushThreadJogger : public FileJoggerBase {
 public:
  // Asks for a flush of everything logged before the call, wakes the thread and waits at most
  // maxWaitSeconds one-second slices until the thread has served it; 0 or less (or no thread)
  // returns at once.
  void onFlush(int32_t maxWaitSeconds) override;

 protected:
  // sinkName names the sink in the line that reports a thread that could not be started.
  FlushThreadJogger(const char* sinkName, size_t laneCount);
  ~FlushThreadJogger() override;

  bool flushThreadActive() const {
    return running().load(std::memory_order_acquire) || flushThread.joinable();
  }
  // Installs the crash hook, then starts the thread on flushThreadEntry: the hook goes in first
  // because the thread's start line reports its mode. Without a thread events stay in memory.
  void startFlushThread();
  // Removes the hook, lets the thread finish its stop rule, joins it and releases any caller
  // still waiting in onFlush.
  void stopFlushThread();
  // The flushes up to seq are served: their waiters are woken, and with none left the request is
  // cleared. bufferLock held.
  void releaseFlushWaitersLocked(uint64_t seq);
  // Every flush asked for so far (the stop, or nothing left to write). bufferLock held.
  void releaseFlushWaitersLocked() { releaseFlushWaitersLocked(flushAsked); }

  virtual void flushThreadEntry() = 0;

  // What the flush threads do alike. All of them on the flush thread only.
  // Names the calling thread in the system's thread list; returns its kernel ID for setNice.
  static int nameFlushThread(const char* threadName);
  static void setNice(int tid, int nice);
  // Waits until every record reserved in buffer is committed. bufferLock held by lock, released
  // while waiting.
  void waitForWriters(std::unique_lock<std::mutex>& lock, const Buffer* buffer);
  // FileJogHistoryPin::beginChange, waiting while a crash dump walks the history. Same lock rule.
  void beginHistoryChangeWaiting(std::unique_lock<std::mutex>& lock);
  // Points the writer at the folder chosen now (it may have been created or deleted since).
  void chooseWriterFolder();
  // The status line "<sink>: N logs written, M buffers queueing (<file>)".
  void logWriteStatus(uint32_t recordsWritten, size_t behind);
  // Writes the records of the cut (its queued buffers' records all committed) merged into time
  // order and numbered, leaving out what is older than the passive history's horizon, recycles
  // each queued buffer once it is written (last after all the others: the merge's walks stop at
  // it), and notes in each lane's current buffer how far it wrote.
  void writeCut(const Cut& cut);
  // Back to the pool, waiting while a crash dump walks the history: a queued buffer that is
  // written or thrown away.
  void recycleQueued(Buffer* buffer);
  // Spare buffers the pool keeps once the thread is idle. bufferLock held.
  virtual size_t sparesToKeepLocked() const = 0;
  // Unmaps the spares beyond sparesToKeepLocked, with no lock held while unmapping. Flush thread,
  // when idle.
  void trimPool();
  // Told after each buffer writeQueued recycled, with the number of its buffers still to write.
  virtual void onBufferWritten(size_t buffersLeft) { (void)buffersLeft; }

  // How long the thread sleeps before it looks again at a buffer's writers, a running crash dump
  // or a seal that found no memory: the last writer of a sealed buffer wakes it sooner; the
  // rest is seen at the next look.
  static constexpr std::chrono::milliseconds kWriterSlice{40};

  std::thread flushThread;
  FileJogWriter writer;
  std::atomic<bool> flushRequested;
  // The crash hook's mode when the thread was started, for its start line: a thread that gets to
  // run only once the sink is stopping would find the hook taken down already.
  int32_t hookModeAtStart = 0;
  std::condition_variable flushDoneCond;
  uint64_t flushAsked = 0;   // flushes asked for so far
  uint64_t flushServed = 0;  // of those, served
  // The passive flush's snapshot of the lanes at the last onFlush (the queue's end is the history
  // pin's flushLastLocked).
  LaneStop flushStops[kMaxLanes];
  uint64_t flushCutTicks = UINT64_MAX;

 private:
  static void bufferWritten(void* context, Buffer* buffer);
  // Holds the numbering still while a crash dump runs (it numbers the same records).
  void waitWhileDumping();

  const char* sinkName;
  // writeCut's run: its last queued buffer, the buffers still to write and the cut.
  const Buffer* writingLast = nullptr;
  size_t writingLeft = 0;
  const Cut* writing = nullptr;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
