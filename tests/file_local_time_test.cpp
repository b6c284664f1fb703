// The fixed-offset local time against localtime_r across daylight-saving changes: records on both
// sides of a change, a history longer than the offset table, a change of zone, and the lookup
// from a signal handler that interrupts a refresh.
#include <signal.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/LocalTimeFormatter.h"

using Optik::Utils::Jog::File::LocalTimeFormatter;

namespace {

// POSIX rules, so no zone files are needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kUsEast = "EST5EDT,M3.2.0,M11.1.0";
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;
// Later than every time the cases use: a refresh at it followed by one at an earlier time starts
// the table afresh, whatever an earlier case left in it.
constexpr int64_t kAfterEveryCase = INT32_MAX;

void useZone(const char* rule) {
  setenv("TZ", rule, 1);
  tzset();
}

void startTableAt(int64_t seconds) {
  LocalTimeFormatter::refreshFixedOffsetAt(kAfterEveryCase);
  LocalTimeFormatter::refreshFixedOffsetAt(seconds);
}

int64_t utc(int year, int month, int day, int hour) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return static_cast<int64_t>(timegm(&tm));
}

std::string byLocaltime(int64_t seconds, const char* format) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  char text[32];
  strftime(text, sizeof(text), format, localtime_r(&t, &tm));
  return text;
}

std::string lineTime(LocalTimeFormatter& formatter, int64_t seconds) {
  char text[LocalTimeFormatter::kLineTimeLen + 1];
  return formatter.formatLineTime(seconds, text, sizeof(text)) != 0 ? text : "";
}

long gmtOffset(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  return localtime_r(&t, &tm)->tm_gmtoff;
}

}  // namespace

// Refreshed once before a change and once after it, the records of both sides (written after the
// second refresh, as a crash or passive flush writes them) read as localtime_r reads them, down to
// the second before and the second of the change.
TEST(LocalTimeFixedOffset, RecordsKeepTheOffsetOfTheirOwnTimeAcrossAChange) {
  struct Case {
    const char* zone;
    int64_t change;  // the first second of the new offset
    int64_t refreshBefore, refreshAfter;
  };
  const int64_t springEu = utc(2025, 3, 30, 1), autumnEu = utc(2025, 10, 26, 1);
  const int64_t springUs = utc(2025, 3, 9, 7), autumnUs = utc(2025, 11, 2, 6);
  for (const Case& c : {Case{kCentralEurope, springEu, springEu - 2 * kHour, springEu + 1},
                        Case{kCentralEurope, autumnEu, autumnEu - 1, autumnEu + 3 * kHour},
                        Case{kCentralEurope, autumnEu, autumnEu - 40 * kDay, autumnEu + 9 * kDay},
                        Case{kUsEast, springUs, springUs - 5 * kHour, springUs + kHour},
                        Case{kUsEast, autumnUs, autumnUs - kHour, autumnUs}}) {
    SCOPED_TRACE(std::string(c.zone) + " change at " + std::to_string(c.change));
    useZone(c.zone);
    ASSERT_NE(gmtOffset(c.change - 1), gmtOffset(c.change));  // the case is a real change
    LocalTimeFormatter formatter;
    formatter.useFixedOffset();  // first: it refreshes as of now, which the cases then replace
    startTableAt(c.refreshBefore);
    LocalTimeFormatter::refreshFixedOffsetAt(c.refreshAfter);
    for (const int64_t seconds :
         {c.refreshBefore - 6 * kHour, c.refreshBefore, c.change - kHour, c.change - 1, c.change,
          c.change + 1, c.change + kHour, c.refreshAfter}) {
      EXPECT_EQ(byLocaltime(seconds, "%m-%d %H:%M:%S"), lineTime(formatter, seconds))
          << "at " << seconds;
    }
  }
}

