// The buffers of the file sinks and the queues they wait in: filled (sealed, oldest first) and
// pool (spares). Changed only under the sink's bufferLock; the crash handler walks a queue from
// its head through acquire loads of the links, so every link is stored with release ordering.
#include <cstddef>

#include "JogInvariant.h"
#include "file/FileJoggerBase.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

static_assert(offsetof(FileJoggerBase::Buffer, data) % kCacheLine == 0,
              "records start on a cache line of their own");

FileJoggerBase::Buffer::Buffer()
    : sealed(0),
      lane(0),
      reserved(0),
      committed(0),
      numbered(0),
      lostBefore(0),
      droppedBefore(0),
      lastOffset(0),
      cursor(nullptr),
      remaining(BUFFER_SIZE),
      owned(false),
      readOffset(0),
      next(nullptr),
      prev(nullptr) {
  cursor.store(data, std::memory_order_relaxed);
}

void FileJoggerBase::Buffer::reset() {
  sealed.store(0, std::memory_order_relaxed);
  reserved.store(0, std::memory_order_relaxed);
  committed.store(0, std::memory_order_relaxed);
  numbered.store(0, std::memory_order_relaxed);
  lostBefore = 0;
  droppedBefore = 0;
  lastOffset.store(0, std::memory_order_relaxed);
  cursor.store(data, std::memory_order_release);
  remaining = BUFFER_SIZE;
  owned = false;
  readOffset.store(0, std::memory_order_relaxed);
}

FileJoggerBase::BufferQueue::~BufferQueue() {
  // The owner frees the buffers (it keeps their count); nothing is left here by then.
}

void FileJoggerBase::BufferQueue::pushBack(Buffer* buffer) {
  buffer->next.store(nullptr, std::memory_order_relaxed);
  buffer->prev = tail;
  // Release: the crash handler that finds the buffer through a link sees it linked completely.
  if (tail != nullptr) {
    tail->next.store(buffer, std::memory_order_release);
  } else {
    head.store(buffer, std::memory_order_release);
  }
  tail = buffer;
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ++laneCounts[buffer->lane % kMaxLanes];
}

void FileJoggerBase::BufferQueue::pushFront(Buffer* buffer) {
  Buffer* first = head.load(std::memory_order_relaxed);
  buffer->prev = nullptr;
  buffer->next.store(first, std::memory_order_relaxed);
  if (first != nullptr) {
    first->prev = buffer;
  } else {
    tail = buffer;
  }
  // Release: a reader that finds the buffer through head sees its link.
  head.store(buffer, std::memory_order_release);
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ++laneCounts[buffer->lane % kMaxLanes];
}

FileJoggerBase::Buffer* FileJoggerBase::BufferQueue::popFront() {
  Buffer* buffer = head.load(std::memory_order_relaxed);
  if (buffer == nullptr) return nullptr;
  // buffer->next stays: a crash handler standing on this buffer can still walk on.
  Buffer* after = buffer->next.load(std::memory_order_relaxed);
  head.store(after, std::memory_order_release);
  if (after != nullptr) {
    after->prev = nullptr;
  } else {
    tail = nullptr;
  }
  count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  --laneCounts[buffer->lane % kMaxLanes];
  return buffer;
}

FileJoggerBase::Buffer* FileJoggerBase::BufferQueue::popBack() {
  Buffer* buffer = tail;
  if (buffer == nullptr) return nullptr;
  tail = buffer->prev;
  if (tail != nullptr) {
    tail->next.store(nullptr, std::memory_order_release);
  } else {
    head.store(nullptr, std::memory_order_release);
  }
  buffer->prev = nullptr;
  count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  --laneCounts[buffer->lane % kMaxLanes];
  return buffer;
}

bool FileJoggerBase::BufferQueue::holds(const Buffer* buffer) const {
  for (const Buffer* b = front(); b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
    if (b == buffer) return true;
  }
  return false;
}

void FileJoggerBase::BufferQueue::erase(Buffer* buffer) {
  // Unlinking a buffer of another list (or of none) would corrupt both lists' links and counts.
  JOG_INVARIANT(holds(buffer), "erase of a buffer that is queued");
  if (buffer == head.load(std::memory_order_relaxed)) {
    popFront();
    return;
  }
  if (buffer == tail) {
    popBack();
    return;
  }
  Buffer* before = buffer->prev;
  Buffer* after = buffer->next.load(std::memory_order_relaxed);
  before->next.store(after, std::memory_order_release);
  after->prev = before;
  buffer->prev = nullptr;
  count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  --laneCounts[buffer->lane % kMaxLanes];
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
