// Turns clock seconds into the local-time texts of the log files: the line time
// "%m-%d %H:%M:%S" and the series stamp "%Y_%m%d_%H%M%S".
//
// Two ways to convert: through localtime_r (follows the zone's rules, the normal case), or with a
// UTC offset kept in a process-wide atomic, which needs no lock, no allocation and no file: the
// form a signal handler can use. The offset is the one of the moment of the last
// refreshFixedOffset(); the flush threads call it when they wake, at most once a second, so after
// a daylight-saving change the fixed-offset times agree with localtime_r again from the next
// refresh. The last converted second is kept, so a burst of records within one second costs one
// copy instead of one conversion each.
//
// Threading: one owner thread at a time (the writer that holds it); refreshFixedOffset from any
// thread but a signal handler (localtime_r may lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class LocalTimeFormatter {
 public:
  static constexpr size_t kLineTimeLen = 14;  // "MM-DD HH:MM:SS"

  LocalTimeFormatter() = default;

  // Converts with the shared offset from now on (and takes the offset of now). Not signal-safe:
  // localtime_r.
  void useFixedOffset();
  bool usesFixedOffset() const { return fixedOffset; }
  // Takes the UTC offset of the local zone at this moment for every fixed-offset formatter. Not
  // signal-safe: localtime_r.
  static void refreshFixedOffset();

  // Writes the line time of seconds and a NUL; returns its length, or 0 (nothing stored) when
  // cap cannot hold the whole text and its NUL. Signal-safe with the fixed offset: arithmetic.
  size_t formatLineTime(int64_t seconds, char* out, size_t cap);
  // Writes the series stamp of seconds and a NUL; returns its length, 0 when it does not fit.
  // Signal-safe with the fixed offset: arithmetic.
  size_t formatStamp(int64_t seconds, char* out, size_t cap);

 private:
  // Broken-down local time (with offset when fixed); an all-zero time when the conversion fails.
  void breakDown(int64_t seconds, long offset, struct tm* tm) const;

  // Relaxed: a plain number, read whole; a reader that sees the old value for one more line
  // is within the refresh interval anyway.
  static std::atomic<long> sOffsetSeconds;
  static_assert(std::atomic<long>::is_always_lock_free, "read in a signal handler");

  bool fixedOffset = false;
  bool cacheValid = false;
  int64_t cachedSeconds = 0;
  long cachedOffset = 0;  // the offset cachedText was converted with
  char cachedText[kLineTimeLen + 1] = {};
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
