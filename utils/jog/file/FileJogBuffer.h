// One buffer of a file sink's records and the words its producers and readers share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "file/FileJogRecords.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// 256 KiB of records. cursor is written by its lane's thread (or under its lane's lock) and
// read without it by the readers, hence an atomic; sealed is set under bufferLock with release
// ordering and read by producers without it. bufferLock is the owning sink's (FileJoggerBase).
// Mapped whole by FileJogBufferPool::newBuffer, never by new.
struct FileJogBuffer {
  FileJogBuffer();

  std::atomic<uint8_t> sealed;  // bit 0: no more space is handed out
  uint8_t lane;                 // the lane it was current in; set before it takes records
  // Records reserved and records committed: the buffer is complete when they are equal.
  // reserved changes only under the lane's lock (a load and a store, no read-modify-write on
  // the event path) and is final once the buffer is sealed; every commit adds one to
  // committed with release ordering.
  std::atomic<uint32_t> reserved;
  std::atomic<uint32_t> committed;
  // Records that take a serial, under the lane's lock like reserved: what the serials skip
  // when the buffer is thrown away unwritten.
  std::atomic<uint32_t> numbered;
  // Records of the lane that take a serial, and records of every kind, dropped just before
  // this buffer's first one; set before the buffer becomes current, read by the merge.
  uint32_t lostBefore;
  uint32_t droppedBefore;
  // Where the newest record starts, stored under the lane's lock with each reservation (one
  // plain store); read through lastKey() once the record's header is there to read.
  std::atomic<uint32_t> lastOffset;
  std::atomic<uint8_t*> cursor;  // next free byte
  uint64_t remaining;            // free bytes; cursor + remaining == end of data
  // Filled by one thread (an owned lane): its counts are plain stores of that thread, and the
  // cursor is published at a commit that leaves no record of the buffer open. Set with the
  // buffer's lane before it takes records.
  bool owned;
  // Bytes from the start already written by a flush thread (the buffer was a lane's current
  // one then); the next batch or flush starts here. The flush threads' own word.
  // Atomic: the crash handler reads it too, without the lock (relaxed: a plain offset).
  std::atomic<uint32_t> readOffset;
  // Links of the list the buffer is in (filled or pool). next is read by the crash handler
  // without the lock; prev only under bufferLock.
  std::atomic<FileJogBuffer*> next;
  FileJogBuffer* prev;
  alignas(kCacheLine) uint8_t data[BUFFER_SIZE];  // records apart from the words above

  bool empty() const { return used() == 0; }
  // Records reserved and not yet committed. Acquire: a reader that finds 0 sees every
  // committed record's contents. Exact for a sealed buffer; for the current one only from a
  // thread that holds its lane's lock or made every reservation itself.
  uint32_t uncommittedRecords() const {
    const uint32_t done = committed.load(std::memory_order_acquire);
    return reserved.load(std::memory_order_relaxed) - done;
  }
  // Acquire: pairs with the release store of the reservation, so a reader without the lock
  // finds at least the kind-0 header of every record below the cursor.
  size_t used() const { return static_cast<size_t>(cursor.load(std::memory_order_acquire) - data); }
  // The time keys (timeKeyOf) of the first and the newest record; the buffer holds one (not
  // empty). A reader without the lane's lock loads the cursor first (used()), so the header
  // reserved at lastOffset or before it is there.
  int64_t firstKey() const { return timeKeyOf(reinterpret_cast<const LogHeader*>(data)); }
  int64_t lastKey() const {
    const uint32_t offset = lastOffset.load(std::memory_order_relaxed);
    return offset < BUFFER_SIZE ? timeKeyOf(reinterpret_cast<const LogHeader*>(data + offset))
                                : firstKey();
  }
  // Back to the state of a fresh buffer (not in any list).
  void reset();
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