// A history over more changes than the table holds: the newest years read right, every hour of
// them and the second before each hour (the changes fall on whole hours).
TEST(LocalTimeFixedOffset, AHistoryLongerThanTheTableKeepsTheNewestChanges) {
  useZone(kCentralEurope);
  LocalTimeFormatter formatter;
  formatter.useFixedOffset();
  startTableAt(utc(2010, 1, 15, 0));
  for (int year = 2010; year <= 2025; ++year) {  // 32 changes, a refresh in each period
    if (year > 2010) LocalTimeFormatter::refreshFixedOffsetAt(utc(year, 1, 15, 0));
    LocalTimeFormatter::refreshFixedOffsetAt(utc(year, 7, 15, 0));
  }
  int wrong = 0;
  for (int64_t hour = utc(2019, 1, 1, 0); hour <= utc(2025, 7, 15, 0); hour += kHour) {
    for (const int64_t seconds : {hour - 1, hour}) {
      if (byLocaltime(seconds, "%m-%d %H:%M:%S") != lineTime(formatter, seconds)) ++wrong;
    }
  }
  EXPECT_EQ(0, wrong);
  char stamp[32];
  const int64_t now = utc(2025, 7, 15, 0);
  ASSERT_NE(0u, formatter.formatStamp(now, stamp, sizeof(stamp)));
  EXPECT_EQ(byLocaltime(now, "%Y_%m%d_%H%M%S"), stamp);
}

// The zone itself changes between refreshes (TZ set anew): the kept offsets belong to other
// rules, so the records read as localtime_r reads them under the new ones, as the non-fixed
// formatter prints them.
TEST(LocalTimeFixedOffset, AChangeOfZoneReplacesTheKeptOffsets) {
  const int64_t start = utc(2025, 6, 1, 12);
  useZone(kCentralEurope);
  LocalTimeFormatter formatter;
  formatter.useFixedOffset();
  startTableAt(start);
  useZone(kUsEast);
  LocalTimeFormatter::refreshFixedOffsetAt(start + 5);
  for (const int64_t seconds : {start - kHour, start, start + 5}) {
    EXPECT_EQ(byLocaltime(seconds, "%m-%d %H:%M:%S"), lineTime(formatter, seconds));
  }
}

namespace {

LocalTimeFormatter* gHandlerFormatter = nullptr;
int64_t gHandlerSeconds = 0;
char gHandlerExpected[LocalTimeFormatter::kLineTimeLen + 1];
volatile sig_atomic_t gHandlerRuns = 0;
volatile sig_atomic_t gHandlerWrong = 0;

void formatInHandler(int) {
  char text[LocalTimeFormatter::kLineTimeLen + 1];
  gHandlerFormatter->formatLineTime(gHandlerSeconds, text, sizeof(text));
  if (memcmp(text, gHandlerExpected, sizeof(text)) != 0) gHandlerWrong = gHandlerWrong + 1;
  gHandlerRuns = gHandlerRuns + 1;
}

}  // namespace

// A crash handler may interrupt the flush thread in the middle of a refresh: the lookup must
// neither wait for the refresh (it would never end) nor read a period half written. A timer
// signal interrupts a thread that refreshes without pause, restarting the table and appending a
// change each round; the handler's time reads the same in either state.
TEST(LocalTimeFixedOffset, LookupInASignalHandlerThatInterruptsARefresh) {
  const JogTest::ChildResult child = JogTest::runInChild([] {
    useZone(kCentralEurope);
    const int64_t change = utc(2025, 3, 30, 1);
    static LocalTimeFormatter formatter;
    formatter.useFixedOffset();
    startTableAt(change - kHour);
    gHandlerFormatter = &formatter;
    gHandlerSeconds = change - kHour / 2;
    snprintf(gHandlerExpected, sizeof(gHandlerExpected), "%s",
             byLocaltime(gHandlerSeconds, "%m-%d %H:%M:%S").c_str());
    signal(SIGALRM, formatInHandler);
    const struct itimerval every50us = {{0, 50}, {0, 50}};
    setitimer(ITIMER_REAL, &every50us, nullptr);
    for (int round = 0; round < 20000 || gHandlerRuns < 1000; ++round) {
      LocalTimeFormatter::refreshFixedOffsetAt(change - kHour);  // earlier: a fresh table
      LocalTimeFormatter::refreshFixedOffsetAt(change + kHour);  // one change found and appended
    }
    const struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_EQ(0, gHandlerWrong) << "of " << gHandlerRuns << " lookups";
  });
  EXPECT_TRUE(child.exited && child.exitCode == 0 && !child.timedOut) << child.stderrText;
}
