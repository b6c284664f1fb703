// Turns clock seconds into the local-time texts of the log files: the line time
// "%m-%d %H:%M:%S" and the series stamp "%Y_%m%d_%H%M%S".
//
// Two ways to convert: through localtime_r (follows the zone's rules, the normal case), or with
// UTC offsets kept in a process-wide table, which needs no lock, no allocation and no file: the
// form a signal handler can use. The table holds the offset periods of the recent past, each from
// the exact second its offset came into force, so a record from before a daylight-saving change
// keeps the offset of its own time even when it is written hours later (a passive history). The
// flush threads keep the table current through refreshFixedOffset(), at most once a second. The
// last converted second is kept, so a burst of records within one second costs one copy instead
// of one conversion each.
//
// Threading: one owner thread at a time per formatter (the writer that holds it); the table is
// read without a lock from any thread or signal handler; refreshFixedOffset from any thread but a
// signal handler (localtime_r may lock).
#pragma once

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

  // Converts with the shared offset table from now on (and brings it up to date). Not
  // signal-safe: localtime_r.
  void useFixedOffset();
  bool usesFixedOffset() const { return fixedOffset; }
  // Brings the shared offset table up to this moment for every fixed-offset formatter. Not
  // signal-safe: localtime_r and a lock.
  static void refreshFixedOffset();
  // The same as of nowSeconds. A period that began since the last refresh starts at the exact
  // second of the change; a time before the last refresh, or a zone whose rules changed (TZ),
  // starts the table again from the offset of nowSeconds. Two changes between refreshes that cancel
  // out are not seen (the flush threads refresh every second).
  static void refreshFixedOffsetAt(int64_t nowSeconds);

  // Writes the line time of seconds and a NUL; returns its length, or 0 (nothing stored) when
  // cap cannot hold the whole text and its NUL. Signal-safe with the fixed offset: arithmetic.
  size_t formatLineTime(int64_t seconds, char* out, size_t cap);
  // Writes the series stamp of seconds (the moment a file is opened, so the offset of now) and a
  // NUL; returns its length, 0 when it does not fit. Signal-safe with the fixed offset: arithmetic.
  size_t formatStamp(int64_t seconds, char* out, size_t cap);

 private:
  // Broken-down local time (with offset when fixed); an all-zero time when the conversion fails.
  void breakDown(int64_t seconds, long offset, struct tm* tm) const;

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
