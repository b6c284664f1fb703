// Turns clock seconds into the local-time texts of the log files: the line time
// "%m-%d %H:%M:%S" and the series stamp "%Y_%m%d_%H%M%S".
//
// Two ways to convert: through localtime_r (follows the zone's rules, the normal case), or with a
// UTC offset taken once by useFixedOffset(), which then needs no lock, no allocation and no file:
// the form a signal handler can use. The last converted second is kept, so a burst of records
// within one second costs one copy instead of one conversion each.
//
// Threading: one owner thread at a time (the writer that holds it).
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

  // Takes the current UTC offset of the local zone and converts with it from now on.
  void useFixedOffset();
  bool usesFixedOffset() const { return fixedOffset; }

  // Writes the line time of seconds and a NUL; returns its length, or 0 (nothing stored) when
  // cap cannot hold the whole text and its NUL.
  size_t formatLineTime(int64_t seconds, char* out, size_t cap);
  // Writes the series stamp of seconds and a NUL; returns its length, 0 when it does not fit.
  size_t formatStamp(int64_t seconds, char* out, size_t cap);

 private:
  // Broken-down local time; an all-zero time when the conversion fails.
  void breakDown(int64_t seconds, struct tm* tm) const;

  bool fixedOffset = false;
  long offsetSeconds = 0;
  bool cacheValid = false;
  int64_t cachedSeconds = 0;
  char cachedText[kLineTimeLen + 1] = {};
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
