#include "file/FileJogCut.h"

#include <atomic>

#include "file/FileJogRecorder.h"
#include "file/TickClock.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

void FileJogCut::takeLocked(const FileJogBufferQueue& queue, const FileJogRecorder& recorder) {
  cutTicks = TickClock::now();
  first = queue.front();
  last = queue.back();
  for (size_t i = 0; i < recorder.laneCount(); ++i) {
    FileJogLaneStop& stop = stops[i];
    // Acquire (in used): every record below the cursor loaded now is there to read.
    stop.buffer = recorder.currentOf(i);
    stop.used = stop.buffer != nullptr ? stop.buffer->used() : 0;
    if (stop.buffer != nullptr && stop.used <= stop.buffer->readOffset) stop.buffer = nullptr;
  }
}

void FileJogCut::noteWrittenLocked(const size_t* reached) const {
  for (size_t i = 0; i < kMaxLanes; ++i) {
    FileJogBuffer* stop = stops[i].buffer;
    if (stop != nullptr && reached[i] > stop->readOffset) {
      stop->readOffset.store(static_cast<uint32_t>(reached[i]), std::memory_order_relaxed);
    }
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
