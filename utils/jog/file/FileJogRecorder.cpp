/*
 * Holds the recorder's work outside the per-record path: fixing how many lanes exist, swapping a
 * lane's buffer and adding up drops. sealLaneLocked moves a lane's current buffer to the filled
 * queue and its pending drop counts into the replacement; with no replacement the counts stay in
 * the lane for a later one or for takeUnshownDrops. Loops cover laneCapacity, so lanes that
 * useLanes has put out of use are still counted.
 */
#include "file/FileJogRecorder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "file/FileJogLaneSlots.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

static_assert(FileJogLaneSlots::kSlots == FileJogRecorder::kMaxLanes,
              "every lane slot has a lane in a sink of every lane");
static_assert(FileJogRecorder::kMaxLanes <= 256, "a buffer names its lane in a byte");

size_t FileJogRecorder::validLaneCount(size_t count) {
  // Slots are folded with count - 1 as a mask, which needs a power of two: 8 & 7 is 0, so 8 passes
  // this test, while 6 & 5 is 4, so 6 becomes 1.
  const bool powerOfTwo = count != 0 && (count & (count - 1)) == 0;
  return powerOfTwo && count <= kMaxLanes ? count : 1;
}

FileJogRecorder::FileJogRecorder(size_t laneCount, std::mutex& bufferLock,
                                 FileJogBufferQueue& filled, FileJogBufferPool& pool,
                                 const FileJogHistoryHorizons& horizons,
                                 std::condition_variable& flushWake, BufferSupply& supply)
    : laneCapacity(validLaneCount(laneCount)),
      laneMask(static_cast<uint32_t>(laneCapacity - 1)),
      bufferLock(bufferLock),
      filled(filled),
      pool(pool),
      horizons(horizons),
      flushWake(flushWake),
      supply(supply) {
  // Lanes take a buffer at their first record; a recorder of one lane has it from the start.
  if (laneCapacity == 1) lanes[0].current.store(pool.newBuffer(), std::memory_order_release);
}

void FileJogRecorder::useLanes(size_t count) {
  // The smaller of two powers of two is one itself, so the mask stays all ones and within the
  // lanes there is room for.
  laneMask.store(static_cast<uint32_t>(std::min(validLaneCount(count), laneCapacity) - 1),
                 std::memory_order_relaxed);
}

void FileJogRecorder::sealLaneLocked(size_t lane, Buffer* fresh) {
  sealLaneLocked(lanes[lane % kMaxLanes], fresh);
}

void FileJogRecorder::sealLaneLocked(Lane& lane, Buffer* fresh) {
  if (fresh != nullptr) {
    fresh->lane = static_cast<uint8_t>(&lane - lanes);
    // The lane's drops since its last buffer show as a gap just before this one's records.
    fresh->lostBefore = lane.lostSerials.exchange(0, std::memory_order_relaxed);
    fresh->droppedBefore = lane.droppedSinceChange.exchange(0, std::memory_order_relaxed);
    // Lets reserveOwned prefetch once more when this new buffer nears its end.
    lane.changeFetched = false;
  }
  Buffer* sealedBuffer = lane.current.load(std::memory_order_relaxed);
  if (sealedBuffer != nullptr) {
    // Sealed before it is queued, so whoever takes it from the queue finds the seal set.
    sealedBuffer->sealed.store(1, std::memory_order_release);
    filled.pushBack(sealedBuffer);
  }
  // Release: a reader that loads the pointer sees the buffer's words as set here.
  lane.current.store(fresh, std::memory_order_release);
}

bool FileJogRecorder::lanesHaveNewLocked() const {
  for (size_t i = 0; i < laneCapacity; ++i) {
    const Buffer* cur = lanes[i].current.load(std::memory_order_acquire);
    if (cur != nullptr && cur->used() > cur->readOffset) return true;
  }
  return false;
}

size_t FileJogRecorder::lanesWithBuffersLocked() const {
  size_t count = 0;
  for (size_t i = 0; i < laneCapacity; ++i) {
    // Only null is tested and the buffer is not read, so relaxed is enough here.
    if (lanes[i].current.load(std::memory_order_relaxed) != nullptr) ++count;
  }
  return count;
}

uint64_t FileJogRecorder::droppedCount() const {
  uint64_t dropped = 0;
  for (size_t i = 0; i < laneCapacity; ++i)
    dropped += lanes[i].dropped.load(std::memory_order_relaxed);
  return dropped;
}

uint64_t FileJogRecorder::unshownDrops() const {
  uint64_t unshown = 0;
  for (size_t i = 0; i < laneCapacity; ++i) {
    unshown += lanes[i].droppedSinceChange.load(std::memory_order_relaxed);
  }
  return unshown;
}

uint64_t FileJogRecorder::takeUnshownDrops() {
  uint64_t unshown = 0;
  for (size_t i = 0; i < laneCapacity; ++i) {
    // noteDropped counts a numbered drop in both words, so lostSerials is cleared, not added: 5
    // drops, 3 of them numbered, give 5.
    lanes[i].lostSerials.store(0, std::memory_order_relaxed);
    unshown += lanes[i].droppedSinceChange.exchange(0, std::memory_order_relaxed);
  }
  return unshown;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
