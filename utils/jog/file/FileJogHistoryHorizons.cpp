/*
 * Sizes the queue around the lanes' current buffers and records what each discarded buffer takes
 * with it.
 */
#include "file/FileJogHistoryHorizons.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

size_t FileJogHistoryHorizons::queueCap(size_t lanesWithBuffers) const {
  const size_t extraLanes = lanesWithBuffers > 1 ? lanesWithBuffers - 1 : 0;
  // Comparing first keeps the unsigned subtraction from wrapping: cap 8 with 3 lanes gives 6, cap
  // 2 gives 1.
  return capBuffers > extraLanes + 1 ? capBuffers - extraLanes : 1;
}

void FileJogHistoryHorizons::noteThrownLocked(int64_t newestKey, uint64_t records) {
  // A buffer passed over while busy may go later with an older key, so the horizon only rises.
  if (newestKey > discardKey.load(std::memory_order_relaxed)) {
    discardKey.store(newestKey, std::memory_order_relaxed);
  }
  recordsThrown.fetch_add(records, std::memory_order_relaxed);
  ++buffersThrown;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
