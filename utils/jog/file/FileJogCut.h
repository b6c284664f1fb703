// What a reader of a file sink writes in one go (a batch, a flush): the queued buffers first to
// last and each lane's current buffer up to where it stood when the cut was taken. A cut is a
// plain value: the flush threads take it under bufferLock, keep it while they write it without
// the lock, and note afterwards how far they wrote.
//
// Threading: takeLocked and noteWrittenLocked with bufferLock held. A lane's current buffer is
// loaded with acquire, and its used bytes too (FileJogBuffer::used): every record below the stop
// is there to read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/FileJogBuffer.h"
#include "file/FileJogBufferQueue.h"
#include "file/FileJogConstants.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogRecorder;

// Where a reader's walk of a lane ends: its current buffer at the reader's snapshot, up to the
// bytes it held then (a shared lane: up to its first record still being filled).
struct FileJogLaneStop {
  FileJogBuffer* buffer = nullptr;
  size_t used = 0;
};

// The queued buffers first to last (null: none) and each lane's current buffer up to its stop;
// flushSeq is the last flush asked for by then.
struct FileJogCut {
  FileJogBuffer* first = nullptr;
  FileJogBuffer* last = nullptr;
  FileJogLaneStop stops[kMaxLanes];
  uint64_t flushSeq = 0;
  // Read before the lanes are looked at: a current buffer's records stamped later wait for the
  // next cut. A record committed after its lane was looked at but stamped before this tick may
  // then be missed, never one of another lane that came after it (that one is stamped later).
  uint64_t cutTicks = UINT64_MAX;

  // The queue as it is and every lane's current buffer up to the records committed in it now
  // (a lane with nothing new since the last writing has no stop; lanes beyond the recorder's
  // have none either). bufferLock held.
  void takeLocked(const FileJogBufferQueue& queue, const FileJogRecorder& recorder);
  // After the cut was written: each lane's current buffer of the cut goes on from where the
  // writing stopped (reached[lane]), so the next cut starts there. bufferLock held.
  void noteWrittenLocked(const size_t* reached) const;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
