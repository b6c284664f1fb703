/*
 * Gives the reports their wording for a marker's kind and for the clock a file's times are on.
 */
#include "RunData.h"

namespace JogView {

const char* markerLabel(Marker::Kind kind) {
  switch (kind) {
    case Marker::TooLong:
      return "TOO LONG";
    case Marker::Timeout:
      return "TIMEOUT";
    case Marker::ForceStop:
      return "FORCE STOP";
    case Marker::StopWarning:
      return "STOP WARNING";
    case Marker::Overtime:
      return "routine overtime";
    case Marker::Crash:
      return "crash";
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a label; this line
  // serves values outside the enum.
  return "?";
}

// The first state that applies wins, so the order of the tests matters. Each text starts with a
// semicolon because it continues a file's line.
std::string clockNote(const FileStats& file) {
  if (file.ownClock) return kOwnClockNote;
  if (file.monoApart) {
    return "; monotonic clock, and no system log given holds a status line of its series: its "
           "times are since boot, kept apart from the wall-clock files";
  }
  if (file.monoMappings > 0) {
    return "; monotonic clock, put on wall time by " + std::to_string(file.monoMappings) +
           " status line(s) of the system log";
  }
  if (file.clockStatusLines > 0) {
    return "; system log: " + std::to_string(file.clockStatusLines) +
           " status line(s) mapping a monotonic log to wall time";
  }
  return "";
}

}  // namespace JogView
