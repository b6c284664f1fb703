#include "file/FlushThreadJogger.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "file/FileJogConstants.h"
#include "file/FileJogRecordLine.h"
#include "file/LaneMerge.h"
#include "file/SerialNumbering.h"
#include "file/SpinningLock.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr auto kFlushWaitSlice = std::chrono::seconds(1);
constexpr long kDumpPollNs = 1000000;  // 1 ms

}  // namespace

FlushThreadJogger::FlushThreadJogger(const char* sinkName, size_t laneCount)
    : FileJoggerBase(laneCount), flushRequested(false), sinkName(sinkName) {
  writer.setClock(clockId());
  writer.setLedger(&lossLedger());
}

FlushThreadJogger::~FlushThreadJogger() = default;

void FlushThreadJogger::startFlushThread() {
  initHook();
  hookModeAtStart = hookMode().load(std::memory_order_relaxed);
  running().store(true, std::memory_order_release);
  try {
    flushThread = std::thread([this] { flushThreadEntry(); });
  } catch (const std::system_error&) {
    running().store(false, std::memory_order_release);
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: flush thread could not be started", sinkName);
  }
}

void FlushThreadJogger::stopFlushThread() {
  uninitHook();
  if (running().load(std::memory_order_acquire)) {
    const auto lock = takeSpinningFirst(bufferLock());
    running().store(false, std::memory_order_release);
    flushWake().notify_all();
  }
  if (flushThread.joinable()) flushThread.join();
  const auto lock = takeSpinningFirst(bufferLock());
  releaseFlushWaitersLocked();
}

void FlushThreadJogger::releaseFlushWaitersLocked(uint64_t seq) {
  if (seq <= flushServed) return;
  flushServed = seq < flushAsked ? seq : flushAsked;
  if (flushServed == flushAsked) {
    flushRequested.store(false, std::memory_order_relaxed);
    historyPin().unpinFlushLocked();
  }
  flushDoneCond.notify_all();
}

void FlushThreadJogger::onFlush(int32_t maxWaitSeconds) {
  auto lock = takeSpinningFirst(bufferLock());
  const uint64_t seq = ++flushAsked;
  flushRequested.store(true, std::memory_order_relaxed);
  // The passive flush writes the queue up to its newest buffer now and each lane's current
  // buffer up to what it holds now: later records wait for the next flush, so a producer at
  // full rate cannot keep a flush going (and the history pinned) for ever. Pinned at once: no
  // queued buffer is reused until the flush has written it.
  if (!queue().empty()) historyPin().pinFlushLocked(queue().back());
  Cut now;
  snapshotLocked(&now);
  for (size_t i = 0; i < kMaxLanes; ++i) flushStops[i] = now.stops[i];
  flushCutTicks = now.cutTicks;
  flushWake().notify_all();
  if (maxWaitSeconds < 1 || !running().load(std::memory_order_acquire)) return;
  for (int32_t i = 0; i < maxWaitSeconds && flushServed < seq; ++i) {
    flushDoneCond.wait_for(lock, kFlushWaitSlice, [this, seq] { return flushServed >= seq; });
  }
}

int FlushThreadJogger::nameFlushThread(const char* threadName) {
  prctl(PR_SET_NAME, threadName, 0, 0, 0);
  return currentTid();
}

void FlushThreadJogger::setNice(int tid, int nice) {
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void FlushThreadJogger::waitForWriters(std::unique_lock<std::mutex>& lock, const Buffer* buffer) {
  // Acquire: pairs with the producers' release decrement, so their records are visible.
  while (buffer->uncommittedRecords() != 0) {
    flushWake().wait_for(lock, kWriterSlice);
  }
}

void FlushThreadJogger::beginHistoryChangeWaiting(std::unique_lock<std::mutex>& lock) {
  while (!historyPin().beginChange()) flushWake().wait_for(lock, kWriterSlice);
}

void FlushThreadJogger::chooseWriterFolder() {
  char folder[kFolderBufSize];
  getFolderPath(folder, sizeof(folder));
  writer.setFolder(folder);
}

void FlushThreadJogger::logWriteStatus(uint32_t recordsWritten, size_t behind) {
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s: %u logs written, %zu buffers queueing (%s)",
                      sinkName, recordsWritten, behind, writer.getPath());
}

