#include "file/LocalTimeFormatter.h"

#include <cstring>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 to a proleptic Gregorian date; pure arithmetic, so signal-safe.
void civilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

inline char* put2(char* p, int v) {
  p[0] = static_cast<char>('0' + (v / 10) % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

std::atomic<long> LocalTimeFormatter::sOffsetSeconds{0};

void LocalTimeFormatter::refreshFixedOffset() {
  const time_t now = time(nullptr);
  struct tm tm;
  sOffsetSeconds.store(localtime_r(&now, &tm) != nullptr ? tm.tm_gmtoff : 0,
                       std::memory_order_relaxed);
}

void LocalTimeFormatter::useFixedOffset() {
  refreshFixedOffset();
  fixedOffset = true;
  cacheValid = false;
}

void LocalTimeFormatter::breakDown(int64_t seconds, long offset, struct tm* tm) const {
  memset(tm, 0, sizeof(*tm));
  if (!fixedOffset) {
    const time_t t = static_cast<time_t>(seconds);
    if (localtime_r(&t, tm) == nullptr) memset(tm, 0, sizeof(*tm));
    return;
  }
  const int64_t local = seconds + offset;
  int64_t days = local / kSecondsPerDay;
  int64_t inDay = local % kSecondsPerDay;
  if (inDay < 0) {
    inDay += kSecondsPerDay;
    --days;
  }
  int year = 0, month = 0, day = 0;
  civilFromDays(days, &year, &month, &day);
  tm->tm_year = year - 1900;
  tm->tm_mon = month - 1;
  tm->tm_mday = day;
  tm->tm_hour = static_cast<int>(inDay / 3600);
  tm->tm_min = static_cast<int>(inDay / 60 % 60);
  tm->tm_sec = static_cast<int>(inDay % 60);
}

size_t LocalTimeFormatter::formatLineTime(int64_t seconds, char* out, size_t cap) {
  if (cap < kLineTimeLen + 1) return 0;
  const long offset = fixedOffset ? sOffsetSeconds.load(std::memory_order_relaxed) : 0;
  if (!cacheValid || seconds != cachedSeconds || offset != cachedOffset) {
    struct tm tm;
    breakDown(seconds, offset, &tm);
    // Digits by hand rather than strftime: the same text, and usable in a signal handler.
    char* p = cachedText;
    p = put2(p, tm.tm_mon + 1);
    *p++ = '-';
    p = put2(p, tm.tm_mday);
    *p++ = ' ';
    p = put2(p, tm.tm_hour);
    *p++ = ':';
    p = put2(p, tm.tm_min);
    *p++ = ':';
    p = put2(p, tm.tm_sec);
    *p = '\0';
    cachedSeconds = seconds;
    cachedOffset = offset;
    cacheValid = true;
  }
  memcpy(out, cachedText, kLineTimeLen + 1);
  return kLineTimeLen;
}

size_t LocalTimeFormatter::formatStamp(int64_t seconds, char* out, size_t cap) {
  constexpr size_t kStampLen = 16;  // "YYYY_MMDD_HHMMSS"
  if (cap < kStampLen + 1) return 0;
  struct tm tm;
  breakDown(seconds, sOffsetSeconds.load(std::memory_order_relaxed), &tm);
  const int year = tm.tm_year + 1900;
  if (year < 0 || year > 9999) return 0;
  char* p = out;
  p = put2(p, year / 100);
  p = put2(p, year % 100);
  *p++ = '_';
  p = put2(p, tm.tm_mon + 1);
  p = put2(p, tm.tm_mday);
  *p++ = '_';
  p = put2(p, tm.tm_hour);
  p = put2(p, tm.tm_min);
  p = put2(p, tm.tm_sec);
  *p = '\0';
  return kStampLen;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
