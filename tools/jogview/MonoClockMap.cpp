/*
 * Pairs monotonic times with wall times found in a system-log capture and turns them into offsets
 * for one log file at a time. MonoClockMap::scan collects the status lines whose path parses as a
 * log file name; select then picks the entries that fit an input file and fills a MonoOffsets with
 * wall minus monotonic time. MonoOffsets::toWall adds the fitting offset to a time and relies on
 * the points being sorted, which select does last.
 */
#include "MonoClockMap.h"

#include <algorithm>

#include "LogClock.h"

namespace JogView {
namespace {

constexpr std::string_view kStatus = "File Jogger: ";
constexpr std::string_view kMono = "; mono = ";
constexpr std::string_view kReal = ", real = ";
constexpr std::string_view kPathOpen = " (";
constexpr size_t kPrintedTimeChars = 21;  // "MM-DD HH:MM:SS.uuuuuu"

// Leaves value untouched unless all count characters are digits; signs and spaces fail too.
bool digitsAt(std::string_view text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

bool parsePrintedTime(std::string_view text, PrintedTime* out) {
  int month, day, hours, minutes, seconds, micros;
  // The length test comes first: the fixed indexes after it are valid only for a text of 21
  // characters.
  if (text.size() != kPrintedTimeChars || text[2] != '-' || text[5] != ' ' || text[8] != ':' ||
      text[11] != ':' || text[14] != '.' || !digitsAt(text, 0, 2, &month) ||
      !digitsAt(text, 3, 2, &day) || !digitsAt(text, 6, 2, &hours) ||
      !digitsAt(text, 9, 2, &minutes) || !digitsAt(text, 12, 2, &seconds) ||
      !digitsAt(text, 15, 6, &micros) || month < 1 || month > 12 || day < 1 || day > 31) {
    return false;
  }
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(day);
  // "01-02 03:04:05.000006" gives (3 * 60 + 4) * 60 + 5 = 11045 seconds, so 11045000006.
  out->dayMicros = ((hours * 60LL + minutes) * 60 + seconds) * 1000000 + micros;
  return true;
}

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool parseClockStatus(std::string_view line, ClockPoint* out) {
  const size_t status = line.find(kStatus);
  if (status == std::string_view::npos) return false;
  line.remove_prefix(status + kStatus.size());
  const size_t mono = line.find(kMono);
  if (mono == std::string_view::npos) return false;
  line.remove_prefix(mono + kMono.size());
  // The size test keeps substr from throwing on a short line. When a later check fails, out->mono
  // is already overwritten, so out is meaningful only on true.
  if (line.size() < kPrintedTimeChars || line.substr(kPrintedTimeChars, kReal.size()) != kReal ||
      !parsePrintedTime(line.substr(0, kPrintedTimeChars), &out->mono)) {
    return false;
  }
  line.remove_prefix(kPrintedTimeChars + kReal.size());
  // The 2 stands for at least one path character and the closing parenthesis.
  if (line.size() < kPrintedTimeChars + kPathOpen.size() + 2 ||
      line.substr(kPrintedTimeChars, kPathOpen.size()) != kPathOpen || line.back() != ')' ||
      !parsePrintedTime(line.substr(0, kPrintedTimeChars), &out->real)) {
    return false;
  }
  const size_t pathAt = kPrintedTimeChars + kPathOpen.size();
  out->path = std::string(line.substr(pathAt, line.size() - pathAt - 1));
  return true;
}

int64_t monoMicros(uint8_t month, uint8_t day, int64_t dayMicros) {
  // West of Greenwich the boot shows as 12-31 of 1969; the months after it are of 1970.
  const int year = month == 12 ? 1969 : 1970;
  // With 12-31 22:00 the day is -1, so the result is -86400000000 + 79200000000 = -7200000000, two
  // hours before zero.
  return daysFromCivil(year, month == 0 ? 1 : month, day == 0 ? 1 : day) * kMicrosPerDay +
         dayMicros;
}

void MonoOffsets::sort() {
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.mono < b.mono; });
  cursor = 0;
}

int64_t MonoOffsets::toWall(int64_t mono) {
  if (points.empty()) return mono;
  // An earlier time than the cursor's restarts the search from the first point. With offsets 1000
  // at 100 and 1500 at 200, the time 150 maps to 1150, 200 to 1700 and 50 to 1050.
  if (mono < points[cursor].mono) cursor = 0;
  while (cursor + 1 < points.size() && points[cursor + 1].mono <= mono) ++cursor;
  return mono + points[cursor].offset;
}

size_t MonoClockMap::scan(std::string_view text) {
  size_t found = 0;
  for (size_t at = text.find(kStatus); at != std::string_view::npos;
       at = text.find(kStatus, at + kStatus.size())) {
    // A last line without a line end gives npos, which min turns into the end of the text.
    const size_t end = std::min(text.find('\n', at), text.size());
    Named entry;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!parseClockStatus(line, &entry.point)) continue;
    if (!parseLogFileName(std::string(baseName(entry.point.path)), &entry.file)) continue;
    named.push_back(std::move(entry));
    ++found;
  }
  return found;
}

bool MonoClockMap::select(const InputFile& file, MonoOffsets* out) const {
  out->clear();
  if (file.pid == 0) return false;
  bool series = false;
  for (const Named& entry : named) {
    // One exact match anywhere rules out the process's other series, so this pass must finish
    // before entries are picked.
    series = series || (entry.file.pid == file.pid && entry.file.stamp == file.stamp);
  }
  for (const Named& entry : named) {
    if (entry.file.pid != file.pid || (series && entry.file.stamp != file.stamp)) continue;
    // The real time is a wall time near the file's series stamp: the file's year applies.
    LogClock wall;
    // A fresh clock per entry keeps one entry's month from stepping the year of the next.
    wall.beginFile(entry.file.year, entry.file.stampMonth);
    const PrintedTime& r = entry.point.real;
    const PrintedTime& m = entry.point.mono;
    const int64_t mono = monoMicros(m.month, m.day, m.dayMicros);
    out->add(mono, wall.toMicros(r.month, r.day, r.dayMicros) - mono);
  }
  out->sort();
  return !out->empty();
}

}  // namespace JogView