void FlushThreadJogger::writeCut(const Cut& cut) {
  writing = &cut;
  writingLast = cut.last;
  writingLeft = cut.first != nullptr ? 1 : 0;
  for (const Buffer* b = cut.first; b != cut.last && b != nullptr;
       b = b->next.load(std::memory_order_relaxed)) {
    ++writingLeft;
  }
  writer.calibrateClock();  // the cut's records are all committed: older than this sample
  LaneMerge merge(cut.first, cut.last, SIZE_MAX, true);
  for (size_t lane = 0; lane < recorder().laneCount(); ++lane) {
    if (cut.stops[lane].buffer != nullptr) {
      merge.endLaneAt(lane, cut.stops[lane].buffer, cut.stops[lane].used);
    }
  }
  merge.cutStopsAfter(cut.cutTicks);
  merge.setBufferDone(&FlushThreadJogger::bufferWritten, this);
  merge.skipUpTo(history().discardHorizon());
  // What the passive history threw away before the cut is said before its first record.
  writer.noteLostBefore(history().takeRecordsThrown(), LossReason::HistoryDiscarded);
  SerialNumbering numbering(serialCounter());
  while (LogHeader* record = merge.next()) {
    waitWhileDumping();
    // Drops are said in the file where they are.
    writer.noteMergeLosses(merge, dropReason(), LossReason::HistoryDiscarded);
    numbering.number(record, merge.gapBefore());
    writeRecordLine(writer, record);
  }
  writer.noteMergeLosses(merge, dropReason(), LossReason::HistoryDiscarded);
  numbering.finish(merge.gapBefore());
  size_t reached[kMaxLanes] = {};
  for (size_t lane = 0; lane < recorder().laneCount(); ++lane)
    reached[lane] = merge.reachedInStop(lane);
  {
    const auto lock = takeSpinningFirst(bufferLock());
    cut.noteWrittenLocked(reached);
  }
  writingLast = nullptr;
  writing = nullptr;
  if (cut.last != nullptr) recycleQueued(cut.last);
  writingLeft = 0;
  onBufferWritten(0);
}

void FlushThreadJogger::waitWhileDumping() {
  // A crash dump numbering the same records must not meet this thread numbering them too.
  const struct timespec slice = {0, kDumpPollNs};
  while (historyPin().dumpRunning()) nanosleep(&slice, nullptr);
}

void FlushThreadJogger::bufferWritten(void* context, Buffer* buffer) {
  auto* self = static_cast<FlushThreadJogger*>(context);
  if (buffer == self->writingLast) return;
  // A lane's current buffer of the cut stays the lane's (or, sealed since, is written on from
  // its readOffset by the next batch).
  if (self->writing != nullptr && self->writing->stops[buffer->lane % kMaxLanes].buffer == buffer) {
    return;
  }
  self->recycleQueued(buffer);
  self->onBufferWritten(--self->writingLeft);
}

void FlushThreadJogger::recycleQueued(Buffer* buffer) {
  auto lock = takeSpinningFirst(bufferLock());
  // A crash dump may be walking the queue through this buffer: recycling it (which clears its
  // records and its link to the next buffer) waits until the dump is over, or the dump would
  // lose every later buffer that is not written yet.
  beginHistoryChangeWaiting(lock);
  queue().erase(buffer);
  if (!buffer->empty()) history().noteWrittenLocked(buffer->lastKey());
  buffer->reset();
  historyPin().noteRecycledLocked(buffer);  // the flush's last buffer is written
  // Kept even past the spares: unmapping here would hold the lock through the call and stop
  // every thread of the process for the address-space change while a burst may still be going
  // on. trimPool gives the surplus back once the thread is idle.
  pool().putLocked(buffer);
  historyPin().endChange();
}

void FlushThreadJogger::trimPool() {
  Buffer* surplus = nullptr;
  {
    const auto lock = takeSpinningFirst(bufferLock());
    surplus = pool().takeSurplusLocked(sparesToKeepLocked());
  }
  pool().freeBufferList(surplus);
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
