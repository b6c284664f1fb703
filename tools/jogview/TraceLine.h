// One line of a trace file in ftrace text form, as the trace modes write it (from tracefs or the
// host's JOG_TRACE_FILE): "<comm>-<tid> [000] .... <seconds.micros>: tracing_mark_write: <marker>".
#pragma once

#include <cstdint>
#include <string_view>

namespace JogView {

enum class TraceKind : uint8_t {
  Begin,       // B|pid|name: a section opens on the thread
  End,         // E|pid: the innermost section of the thread closes
  AsyncBegin,  // S|pid|name|cookie
  AsyncEnd,    // F|pid|name|cookie
  Counter,     // C|pid|name|value
  Clock,       // jog clock|real=<seconds.micros>|zone=<+-seconds>: value is the local wall time
  Comment,     // "# ..." header lines and blank lines
  OtherEvent,  // a well-formed ftrace line of another event
  Malformed,
};

struct TraceLine {
  TraceKind kind = TraceKind::Malformed;
  int64_t micros = 0;  // the time stamp in microseconds (the trace clock)
  uint32_t tid = 0;
  uint32_t pid = 0;
  int64_t value = 0;      // cookie or counter value; Clock: local wall time in microseconds
  std::string_view comm;  // the thread's name
  std::string_view name;
};

void parseTraceLine(std::string_view line, TraceLine* out);

}  // namespace JogView
