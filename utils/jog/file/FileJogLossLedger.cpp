/*
 * Keeps two tallies for each loss reason: a running total that only grows, and the part still to
 * be said, which takeUnsaid empties and sayAgain refills. A separate mark records how much of the
 * writers' own losses has been reported, so subtracting it gives the new ones.
 */
#include "file/FileJogLossLedger.h"

#include <cstring>

#include "file/FileJogConstants.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

// Indexed by the numeric value of LossReason, so the order here must follow the enumerators.
constexpr const char* kReasonTexts[kLossReasons] = {
    kDroppedReason,
    "dropped, no memory for the sink's buffers",
    "write failed",  // replaced by the error's own text once one is known
    "no log file open",
    "thrown away by the passive history",
    "left out of the limited crash dump",
    "dropped, no spare buffer was ready",
};

}  // namespace

FileJogLossLedger::FileJogLossLedger() : reported(0), lastWritingReason(LossReason::NoFile) {
  for (size_t i = 0; i < kLossReasons; ++i) {
    counted[i].store(0, std::memory_order_relaxed);
    unsaidCounts[i].store(0, std::memory_order_relaxed);
  }
  writeError[0] = '\0';
}

void FileJogLossLedger::count(LossReason reason, uint64_t records) {
  if (records == 0) return;
  counted[indexOf(reason)].fetch_add(records, std::memory_order_relaxed);
  unsaidCounts[indexOf(reason)].fetch_add(records, std::memory_order_relaxed);
  // Other reasons leave this alone, so writingLossText keeps naming a writer's own failure.
  if (reason == LossReason::WriteFailed || reason == LossReason::NoFile) lastWritingReason = reason;
}

void FileJogLossLedger::sayAgain(LossReason reason, uint64_t records) {
  if (records == 0) return;
  // The running total is left alone, so repeating a gap does not inflate lost().
  unsaidCounts[indexOf(reason)].fetch_add(records, std::memory_order_relaxed);
}

void FileJogLossLedger::setWriteError(const char* text) {
  // Longer text is cut to 63 bytes; null becomes an empty text, which makes textOf fall back to
  // the table.
  const size_t n = text != nullptr ? strnlen(text, kErrorTextMax - 1) : 0;
  memcpy(writeError, text != nullptr ? text : "", n);
  writeError[n] = '\0';
}

const char* FileJogLossLedger::textOf(LossReason reason) const {
  if (reason == LossReason::WriteFailed && writeError[0] != '\0') return writeError;
  return kReasonTexts[indexOf(reason)];
}

uint64_t FileJogLossLedger::lost() const {
  uint64_t sum = 0;
  for (const auto& n : counted) sum += n.load(std::memory_order_relaxed);
  return sum;
}

uint64_t FileJogLossLedger::lost(LossReason reason) const {
  return counted[indexOf(reason)].load(std::memory_order_relaxed);
}

uint64_t FileJogLossLedger::lostWithDrops() const {
  // The producers' own count stands for every reason a producer drops for.
  return lost() - lost(LossReason::Bound) - lost(LossReason::NoMemory) - lost(LossReason::NoSpare) +
         droppedByProducers();
}

uint64_t FileJogLossLedger::unsaid() const {
  uint64_t sum = 0;
  for (const auto& n : unsaidCounts) sum += n.load(std::memory_order_relaxed);
  return sum;
}

uint64_t FileJogLossLedger::takeUnsaid(LossReason reason) {
  // Reading and clearing are one atomic step, so a count added around it is either taken now or
  // kept for later.
  return unsaidCounts[indexOf(reason)].exchange(0, std::memory_order_relaxed);
}

uint64_t FileJogLossLedger::unreported() const {
  return lostWriting() - reported.load(std::memory_order_relaxed);
}

void FileJogLossLedger::markReported() { reported.store(lostWriting(), std::memory_order_relaxed); }

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
