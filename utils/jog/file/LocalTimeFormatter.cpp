#include "file/LocalTimeFormatter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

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

// The offset table. Readers (any thread, signal handlers) take no lock: they read the published
// state, the periods it names and the state again, and read again if it moved. Each append writes
// the one slot no reader of the current state looks at, so a reader never sees a period half
// written; kPeriodsKept periods cover a history of hours with room for several changes.
struct OffsetPeriod {
  std::atomic<int64_t> fromSeconds{0};  // the first second the offset is in force
  std::atomic<long> offsetSeconds{0};
};
static_assert(std::atomic<int64_t>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<long>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "read in a signal handler");

constexpr uint64_t kPeriodSlots = 16;  // a power of two: the append count wraps cleanly
constexpr uint64_t kPeriodsKept = kPeriodSlots - 1;
constexpr unsigned kCountShift = 32;
constexpr uint64_t kKeptMask = (uint64_t{1} << kCountShift) - 1;
// A reader retries only when a refresh appended while it read; past this it takes what it read
// (at worst one line an hour off) rather than spin in a signal handler.
constexpr int kReadAttempts = 4;

OffsetPeriod gPeriods[kPeriodSlots];
// Periods appended so far (high half) and how many of the newest are in use (low half), in one
// word so a reader sees both from the same append.
std::atomic<uint64_t> gPeriodState{0};

// Writer side, under gRefreshLock.
std::mutex gRefreshLock;
bool gRefreshed = false;
int64_t gLastRefreshSeconds = 0;
long gNewestOffset = 0;

// The offset in force at seconds; the oldest period's for a time before it, 0 before any refresh.
// Signal-safe: atomic loads and arithmetic.
long offsetAt(int64_t seconds) {
  long offset = 0;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // Acquire: the periods the state names were written before it was published.
    const uint64_t state = gPeriodState.load(std::memory_order_acquire);
    const uint64_t count = state >> kCountShift;
    const uint64_t kept = state & kKeptMask;
    for (uint64_t i = 1; i <= kept; ++i) {
      const OffsetPeriod& period = gPeriods[(count - i) % kPeriodSlots];
      offset = period.offsetSeconds.load(std::memory_order_relaxed);
      if (period.fromSeconds.load(std::memory_order_relaxed) <= seconds) break;
    }
    // Acquire fence: pairs with the writer's release fence, so a reader that saw a slot rewritten
    // by a later append also sees that the state moved.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (gPeriodState.load(std::memory_order_relaxed) == state) break;
  }
  return offset;
}

// Appends the period (or, with restart, makes it the only one). Under gRefreshLock.
void publishPeriod(int64_t fromSeconds, long offset, bool restart) {
  const uint64_t state = gPeriodState.load(std::memory_order_relaxed);  // only we store it
  const uint64_t count = state >> kCountShift;
  const uint64_t kept = restart ? 1 : std::min((state & kKeptMask) + 1, kPeriodsKept);
  // Release fence: the state published by the last append is visible to a reader that sees this
  // slot's new fields, so a reader of an older state that reads this slot finds the state moved.
  std::atomic_thread_fence(std::memory_order_release);
  OffsetPeriod& slot = gPeriods[count % kPeriodSlots];
  slot.fromSeconds.store(fromSeconds, std::memory_order_relaxed);
  slot.offsetSeconds.store(offset, std::memory_order_relaxed);
  // Release: a reader that sees the new state also sees the slot's fields.
  gPeriodState.store(((count + 1) << kCountShift) | kept, std::memory_order_release);
  gNewestOffset = offset;
}

long localOffset(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

// The first second after from whose offset is not fromOffset, given that to's is not.
int64_t firstChangeAfter(int64_t from, long fromOffset, int64_t to) {
  while (to - from > 1) {
    const int64_t mid = from + (to - from) / 2;
    if (localOffset(mid) == fromOffset) {
      from = mid;
    } else {
      to = mid;
    }
  }
  return to;
}

inline char* put2(char* p, int v) {
  p[0] = static_cast<char>('0' + (v / 10) % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

void LocalTimeFormatter::refreshFixedOffset() {
  refreshFixedOffsetAt(static_cast<int64_t>(time(nullptr)));
}

void LocalTimeFormatter::refreshFixedOffsetAt(int64_t nowSeconds) {
  std::lock_guard<std::mutex> hold(gRefreshLock);
  const long nowOffset = localOffset(nowSeconds);
  // The newest period covers the last refresh; if the zone's rules now give that second another
  // offset, the kept periods describe other rules, and a clock set back leaves periods that begin
  // in the future: either way the past is not known any more.
  if (!gRefreshed || nowSeconds < gLastRefreshSeconds ||
      localOffset(gLastRefreshSeconds) != gNewestOffset) {
    publishPeriod(nowSeconds, nowOffset, true);
  } else {
    int64_t from = gLastRefreshSeconds;
    long fromOffset = gNewestOffset;
    for (uint64_t i = 0; i < kPeriodsKept && fromOffset != nowOffset; ++i) {
      from = firstChangeAfter(from, fromOffset, nowSeconds);
      fromOffset = localOffset(from);
      publishPeriod(from, fromOffset, false);
    }
  }
  gLastRefreshSeconds = nowSeconds;
  gRefreshed = true;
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
  const long offset = fixedOffset ? offsetAt(seconds) : 0;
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
  breakDown(seconds, fixedOffset ? offsetAt(seconds) : 0, &tm);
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
