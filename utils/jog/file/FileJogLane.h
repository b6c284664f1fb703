// One lane of a file sink: where producers reserve, a current buffer and, for a shared lane, a
// lock, alone on their lines (see FileJoggerBase.h for who owns a lane and how its records are
// committed and read).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "file/FileJogBuffer.h"
#include "file/FileJogRecords.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

struct alignas(kCacheLine) FileJogLane {
  std::mutex lock;  // a shared lane's; an owned lane's thread takes none
  // Changed under bufferLock by the lane's thread (or under lock too, for a shared lane);
  // readers load it without the lane's lock. Null until the lane's first record, and after a
  // change that found no spare buffer.
  std::atomic<FileJogBuffer*> current{nullptr};
  // Records with a serial dropped since the lane's current buffer was installed; the next
  // buffer takes them over. Added to without the lock by a producer that gave up.
  std::atomic<uint32_t> lostSerials{0};
  // Records of every kind dropped since then, likewise.
  std::atomic<uint32_t> droppedSinceChange{0};
  // Events of the lane dropped in all (with a serial or not); counted on the lane's own line,
  // so producers that drop at full rate do not meet on one counter.
  std::atomic<uint64_t> dropped{0};
  // The lane was left without a buffer for want of memory; its producers drop at once while
  // bufferLock is busy. Written by the lane's producers (a shared lane: under lock).
  bool starved = false;
  // Tick of the lane's last change to a fresh buffer, and whether the buffer before it filled
  // fast (busy, see kFairSpares). A lane left without a buffer keeps the figure of the one
  // that filled last: a flood that the bound starves stays busy however long it waits, and a
  // slow thread that found no spare stays first in line. Same rule as starved.
  uint64_t lastChangeTicks = 0;
  bool busy = false;
  // An owned lane's thread fetched the lines of its next buffer change (see prefetchChange);
  // cleared when the lane gets a fresh buffer. Its thread's word.
  bool changeFetched = false;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
