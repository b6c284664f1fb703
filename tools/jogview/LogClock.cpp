#include "LogClock.h"

namespace JogView {
namespace {

constexpr int kMonthWrap = 6;  // a month this far from the last one wrapped the year

}  // namespace

int64_t daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void LogClock::beginFile(int fileYear, int fileStampMonth) {
  year = fileYear > 0 ? fileYear : 1970;
  stampMonth = fileStampMonth;
  lastMonth = 0;
  cacheMonth = -1;
}

int64_t LogClock::toMicros(int month, int day, int64_t dayMicros) {
  if (lastMonth == 0) {
    if (stampMonth != 0 && month + kMonthWrap <= stampMonth) ++year;
  } else if (month + kMonthWrap <= lastMonth) {
    ++year;
  } else if (month >= lastMonth + kMonthWrap) {
    --year;
  }
  lastMonth = month;
  if (month != cacheMonth || day != cacheDay || year != cacheYear) {
    cacheMonth = month;
    cacheDay = day;
    cacheYear = year;
    // The all-zero time of a failed conversion stays at the start of the year.
    cacheDayStart = daysFromCivil(year, month == 0 ? 1 : static_cast<unsigned>(month),
                                  day == 0 ? 1 : static_cast<unsigned>(day)) *
                    kMicrosPerDay;
  }
  return cacheDayStart + dayMicros;
}

}  // namespace JogView
