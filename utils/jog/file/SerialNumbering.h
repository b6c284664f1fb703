// Gives log serials to records as they are written, in the order they are written: 1, 2, 3, ...
// across every file of a sink, with a gap of the right size where records were lost (thrown
// away by the passive history, dropped for want of memory, left out of a limited crash dump).
//
// A record's serial is stored in the record itself (serialWordOf), so that whoever writes it
// again, the crash handler after the flush thread, prints the same one; a record already
// numbered keeps its serial. 0 means "not numbered yet": the counter steps over 0 when it wraps.
// Details records take no serial.
//
// Threading: one numbering at a time per sink in normal running (the flush thread, or the
// passive flush). The crash handler numbers too, possibly while the flush thread is stopped in
// the middle of a record: both follow the same merged order, so the one that comes second finds
// the record numbered or gives it the number the first would have given. The shared counter is
// the last serial given out, stored with release ordering after the record's own word; relaxed
// loads suffice to continue from it. No lock, no allocation: used in the crash handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "file/FileJogRecords.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class SerialNumbering {
 public:
  explicit SerialNumbering(std::atomic<uint32_t>& counter)
      : counter(counter), last(counter.load(std::memory_order_acquire)) {}
  SerialNumbering(const SerialNumbering&) = delete;
  SerialNumbering& operator=(const SerialNumbering&) = delete;

  // Numbers one committed record about to be written, after gap records that were lost just
  // before it.
  void number(LogHeader* record, uint32_t gap) {
    pendingGap += gap;
    const uint32_t word = record->word.load(std::memory_order_relaxed);
    if (!takesSerial(LogHeader::kindOf(word)) || LogHeader::sizeOf(word) < kSerialRecordMin) {
      return;
    }
    std::atomic<uint32_t>& serial = serialWordOf(record);
    const uint32_t given = serial.load(std::memory_order_relaxed);
    if (given != 0) {
      last = given;  // numbered by an earlier writer; its gap was counted then
    } else {
      last = step(last, pendingGap + 1);
      serial.store(last, std::memory_order_relaxed);
    }
    pendingGap = 0;
    counter.store(last, std::memory_order_release);
  }

  // Lost records after the last one written count all the same: the next serial comes after
  // them.
  void finish(uint32_t gap) {
    pendingGap += gap;
    if (pendingGap == 0) return;
    last = step(last, pendingGap);
    pendingGap = 0;
    counter.store(last, std::memory_order_release);
  }

 private:
  static uint32_t step(uint32_t from, uint32_t by) {
    const uint32_t to = from + by;  // wraps, as the 32-bit serial does
    return to == 0 ? 1 : to;
  }

  std::atomic<uint32_t>& counter;
  uint32_t last;
  uint32_t pendingGap = 0;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
