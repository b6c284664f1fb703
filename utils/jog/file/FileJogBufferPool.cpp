// Memory of the file sinks' buffers. Each buffer is one private anonymous mapping, populated when
// it is made: the kernel zeroes its 64 pages in one call instead of 64 faults taken later on the
// event path, and no allocator lock is met. Only the flush threads map, with no lock of the sink
// held, ahead of need: producers take spares from the pool and never meet the process's
// memory-map lock.
#include "file/FileJogBufferPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "file/PrefetchForWrite.h"
#include "file/SpinningLock.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

#ifdef MAP_POPULATE
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

}  // namespace

FileJogBufferPool::~FileJogBufferPool() { freeBufferList(takeSurplusLocked(0)); }

void FileJogBufferPool::prefetchForTake(size_t firstBytes) const {
  pool.prefetchForPopFront();
  prefetchForWrite(&handedOut);
  const FileJogBuffer* spare = pool.front();
  if (spare == nullptr) return;
  const size_t bytes = std::min(firstBytes, BUFFER_SIZE);
  for (size_t line = 0; line < bytes; line += kCacheLine) prefetchForWrite(spare->data + line);
}

FileJogBuffer* FileJogBufferPool::newBuffer() {
  // The budget is claimed before the mapping, so racing producers cannot pass it together.
  size_t count = held.load(std::memory_order_relaxed);
  do {
    if (budget != 0 && count >= budget) {
      budgetRefused.store(true, std::memory_order_relaxed);
      return nullptr;
    }
  } while (!held.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  void* memory = mmap(nullptr, sizeof(FileJogBuffer), PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
  if (memory == MAP_FAILED) {
    held.fetch_sub(1, std::memory_order_relaxed);
    failing.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  failing.store(false, std::memory_order_relaxed);
  budgetRefused.store(false, std::memory_order_relaxed);
  return new (memory) FileJogBuffer();
}

void FileJogBufferPool::freeBuffer(FileJogBuffer* buffer) {
  if (buffer == nullptr) return;
  buffer->~FileJogBuffer();
  munmap(buffer, sizeof(FileJogBuffer));
  held.fetch_sub(1, std::memory_order_relaxed);
}

void FileJogBufferPool::freeBufferList(FileJogBuffer* list) {
  while (list != nullptr) {
    FileJogBuffer* after = list->next.load(std::memory_order_relaxed);
    freeBuffer(list);
    list = after;
  }
}

FileJogBuffer* FileJogBufferPool::takeSurplusLocked(size_t keep) {
  FileJogBuffer* surplus = nullptr;
  while (pool.size() > keep) {
    FileJogBuffer* spare = pool.popFront();
    spare->next.store(surplus, std::memory_order_relaxed);
    surplus = spare;
  }
  return surplus;
}

void FileJogBufferPool::stock(size_t count) {
  for (;;) {
    {
      const auto lock = takeSpinningFirst(bufferLock);
      if (pool.size() >= count) return;
    }
    FileJogBuffer* spare = newBuffer();
    if (spare == nullptr) return;
    const auto lock = takeSpinningFirst(bufferLock);
    pool.pushBack(spare);
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
