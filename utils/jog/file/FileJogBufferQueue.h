// The queues a file sink's buffers wait in: filled (sealed, oldest first) and the pool's spares.
#pragma once

#include <atomic>
#include <cstddef>

#include "file/FileJogBuffer.h"
#include "file/FileJogConstants.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// A double-ended queue of owned buffers, oldest at the front. Changed only under the owning
// sink's bufferLock; the crash handler walks it from the front through acquire loads of the links.
class FileJogBufferQueue {
 public:
  // A queue taken from at its front only (the pool's spares) keeps no back links and no counts
  // per lane: a pop then stores into no buffer but the one it hands out, and no line of the queue
  // but its ends and count (a producer pops a spare at a change of buffers, see prefetchChange).
  enum class Ends { Both, FrontOnly };
  explicit FileJogBufferQueue(Ends ends = Ends::Both) : ends(ends) {}
  ~FileJogBufferQueue();
  FileJogBufferQueue(const FileJogBufferQueue&) = delete;
  FileJogBufferQueue& operator=(const FileJogBufferQueue&) = delete;

  bool empty() const { return size() == 0; }
  size_t size() const { return count.load(std::memory_order_relaxed); }
  // Buffers of this queue that were current in the lane (a queue of both ends).
  size_t sizeOfLane(size_t lane) const { return laneCounts[lane % kMaxLanes]; }
  FileJogBuffer* front() const { return head.load(std::memory_order_relaxed); }
  FileJogBuffer* back() const { return tail.load(std::memory_order_relaxed); }
  void pushBack(FileJogBuffer* buffer);
  void pushFront(FileJogBuffer* buffer);
  FileJogBuffer* popFront();
  FileJogBuffer* popBack();
  // Unlinks a buffer of this queue from wherever it is.
  void erase(FileJogBuffer* buffer);
  // Fetches for writing what a pushBack of a buffer of the lane, or a popFront, will store into, a
  // moment before it is done under bufferLock (see PrefetchForWrite.h). Any thread, without the
  // lock: the links are hints, and only prefetched, never followed.
  void prefetchForPush(size_t lane) const;
  void prefetchForPopFront() const;
  // Whether the buffer is in this queue: a walk, for checks only.
  bool holds(const FileJogBuffer* buffer) const;
  // For the crash handler: the first buffer, loaded without the lock.
  FileJogBuffer* firstUnlocked() const { return head.load(std::memory_order_acquire); }

 private:
  const Ends ends;
  std::atomic<FileJogBuffer*> head{nullptr};
  // Changed under bufferLock; read without it only as the hint of the prefetches.
  std::atomic<FileJogBuffer*> tail{nullptr};
  // Changed under bufferLock; a producer looks at the pool's without it to drop an event at
  // once when no buffer can be had (relaxed: a stale figure costs one look under the lock).
  std::atomic<size_t> count{0};
  size_t laneCounts[kMaxLanes] = {};
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
