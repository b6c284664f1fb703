// The guard counter's cells per thread.
#include "JogGuardCount.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr uint32_t kNoCell = ~0u;
thread_local uint32_t sCell = kNoCell;

}  // namespace

JogGuardCount::Cell& JogGuardCount::cellOfThisThread() {
  if (sCell == kNoCell) sCell = mNextCell.fetch_add(1, std::memory_order_relaxed) % kCells;
  return mCells[sCell];
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
