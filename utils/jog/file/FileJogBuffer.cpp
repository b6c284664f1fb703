// A buffer's words at their fresh state: a mapped buffer starts here, a recycled one comes back.
#include "file/FileJogBuffer.h"

#include <cstddef>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

static_assert(offsetof(FileJogBuffer, data) % kCacheLine == 0,
              "records start on a cache line of their own");

FileJogBuffer::FileJogBuffer()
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

void FileJogBuffer::reset() {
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

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
