// The one account of the records of a sink that did not reach a file: how many, of every kind
// (details too), and why. The file's loss lines ("<n> records lost (<reason>)"), the system
// log's WARN and ERROR lines about losses and the status line's figure all come from it, so a
// reader of the files alone gets the total the system log gives.
//
// A loss is counted once, where it is found: the merge meets a buffer whose lane dropped records
// before it, a write fails, a record has no file to go to, the passive history throws a buffer
// away, a limited crash dump leaves records out. Counted, it is unsaid until a file's line says
// it; a line that could not be written gives its count back. A line may also say again a gap
// another file said already (the crash file stands alone): that is no new loss.
//
// Threading: the writers of one sink use it, one at a time: the flush thread's writer, and the
// crash handler's while the flush thread waits between records. The counts are atomics with
// relaxed ordering so that the handler, which may interrupt the flush thread anywhere, reads
// whole numbers. No lock, no allocation: signal-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

enum class LossReason : uint8_t {
  Bound,             // dropped by a producer: the buffers had reached the memory bound
  NoMemory,          // dropped by a producer: no memory could be mapped for buffers
  WriteFailed,       // the file refused the text (the error's own text is the reason)
  NoFile,            // no log file could be opened
  HistoryDiscarded,  // thrown away by the passive history before a flush came
  LimitedDump,       // left out of a limited crash dump (hook mode 1)
  NoSpare,           // dropped by a producer: below the bound, no spare was mapped yet (a burst)
};
constexpr size_t kLossReasons = 7;

class FileJogLossLedger {
 public:
  static constexpr size_t kErrorTextMax = 64;

  FileJogLossLedger();
  FileJogLossLedger(const FileJogLossLedger&) = delete;
  FileJogLossLedger& operator=(const FileJogLossLedger&) = delete;

  // records were lost for reason; unsaid until a file's line says them.
  void count(LossReason reason, uint64_t records);
  // Records counted before to be said (again) by the next line: a gap another file said already
  // (the crash file stands alone), or a line that did not reach its file.
  void sayAgain(LossReason reason, uint64_t records);
  // The text of the last failed write (strerror's), the reason WriteFailed's lines give.
  void setWriteError(const char* text);
  // The reason's text in a loss line.
  const char* textOf(LossReason reason) const;

  uint64_t lost() const;
  uint64_t lost(LossReason reason) const;
  // What the writers themselves lost: failed writes and no file.
  uint64_t lostWriting() const { return lost(LossReason::WriteFailed) + lost(LossReason::NoFile); }
  // Records the producers have dropped so far, from their own counts (exact at once, while the
  // merge meets a drop only where its lane's next buffer begins): taken in by the flush thread
  // before it reports them.
  void countProducerDrops(uint64_t total) { producerDrops.store(total, std::memory_order_relaxed); }
  uint64_t droppedByProducers() const { return producerDrops.load(std::memory_order_relaxed); }
  // The figure of the whole sink: the writers' losses and the history's and the dump's, with the
  // producers' drops as their own counts give them.
  uint64_t lostWithDrops() const;

  // For a file's loss lines: the unsaid records of a reason, taken to be said.
  uint64_t unsaid() const;
  uint64_t takeUnsaid(LossReason reason);

  // For the system log's lines of the writers' own losses: what they lost since the last
  // report; marked when reported.
  uint64_t unreported() const;
  void markReported();
  // The reason of the writers' last loss (no file, or the failed write's error).
  const char* writingLossText() const { return textOf(lastWritingReason); }

 private:
  static size_t indexOf(LossReason reason) { return static_cast<size_t>(reason); }

  std::atomic<uint64_t> counted[kLossReasons];
  std::atomic<uint64_t> unsaidCounts[kLossReasons];
  std::atomic<uint64_t> reported;
  std::atomic<uint64_t> producerDrops{0};
  LossReason lastWritingReason;
  char writeError[kErrorTextMax];
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
