// One line of a log file (or of a crash file, or of the platform sink's standard error), taken
// apart in place: every text field points into the line.
#pragma once

#include <cstdint>
#include <string_view>

namespace JogView {

enum class LineKind : uint8_t {
  Enter,        // R type:serial M[module:id] +  :caller #n
  Exit,         // R type:serial M[module:id] -  :caller #n
  Discard,      // R type:serials M[module:id] - (discard) [cont:n]  :caller #n
  Subreqs,      // R type:serial -> R subtype:serials genOn M[module:id] [cont:n]  :caller #n
  FuncEnter,    // [module/function] +  Jog#n, [scope] + (0x..,0x..,0x..) Jog#n
  FuncExit,     // the same with -
  Details,      // any other line with a time: a details line (watchdog lines are details)
  Continued,    // "-- CONTINUED --", the first line of a file opened by rotation
  CrashHeader,  // "SIGSEGV : addr = 0x10", the first line of a crash file
  Frame,        // "  #NN pc 0x...", a frame of the back trace at a crash file's end
  Blank,
  Malformed,  // no time, a cut-off line, or a shape the library does not write
};

struct LogLine {
  LineKind kind = LineKind::Malformed;
  char level = 0;         // the priority letter: V D I W E F
  uint8_t month = 0;      // 1..12
  uint8_t day = 0;        // 1..31
  int64_t dayMicros = 0;  // microseconds since the start of the (local) day
  uint32_t pid = 0;
  uint32_t tid = 0;
  uint32_t logSerial = 0;  // the sink's line number (#n, Jog#n); 0 when the line has none
  uint32_t moduleId = 0;
  uint32_t serial = 0;      // the request serial of single forms (the parent of Subreqs)
  uint32_t subSerial = 0;   // Subreqs without a list: the sub-request's serial
  bool serialList = false;  // serials holds a comma-separated list (multi-line records)
  std::string_view tag;
  std::string_view typeName;  // request type
  std::string_view moduleName;
  std::string_view subTypeName;  // Subreqs: the type of the sub-requests
  std::string_view serials;      // Discard and Subreqs: the serials of this line as printed
  std::string_view caller;
  std::string_view name;  // FuncEnter/FuncExit: the text between the brackets
  std::string_view text;  // Details: the message; CrashHeader: the whole line
};

// Parses one line without its line end. Never fails: a line it cannot read is Malformed.
void parseLogLine(std::string_view line, LogLine* out);

// Calls fn(serial) for each number of a comma-separated list; returns false on a bad list.
template <typename Fn>
bool forEachSerial(std::string_view list, Fn fn) {
  if (list.empty()) return false;
  uint64_t value = 0;
  bool digits = false;
  for (const char c : list) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > UINT32_MAX) return false;
      digits = true;
    } else if (c == ',' && digits) {
      fn(static_cast<uint32_t>(value));
      value = 0;
      digits = false;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  fn(static_cast<uint32_t>(value));
  return true;
}

}  // namespace JogView
