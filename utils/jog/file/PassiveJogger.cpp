#include "file/PassiveJogger.h"

#include <algorithm>
#include <chrono>

#include "file/FileJogConstants.h"
#include "file/SpinningLock.h"
#include "jog/Jog.h"
#include "jogplatform/Log.h"
#include "JogSettings.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char* kThreadName = "PassiveJogger";
constexpr int32_t kBufferKb = static_cast<int32_t>(BUFFER_SIZE / 1024);
constexpr int32_t kUnqueuedBuffers = 2;  // the current one and the pool's spare
constexpr int kIdleNice = 19;
constexpr int kFlushNice = -4;
constexpr int kDiscardInfoEvery = 8;
constexpr size_t kStatusEveryBehind = 8;
constexpr auto kIdleWait = std::chrono::seconds(1);
// Spares mapped ahead for the lanes' next buffers while the history is below its cap (past it,
// the producers reuse its oldest buffer).
constexpr size_t kHistorySpares = 4;
constexpr size_t kPremapped = 128;  // 32 MiB

// Lanes for a history of this many buffers: at most a quarter of them, so that the lanes'
// current buffers leave most of the history to the queue.
constexpr size_t kBuffersPerLane = 4;
size_t lanesForBuffers(size_t buffers) {
  size_t lanes = 1;
  while (lanes * 2 <= FileJoggerBase::kMaxLanes && lanes * 2 * kBuffersPerLane <= buffers) {
    lanes *= 2;
  }
  return lanes;
}

}  // namespace

// One lane until onInit knows the size of the history.
PassiveJogger::PassiveJogger() : FlushThreadJogger("Passive Jogger", kMaxLanes) {
  recorder().useLanes(1);
  pool().stock(kUnqueuedBuffers);  // for records logged before onInit
}

PassiveJogger::~PassiveJogger() {
  onUninit();
  writer.close();
}

void PassiveJogger::onInit() {
  if (flushThreadActive()) return;
  const int32_t maxKb = readPassiveMaxKb();
  historyKb = maxKb;
  {
    // The cap is in place before the thread runs: producers that start at once, before the
    // thread is ever scheduled, already reuse the oldest buffer instead of allocating.
    const auto lock = takeSpinningFirst(bufferLock());
    history().setCap(static_cast<size_t>(maxKb / kBufferKb - kUnqueuedBuffers));
    pool().setLowWater(kHistorySpares / 2);
    recorder().useLanes(lanesForBuffers(static_cast<size_t>(maxKb / kBufferKb)));
  }
  // Producers never map: the history is mapped ahead, up to kPremapped buffers (the thread maps
  // the rest as it fills).
  pool().stock(std::min(history().cap() + kUnqueuedBuffers, kPremapped));
  startFlushThread();
}

void PassiveJogger::onUninit() {
  stopFlushThread();
  releaseIdleBuffers();
}

void PassiveJogger::reportDiscard() {
  ++discards;
  __android_log_print(
      discards % kDiscardInfoEvery == 0 ? ANDROID_LOG_INFO : ANDROID_LOG_DEBUG, kTag,
      "Passive Jogger is running, %d log buffers were discarded; maxKb = %d KB", discards, shownKb);
}

bool PassiveJogger::takeNextLocked(std::unique_lock<std::mutex>& lock, Cut* cut) {
  for (;;) {
    refreshTimeTables(lock);
    if (!running().load(std::memory_order_acquire)) return false;
    if (history().buffersThrownLocked() > 0) {
      // Buffers the producers reused beyond the cap are reported as they happen, not only when
      // the thread next takes a buffer: with the history at its cap it may take none for long.
      uint32_t overflow = history().takeBuffersThrownLocked();
      lock.unlock();
      for (; overflow > 0; --overflow) reportDiscard();
      lockSpinningFirst(lock);
      continue;
    }
    const bool flushing = flushServed < flushAsked;
    if (boosted && !flushing) {
      setNice(tid, kIdleNice);
      boosted = false;
    }
    if (flushing) {
      if (!boosted) {
        setNice(tid, kFlushNice);
        boosted = true;
      }
      // The flush writes the queue up to the buffer that was its newest when the flush was asked
      // for (none left once the last flush wrote it) and each lane's current buffer as it was
      // then. A flush writes its buffers all at once, the lanes merged, so every queued one must
      // be complete. (No queued buffer is reused while a flush is pinned.)
      cut->last = historyPin().flushLastLocked();
      cut->first = cut->last != nullptr ? queue().front() : nullptr;
      for (size_t i = 0; i < kMaxLanes; ++i) cut->stops[i] = flushStops[i];
      cut->cutTicks = flushCutTicks;
      cut->flushSeq = flushAsked;
      for (const Buffer* b = cut->first; b != nullptr;
           b = b->next.load(std::memory_order_relaxed)) {
        waitForWriters(lock, b);
        if (b == cut->last) break;
      }
      return true;
    }
    if (queue().size() > queueCapLocked()) {
      // Over the cap: the oldest records go (reported at the top of the next choice). None can
      // go while every candidate is being filled or a crash dump walks the history.
      if (Buffer* discarded = takeOverflowLocked()) {
        pool().putLocked(discarded);
      } else {
        flushWake().wait_for(lock, kWriterSlice);
      }
      continue;
    }
    if (stockHistorySpares(lock)) continue;
    flushWake().wait_for(lock, kIdleWait);
  }
}

