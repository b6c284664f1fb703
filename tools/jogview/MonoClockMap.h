// Puts a log file written on the monotonic clock ("vendor.debug.camera.jog.monoclock" = 1) on
// the wall time of the other files. Such a file carries no map of its own: the continuous sink's
// status line on the system log does,
//   File Jogger: N logs written, M buffers queueing[, L lost]; mono = <time>, real = <time>
//   (<path>)
// once a flush, with the log file it writes. A capture of that system log (standard error on a
// host, logcat on a device) is scanned first, and each log file then takes the status lines of
// its series (same pid and series stamp), else of its process (a crash file of the run).
//
// Threading: used by the model's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "InputFiles.h"
#include "LogClock.h"

namespace JogView {

// A time as the sink prints it, "MM-DD HH:MM:SS.uuuuuu", taken apart.
struct PrintedTime {
  uint8_t month = 0, day = 0;
  int64_t dayMicros = 0;
};

// One status line: both clocks at one instant, and the log file it names.
struct ClockPoint {
  PrintedTime mono, real;
  std::string path;
};

// Parses a status line with the mono and real times (the text of a system-log line from
// "File Jogger: " on, or the whole line); false for any other line.
bool parseClockStatus(std::string_view line, ClockPoint* out);

// A monotonic time as the sink prints it (the seconds since boot, shown as a local date near
// 1970-01-01) in microseconds on one axis; a boot less than eleven months old is assumed.
int64_t monoMicros(uint8_t month, uint8_t day, int64_t dayMicros);

// The status lines of one log file as offsets to add to its monotonic times.
class MonoOffsets {
 public:
  bool empty() const { return points.empty(); }
  size_t size() const { return points.size(); }
  void clear() {
    points.clear();
    cursor = 0;
  }
  void add(int64_t mono, int64_t offset) { points.push_back(Point{mono, offset}); }
  void sort();
  // The offset of the last status line at or before mono (the first one before it), so that a
  // step of the wall clock moves only the lines after it.
  int64_t toWall(int64_t mono);

 private:
  struct Point {
    int64_t mono, offset;
  };
  std::vector<Point> points;
  size_t cursor = 0;  // lines come in time order: the last answer is usually the next one
};

class MonoClockMap {
 public:
  // Collects the status lines of a system-log capture; returns how many it held.
  size_t scan(std::string_view text);
  // The offsets for file; false when no status line names its series or process.
  bool select(const InputFile& file, MonoOffsets* out) const;

 private:
  struct Named {
    ClockPoint point;
    InputFile file;  // the pid and series stamp of the path's file name
  };
  std::vector<Named> named;
};

}  // namespace JogView
