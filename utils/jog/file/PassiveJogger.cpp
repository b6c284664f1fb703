#include "file/PassiveJogger.h"

#include <chrono>

#include "file/FileJogConstants.h"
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
PassiveJogger::PassiveJogger() : FlushThreadJogger("Passive Jogger", kMaxLanes) { useLanes(1); }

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
    std::lock_guard<std::mutex> lock(bufferLock);
    historyCap = static_cast<size_t>(maxKb / kBufferKb - kUnqueuedBuffers);
    useLanes(lanesForBuffers(static_cast<size_t>(maxKb / kBufferKb)));
  }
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

FileJoggerBase::Buffer* PassiveJogger::takeNextLocked(std::unique_lock<std::mutex>& lock,
                                                      Buffer** flushEnd) {
  for (;;) {
    refreshCrashTimeOffset(lock);
    if (!running.load(std::memory_order_acquire)) return nullptr;
    if (overflowDiscards > 0) {
      // Buffers the producers reused beyond the cap are reported as they happen, not only when
      // the thread next takes a buffer: with the history at its cap it may take none for long.
      uint32_t overflow = overflowDiscards;
      overflowDiscards = 0;
      lock.unlock();
      for (; overflow > 0; --overflow) reportDiscard();
      lock.lock();
      continue;
    }
    const bool flushing = flushRequested.load(std::memory_order_relaxed);
    if (flushing && flushLast == nullptr) {
      // Everything queued when the flush was asked for is written (or nothing was queued).
      writer.close();
      reportFlushOutcome();
      releaseFlushWaitersLocked();
      lock.unlock();
      trimPool();  // the flush's buffers are back in the pool
      lock.lock();
      continue;
    }
    if (boosted && (filled.empty() || !flushing)) {
      setNice(tid, kIdleNice);
      boosted = false;
    }
    if (filled.empty()) {
      wakeCond.wait_for(lock, kIdleWait);
      continue;
    }
    if (flushing && !boosted) {
      setNice(tid, kFlushNice);
      boosted = true;
    }
    if (flushing) {
      Buffer* front = filled.front();
      // A flush writes its buffers all at once, the lanes merged, so every one of them must be
      // complete. (No queued buffer is reused while a flush is pinned.)
      waitForWriters(lock, front);
      *flushEnd = flushLast;
      for (const Buffer* b = front; b != nullptr && b != *flushEnd;) {
        b = b->next.load(std::memory_order_relaxed);
        if (b != nullptr) waitForWriters(lock, b);
      }
      return front;
    }
    if (filled.size() > queueCapLocked()) {
      // Over the cap: the oldest records go (reported at the top of the next choice). None can
      // go while every candidate is being filled or a crash dump walks the history.
      if (Buffer* discarded = takeOverflowLocked()) {
        Buffer* surplus = pool.size() > sparesToKeepLocked() ? pool.popFront() : nullptr;
        pool.pushBack(discarded);
        if (surplus != nullptr) {
          lock.unlock();  // no lock is held while memory is unmapped
          freeBuffer(surplus);
          lock.lock();
        }
      } else {
        wakeCond.wait_for(lock, kWriterSlice);
      }
      continue;
    }
    wakeCond.wait_for(lock, kIdleWait);
  }
}

bool PassiveJogger::writeFlush(Buffer* first, Buffer* last) {
  if (!writer.isOpen()) {
    chooseWriterFolder();
    writer.open(true, "", false);
  }
  if (!writer.isOpen()) return false;
  flushWrittenStart = writer.writtenCount();
  flushLostStart = writer.lostCount();
  writeQueued(first, last);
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

uint64_t PassiveJogger::recordsQueuedLocked(const Buffer* first, const Buffer* last) const {
  uint64_t records = 0;
  for (const Buffer* b = first; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
    records += b->reserved.load(std::memory_order_relaxed);
    if (b == last) break;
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

size_t PassiveJogger::sparesToKeepLocked() const { return 0; }

void PassiveJogger::flushThreadEntry() {
  tid = nameFlushThread(kThreadName);
  setNice(tid, kIdleNice);
  boosted = false;
  discards = 0;
  // Set before the thread started; the start line shows it as the queue of one lane (each
  // further lane in use takes one buffer of it, see queueCapLocked).
  maxQueue = static_cast<int32_t>(historyCap);
  shownKb = historyKb / kBufferKb * kBufferKb;
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "Passive Jogger is running, maxKb = %d KB, buffers = %d+2; neHook = %d",
                      shownKb, maxQueue, neHook.load(std::memory_order_relaxed));

  for (;;) {
    std::unique_lock<std::mutex> lock(bufferLock);
    Buffer* flushEnd = nullptr;  // the last buffer of the flush the taken one begins, if any
    Buffer* taken = takeNextLocked(lock, &flushEnd);
    // Buffers the producers reused beyond the cap count as discards too.
    uint32_t overflow = overflowDiscards;
    overflowDiscards = 0;
    if (taken == nullptr) {
      // Stop: the history still held is not written.
      releaseFlushWaitersLocked();
      break;
    }
    lock.unlock();
    for (; overflow > 0; --overflow) reportDiscard();
    // writeQueued recycles every buffer it writes; the last one unpins the history.
    if (!writeFlush(taken, flushEnd)) {
      // No file: the history stays in memory for the next flush or the crash hook.
      lock.lock();
      __android_log_print(ANDROID_LOG_ERROR, kTag,
                          "Passive log flush incomplete: 0 of %llu records written (%s)",
                          static_cast<unsigned long long>(recordsQueuedLocked(taken, flushEnd)),
                          "no log file could be opened");
      releaseFlushWaitersLocked();
    }
  }

  __android_log_print(ANDROID_LOG_WARN, kTag, "Passive Jogger stopped");
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