bool PassiveJogger::stockHistorySpares(std::unique_lock<std::mutex>& lock) {
  // Within the history's bound: the queue's cap, one buffer per lane and one spare.
  const size_t bound = history().cap() + kUnqueuedBuffers;
  if (pool().spares() >= std::max(kHistorySpares, pool().lowWaterSpares() * 2) ||
      bufferCount() >= bound) {
    return false;
  }
  lock.unlock();  // no lock is held while memory is mapped
  Buffer* spare = pool().newBuffer();
  lockSpinningFirst(lock);
  if (spare == nullptr) return false;
  pool().putLocked(spare);
  return true;
}

bool PassiveJogger::writeFlush(const Cut& cut) {
  bool any = cut.first != nullptr;
  for (size_t i = 0; i < kMaxLanes && !any; ++i) any = cut.stops[i].buffer != nullptr;
  if (!any) return true;  // nothing logged since the last flush: no file
  if (!writer.isOpen()) {
    chooseWriterFolder();
    writer.open(true, "", false);
  }
  if (!writer.isOpen()) return false;
  flushWrittenStart = writer.writtenCount();
  flushLostStart = writer.lostCount();
  writeCut(cut);
  return true;
}

void PassiveJogger::reportFlushOutcome() {
  const uint64_t written = writer.writtenCount() - flushWrittenStart;
  const uint64_t lost = writer.lostCount() - flushLostStart;
  flushWrittenStart = writer.writtenCount();
  flushLostStart = writer.lostCount();
  if (lost == 0) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Passive log flushed.");
    writer.keepFile(nullptr);  // a complete flush: older partial ones may go
    return;
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "Passive log flush incomplete: %llu of %llu records written (%s)",
                      static_cast<unsigned long long>(written),
                      static_cast<unsigned long long>(written + lost), writer.lossReason());
  // What it holds may be all there is of that history: the reclaim of the next flushes keeps it
  // until a complete one is written.
  writer.keepFile(writer.getPath());
}

uint64_t PassiveJogger::recordsOfCutLocked(const Cut& cut) const {
  uint64_t records = 0;
  for (const Buffer* b = cut.first; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
    records += countRecords(b, b->readOffset, b->used(), false);
    if (b == cut.last) break;
  }
  for (const LaneStop& stop : cut.stops) {
    if (stop.buffer != nullptr)
      records += countRecords(stop.buffer, stop.buffer->readOffset, stop.used, false);
  }
  return records;
}

void PassiveJogger::onBufferWritten(size_t buffersLeft) {
  if (buffersLeft == 0) writer.flush(true);
  if (buffersLeft % kStatusEveryBehind == 0) {
    // What reached the file so far; a loss has its own line.
    logWriteStatus(static_cast<uint32_t>(writer.writtenCount() - flushWrittenStart), buffersLeft);
  }
}

size_t PassiveJogger::sparesToKeepLocked() const { return kHistorySpares; }

void PassiveJogger::flushThreadEntry() {
  tid = nameFlushThread(kThreadName);
  setNice(tid, kIdleNice);
  boosted = false;
  discards = 0;
  // Set before the thread started; the start line shows it as the queue of one lane (each
  // further lane in use takes one buffer of it, see queueCapLocked).
  maxQueue = static_cast<int32_t>(history().cap());
  shownKb = historyKb / kBufferKb * kBufferKb;
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "Passive Jogger is running, maxKb = %d KB, buffers = %d+2; neHook = %d",
                      shownKb, maxQueue, hookModeAtStart);

  for (;;) {
    auto lock = takeSpinningFirst(bufferLock());
    Cut cut;
    const bool taken = takeNextLocked(lock, &cut);
    // Buffers the producers reused beyond the cap count as discards too.
    uint32_t overflow = history().takeBuffersThrownLocked();
    if (!taken) {
      // Stop: the history still held is not written.
      releaseFlushWaitersLocked();
      break;
    }
    lock.unlock();
    for (; overflow > 0; --overflow) reportDiscard();
    // writeCut recycles every queued buffer it writes; the last one unpins the history.
    const bool written = writeFlush(cut);
    if (written) {
      writer.close();
      reportFlushOutcome();
    }
    lockSpinningFirst(lock);
    if (!written) {
      // No file: the history stays in memory for the next flush or the crash hook.
      __android_log_print(
          ANDROID_LOG_ERROR, kTag, "Passive log flush incomplete: 0 of %llu records written (%s)",
          static_cast<unsigned long long>(recordsOfCutLocked(cut)), "no log file could be opened");
    }
    releaseFlushWaitersLocked(cut.flushSeq);
    lock.unlock();
    trimPool();  // the flush's buffers are back in the pool
  }

  __android_log_print(ANDROID_LOG_WARN, kTag, "Passive Jogger stopped");
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
