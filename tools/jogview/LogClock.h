// Turns a log line's month, day and time of day into microseconds since 1970 (the device's local
// time, no zone applied). Lines carry no year: it starts at the file's series stamp (else its
// modification time) and steps where the month wraps from December to January, also for a
// rotated file whose lines all lie after New Year.
//
// Threading: used by the model's thread only.
#pragma once

#include <cstdint>

namespace JogView {

constexpr int64_t kMicrosPerDay = 86400LL * 1000000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int y, unsigned m, unsigned d);

class LogClock {
 public:
  // year: the file's, 0 when unknown; stampMonth: the series stamp's month, 0 when none.
  void beginFile(int year, int stampMonth);
  int64_t toMicros(int month, int day, int64_t dayMicros);

 private:
  int year = 1970;
  int stampMonth = 0;
  int lastMonth = 0;
  int cacheMonth = -1, cacheDay = -1, cacheYear = 0;
  int64_t cacheDayStart = 0;
};

}  // namespace JogView
