// The history the file sinks keep in memory: what the passive sink throws away past its cap
// (FileJogHistoryHorizons keeps the figures), the buffers freed when the sink is taken down, and
// the time tables the flush threads refresh.
//
// What is thrown away: of the queued buffers, the one whose newest record is the oldest. A lane's
// buffers are in time order, so only the first queued buffer of each lane can be it (the first
// that no producer is still filling). Records of other lanes that are older than the newest one
// thrown away (the discard horizon) are left out by the readers, so a flush or a crash file is
// always one run of the newest records, every lane's records up to the end, with no hole. Their
// serials are counted as lost, so the first serial of a flush is one more than the number of
// records logged before its first one.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "file/FileJoggerBase.h"
#include "file/LocalTimeFormatter.h"
#include "file/SpinningLock.h"
#include "file/TickClock.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

void FileJoggerBase::refreshTimeTables(std::unique_lock<std::mutex>& lock) {
  constexpr int64_t kRefreshNs = 1000000000;  // the status interval of the flush threads
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * kRefreshNs + now.tv_nsec;
  if (nowNs < nextOffsetRefreshNs) return;
  nextOffsetRefreshNs = nowNs + kRefreshNs;
  lock.unlock();
  LocalTimeFormatter::refreshFixedOffset();
  TickClock::calibrate();
  lockSpinningFirst(lock);
}

FileJoggerBase::Buffer* FileJoggerBase::takeOverflowLocked() {
  // A flush is writing the history: every queued buffer is still to be written.
  if (!horizons.capped() || pin.flushPinnedLocked() || filled.size() <= queueCapLocked())
    return nullptr;
  size_t lanesLeft = 0;
  for (size_t i = 0; i < recording.laneCount(); ++i) lanesLeft += filled.sizeOfLane(i) != 0 ? 1 : 0;
  bool looked[kMaxLanes] = {};
  Buffer* victim = nullptr;
  int64_t victimKey = INT64_MAX;
  for (Buffer* b = filled.front(); b != nullptr && lanesLeft > 0;
       b = b->next.load(std::memory_order_relaxed)) {
    const size_t lane = b->lane % kMaxLanes;
    if (looked[lane]) continue;
    // A producer preempted in the middle of a record keeps its buffer busy for as long as it
    // sleeps, and the history must stay bounded meanwhile: the lane's next one may go (what is
    // older than it is left out by the readers all the same). Acquire (in uncommittedRecords): the
    // last producer of the buffer is done with it before it is reused.
    if (b->uncommittedRecords() != 0) continue;
    looked[lane] = true;
    --lanesLeft;
    const int64_t key = b->lastKey();
    if (victim == nullptr || key < victimKey) {
      victim = b;
      victimKey = key;
    }
  }
  if (victim == nullptr || !pin.beginChange()) return nullptr;
  filled.erase(victim);
  // No numbering runs meanwhile: a flush pins the history, a crash dump stops every change
  // (FileJogHistoryPin).
  // What a flush wrote of it (when it was a lane's current buffer) keeps its serials.
  const uint32_t skipped =
      victim->readOffset == 0
          ? victim->numbered.load(std::memory_order_relaxed) + victim->lostBefore
          : countRecords(victim, victim->readOffset, victim->used(), true);
  horizons.noteThrownLocked(victimKey,
                            countRecords(victim, victim->readOffset, victim->used(), false));
  lastSerial.fetch_add(skipped, std::memory_order_relaxed);
  // Drops a flush did not say yet go with the lane's next buffer: they are the bound's, not the
  // history's.
  if (victim->readOffset == 0) {
    recording.carryUnshownDropsLocked(victim->lane, victim->droppedBefore);
  }
  victim->reset();
  pin.endChange();
  return victim;
}

void FileJoggerBase::releaseIdleBuffers() {
  // Taken out under the lock, unmapped after it: producers that raced with the switch may still
  // reserve in a lane and need the lock meanwhile.
  Buffer* idle = nullptr;
  {
    std::lock_guard<std::mutex> lock(bufferMutex);
    idle = bufferPool.takeSurplusLocked(0);
    Buffer* buffer = filled.front();
    while (buffer != nullptr) {
      Buffer* after = buffer->next.load(std::memory_order_relaxed);
      // Acquire (in uncommittedRecords): pairs with the release adds of the buffer's producers.
      if (buffer->uncommittedRecords() == 0) {
        filled.erase(buffer);
        buffer->next.store(idle, std::memory_order_relaxed);
        idle = buffer;
      }
      buffer = after;
    }
  }
  bufferPool.freeBufferList(idle);
}

uint32_t FileJoggerBase::countRecords(const Buffer* buffer, size_t from, size_t to,
                                      bool numberedOnly) {
  uint32_t records = 0;
  if (to > BUFFER_SIZE) return 0;
  for (size_t offset = from; offset + sizeof(LogHeader) <= to;) {
    const auto* header = reinterpret_cast<const LogHeader*>(buffer->data + offset);
    const uint32_t word = header->word.load(std::memory_order_acquire);
    const uint32_t size = LogHeader::sizeOf(word);
    if (size == 0 || size > to - offset || size % kRecordAlign != 0) break;
    const uint32_t kind = LogHeader::kindOf(word);
    if (!numberedOnly || takesSerial(kind)) ++records;
    offset += size;
  }
  return records;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
