// The queues the file sinks' buffers wait in: filled (sealed, oldest first) and the pool's
// spares. Changed only under the sink's bufferLock; the crash handler walks a queue from its head
// through acquire loads of the links, so every link is stored with release ordering.
#include "file/FileJogBufferQueue.h"

#include "JogInvariant.h"
#include "file/PrefetchForWrite.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

FileJogBufferQueue::~FileJogBufferQueue() {
  // The owner frees the buffers (it keeps their count); nothing is left here by then.
}

void FileJogBufferQueue::pushBack(FileJogBuffer* buffer) {
  buffer->next.store(nullptr, std::memory_order_relaxed);
  FileJogBuffer* last = tail.load(std::memory_order_relaxed);
  buffer->prev = ends == Ends::Both ? last : nullptr;
  // Release: the crash handler that finds the buffer through a link sees it linked completely.
  if (last != nullptr) {
    last->next.store(buffer, std::memory_order_release);
  } else {
    head.store(buffer, std::memory_order_release);
  }
  tail.store(buffer, std::memory_order_relaxed);
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (ends == Ends::Both) ++laneCounts[buffer->lane % kMaxLanes];
}

void FileJogBufferQueue::pushFront(FileJogBuffer* buffer) {
  JOG_INVARIANT(ends == Ends::Both, "pushFront on a queue of both ends");
  FileJogBuffer* first = head.load(std::memory_order_relaxed);
  buffer->prev = nullptr;
  buffer->next.store(first, std::memory_order_relaxed);
  if (first != nullptr) {
    first->prev = buffer;
  } else {
    tail.store(buffer, std::memory_order_relaxed);
  }
  // Release: a reader that finds the buffer through head sees its link.
  head.store(buffer, std::memory_order_release);
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ++laneCounts[buffer->lane % kMaxLanes];
}

FileJogBuffer* FileJogBufferQueue::popFront() {
  FileJogBuffer* buffer = head.load(std::memory_order_relaxed);
  if (buffer == nullptr) return nullptr;
  // buffer->next stays: a crash handler standing on this buffer can still walk on.
  FileJogBuffer* after = buffer->next.load(std::memory_order_relaxed);
  head.store(after, std::memory_order_release);
  if (after == nullptr) {
    tail.store(nullptr, std::memory_order_relaxed);
  } else if (ends == Ends::Both) {
    after->prev = nullptr;
  }
  count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  if (ends == Ends::Both) --laneCounts[buffer->lane % kMaxLanes];
  return buffer;
}

FileJogBuffer* FileJogBufferQueue::popBack() {
  JOG_INVARIANT(ends == Ends::Both, "popBack on a queue of both ends");
  FileJogBuffer* buffer = tail.load(std::memory_order_relaxed);
  if (buffer == nullptr) return nullptr;
  FileJogBuffer* last = buffer->prev;
  tail.store(last, std::memory_order_relaxed);
  if (last != nullptr) {
    last->next.store(nullptr, std::memory_order_release);
  } else {
    head.store(nullptr, std::memory_order_release);
  }
  buffer->prev = nullptr;
  count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  --laneCounts[buffer->lane % kMaxLanes];
  return buffer;
}

void FileJogBufferQueue::prefetchForPush(size_t lane) const {
  prefetchForWrite(this);
  prefetchForWrite(&laneCounts[lane % kMaxLanes]);
  // The link the push stores into; the buffer may be gone by the time the line comes.
  FileJogBuffer* last = tail.load(std::memory_order_relaxed);
  if (last != nullptr) prefetchForWrite(&last->next);
}

void FileJogBufferQueue::prefetchForPopFront() const {
  prefetchForWrite(this);
  FileJogBuffer* first = head.load(std::memory_order_relaxed);
  if (first != nullptr) prefetchForWrite(&first->sealed);
}

bool FileJogBufferQueue::holds(const FileJogBuffer* buffer) const {
  for (const FileJogBuffer* b = front(); b != nullptr;
       b = b->next.load(std::memory_order_relaxed)) {
    if (b == buffer) return true;
  }
  return false;
}

void FileJogBufferQueue::erase(FileJogBuffer* buffer) {
  // Unlinking a buffer of another list (or of none) would corrupt both lists' links and counts.
  JOG_INVARIANT(ends == Ends::Both && holds(buffer), "erase of a buffer that is queued");
  if (buffer == head.load(std::memory_order_relaxed)) {
    popFront();
    return;
  }
  if (buffer == tail.load(std::memory_order_relaxed)) {
    popBack();
    return;
  }
  FileJogBuffer* before = buffer->prev;
  FileJogBuffer* after = buffer->next.load(std::memory_order_relaxed);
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
