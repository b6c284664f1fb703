// What the passive history may hold and what it left behind: its cap, the buffers and records it
// threw away, and the two horizons readers step over.
//
// - The cap is enforced by the producers too, so memory stays bounded even when the flush thread
//   is starved: sealing a buffer while more than the cap are queued reuses the oldest one
//   instead of mapping another. 0: no cap (the continuous sink).
// - discardHorizon: the time key of the newest record the history threw away. Readers step over
//   records at or before it, so what they write is one run of the newest records.
// - writtenHorizon: the time key of the newest record of a buffer recycled after it was written.
//   What is older is in the log file and no longer complete in memory, so a crash file starts
//   after it.
//
// Threading: every change under the sink's bufferLock. The cap is atomic because a producer that
// has no buffer looks at it without the lock (0 tells the continuous sink) while the passive sink
// sets it at onInit. The horizons and the records thrown away are read by the crash handler
// without the lock (relaxed: plain numbers); the records thrown away are taken by an exchange, by
// the next flush or the crash dump. Signal-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "file/FileJogRecords.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class alignas(kCacheLine) FileJogHistoryHorizons {
 public:
  // Queued buffers the history may hold (0: no cap). bufferLock held to set.
  void setCap(size_t buffers) { capBuffers = buffers; }
  size_t cap() const { return capBuffers; }
  bool capped() const { return capBuffers != 0; }
  // The queued buffers the cap allows now: the cap less one for each lane beyond the first that
  // holds a current buffer, so that all the buffers held stay within the bound (at least 1).
  // bufferLock held; capped.
  size_t queueCap(size_t lanesWithBuffers) const;

  // A queued buffer whose newest record has time key newestKey was thrown away, with records of
  // every kind not yet written. bufferLock held.
  void noteThrownLocked(int64_t newestKey, uint64_t records);
  // Buffers thrown away since the last take, for the flush thread to report. bufferLock held.
  uint32_t takeBuffersThrownLocked() {
    const uint32_t thrown = buffersThrown;
    buffersThrown = 0;
    return thrown;
  }
  uint32_t buffersThrownLocked() const { return buffersThrown; }
  // Records thrown away that no ledger counted yet: the next flush or the crash dump takes them.
  uint64_t takeRecordsThrown() { return recordsThrown.exchange(0, std::memory_order_relaxed); }
  uint64_t recordsThrownNow() const { return recordsThrown.load(std::memory_order_relaxed); }
  int64_t discardHorizon() const { return discardKey.load(std::memory_order_relaxed); }

  // A written buffer whose newest record has time key newestKey is recycled. bufferLock held.
  void noteWrittenLocked(int64_t newestKey) {
    if (newestKey > writtenKey.load(std::memory_order_relaxed)) {
      writtenKey.store(newestKey, std::memory_order_relaxed);
    }
  }
  int64_t writtenHorizon() const { return writtenKey.load(std::memory_order_relaxed); }

 private:
  // Read by every producer's change of buffers, written once: apart from the words below, which
  // the flush thread writes at every buffer it recycles.
  std::atomic<size_t> capBuffers{0};
  alignas(kCacheLine) uint32_t buffersThrown = 0;
  std::atomic<int64_t> discardKey{INT64_MIN};
  std::atomic<uint64_t> recordsThrown{0};
  std::atomic<int64_t> writtenKey{INT64_MIN};
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
