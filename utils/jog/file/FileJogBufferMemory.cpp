// Memory of the file sinks' buffers. Each buffer is one private anonymous mapping, populated when
// it is made: the kernel zeroes its 64 pages in one call instead of 64 faults taken later on the
// event path, and no allocator lock is met. Only the flush threads map, with no lock of the sink
// held, ahead of need: producers take spares from the pool and never meet the process's
// memory-map lock.
#include <sys/mman.h>

#include <mutex>
#include <new>

#include "file/FileJoggerBase.h"
#include "file/TickClock.h"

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

bool FileJoggerBase::mayMapBuffer() const {
  return memoryBudget == 0 || buffersHeld.load(std::memory_order_relaxed) < memoryBudget;
}

FileJoggerBase::Buffer* FileJoggerBase::newBuffer() {
  // The budget is claimed before the mapping, so racing producers cannot pass it together.
  size_t held = buffersHeld.load(std::memory_order_relaxed);
  do {
    if (memoryBudget != 0 && held >= memoryBudget) return nullptr;
  } while (!buffersHeld.compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
  void* memory = mmap(nullptr, sizeof(Buffer), PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
  if (memory == MAP_FAILED) {
    buffersHeld.fetch_sub(1, std::memory_order_relaxed);
    mapFailing.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  mapFailing.store(false, std::memory_order_relaxed);
  return new (memory) Buffer();
}

void FileJoggerBase::freeBuffer(Buffer* buffer) {
  if (buffer == nullptr) return;
  buffer->~Buffer();
  munmap(buffer, sizeof(Buffer));
  buffersHeld.fetch_sub(1, std::memory_order_relaxed);
}

void FileJoggerBase::freeBufferList(Buffer* list) {
  while (list != nullptr) {
    Buffer* after = list->next.load(std::memory_order_relaxed);
    freeBuffer(list);
    list = after;
  }
}

FileJoggerBase::Buffer* FileJoggerBase::allocEmptyBuffer() { return pool.popBack(); }

FileJoggerBase::Buffer* FileJoggerBase::takeSpareLocked(Lane& lane, uint64_t nowTicks) {
  // Judged by how long the lane's full buffer lasted, not by when the lane last asked: a flood
  // that a busy processor keeps off the core for a while, or that the bound left without a
  // buffer, is still a flood when it asks again.
  if (lane.current.load(std::memory_order_relaxed) != nullptr && lane.lastChangeTicks != 0) {
    lane.busy = nowTicks - lane.lastChangeTicks < TickClock::ticksPerSecond() / kBusyFraction;
  }
  // The passive history needs no share: past its cap every lane reuses its oldest buffer.
  if (historyCap == 0 && pool.size() <= kFairSpares && lane.busy) return nullptr;
  return pool.popBack();
}

void FileJoggerBase::stockPool(size_t count) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(bufferLock);
      if (pool.size() >= count) return;
    }
    Buffer* spare = newBuffer();
    if (spare == nullptr) return;
    std::lock_guard<std::mutex> lock(bufferLock);
    pool.pushBack(spare);
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
