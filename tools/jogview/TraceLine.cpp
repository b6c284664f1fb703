/*
 * Parses one line of ftrace text into a TraceLine: who wrote it, when, and what its marker says.
 * parseTraceLine first sorts out comments and events that are not markers, then has parseHead read
 * the columns before the marker and splits the body at its bars. The kind is set only once
 * everything it needs has been parsed, so a malformed line keeps the kind a fresh TraceLine has.
 */
#include "TraceLine.h"

namespace JogView {
namespace {

constexpr std::string_view kMarker = ": tracing_mark_write: ";
constexpr std::string_view kClockReal = "jog clock|real=";
constexpr std::string_view kClockZone = "|zone=";

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts an optional minus and then digits only; an empty text, a lone "-" or a leading "+"
// fails. On failure the target is left untouched.
bool parseInt(std::string_view text, int64_t* out) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Eighteen digits always fit an int64_t, so the loop below needs no overflow check.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  *out = negative ? -value : value;
  return true;
}

bool parseU32(std::string_view text, uint32_t* out) {
  int64_t value = 0;
  if (!parseInt(text, &value) || value < 0 || value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// "<comm>-<tid> [cpu] flags <seconds.micros>" before the event name; comm may hold '-' and spaces.
bool parseHead(std::string_view head, TraceLine* out) {
  size_t end = 0;
  // Reads the columns from right to left, because only the task name at the left may hold spaces
  // and dashes. "my-app-123 [001] .... 12.000345" gives up the time, the flags and the CPU in
  // turn, leaving "my-app-123".
  size_t start = head.rfind(' ');
  if (start == std::string_view::npos) return false;
  const std::string_view stamp = head.substr(start + 1);
  const size_t dot = stamp.find('.');
  int64_t seconds = 0, fraction = 0;
  // The fraction must have exactly six digits to count as microseconds: "12.000345" gives
  // 12000345, while "12.5" would otherwise be taken for 5 microseconds.
  if (dot == std::string_view::npos || !parseInt(stamp.substr(0, dot), &seconds) ||
      !parseInt(stamp.substr(dot + 1), &fraction) || stamp.size() - dot - 1 != 6) {
    return false;
  }
  out->micros = seconds * 1000000 + fraction;
  // Back over the flags and the "[cpu]" column, and a "(  pid)" column where a writer adds one.
  std::string_view rest = head.substr(0, start);
  auto trim = [&rest] {
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  };
  trim();
  const size_t flags = rest.rfind(' ');
  if (flags == std::string_view::npos) return false;
  rest = rest.substr(0, flags);
  trim();
  if (rest.empty() || rest.back() != ']') return false;
  const size_t cpu = rest.rfind('[');
  if (cpu == std::string_view::npos) return false;
  rest = rest.substr(0, cpu);
  trim();
  // The extra column is optional, so its absence is no error, but a closing bracket without an
  // opening one is.
  if (!rest.empty() && rest.back() == ')') {
    const size_t open = rest.rfind('(');
    if (open == std::string_view::npos) return false;
    rest = rest.substr(0, open);
    trim();
  }
  end = rest.size();
  const std::string_view task = head.substr(0, end);
  // The last dash separates the thread ID, so "my-app-123" splits into "my-app" and 123.
  const size_t dash = task.rfind('-');
  if (dash == std::string_view::npos || !parseU32(task.substr(dash + 1), &out->tid)) return false;
  size_t commStart = 0;
  while (commStart < dash && task[commStart] == ' ') ++commStart;
  out->comm = task.substr(commStart, dash - commStart);
  return true;
}

// "jog clock|real=<seconds.micros>|zone=<+-seconds>": the wall clock in the log's local time.
bool parseClock(std::string_view body, int64_t* localMicros) {
  // Removes the prefix unchecked: the caller must have seen that the body starts with kClockReal.
  body.remove_prefix(kClockReal.size());
  const size_t dot = body.find('.');
  const size_t zoneAt = body.find(kClockZone);
  // Seven places from the dot to the zone mean exactly six digits of microseconds between them.
  if (dot == std::string_view::npos || zoneAt == std::string_view::npos || zoneAt != dot + 7) {
    return false;
  }
  int64_t seconds = 0, micros = 0, zone = 0;
  std::string_view zoneText = body.substr(zoneAt + kClockZone.size());
  // parseInt takes a minus but no plus. With real=1700000000.250000 and zone=+3600 the result is
  // 1700003600250000.
  if (!zoneText.empty() && zoneText[0] == '+') zoneText.remove_prefix(1);
  if (!parseInt(body.substr(0, dot), &seconds) || !parseInt(body.substr(dot + 1, 6), &micros) ||
      !parseInt(zoneText, &zone)) {
    return false;
  }
  *localMicros = (seconds + zone) * 1000000 + micros;
  return true;
}

}  // namespace

void parseTraceLine(std::string_view line, TraceLine* out) {
  *out = TraceLine();
  // Drops the carriage return of a CRLF file, which would otherwise end up in a name or spoil the
  // number at the end of the line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') {
    out->kind = TraceKind::Comment;
    return;
  }
  const size_t marker = line.find(kMarker);
  if (marker == std::string_view::npos) {
    // Another ftrace event: "<task> [cpu] flags <time>: <event>: ...".
    const size_t colon = line.find(": ");
    // The head is parsed into a throwaway line: it only proves that this is an event, and its
    // fields do not reach the caller.
    TraceLine probe;
    if (colon != std::string_view::npos && parseHead(line.substr(0, colon), &probe)) {
      out->kind = TraceKind::OtherEvent;
    }
    return;
  }
  if (!parseHead(line.substr(0, marker), out)) return;
  std::string_view body = line.substr(marker + kMarker.size());
  if (body.rfind(kClockReal, 0) == 0) {
    if (parseClock(body, &out->value)) out->kind = TraceKind::Clock;
    return;
  }
  // The shortest body has a phase letter, a bar and one digit, as in "E|5".
  if (body.size() < 3 || body[1] != '|') return;
  const char phase = body[0];
  body.remove_prefix(2);
  const size_t bar = body.find('|');
  // Without a second bar substr takes all that is left, so an end such as "E|12" still yields its
  // process ID.
  if (!parseU32(body.substr(0, bar), &out->pid)) return;
  if (phase == 'E') {
    out->kind = TraceKind::End;
    return;
  }
  if (bar == std::string_view::npos) return;
  body.remove_prefix(bar + 1);
  if (phase == 'B') {
    // All the rest is the name, bars included, since a begin carries no value after it.
    out->name = body;
    out->kind = TraceKind::Begin;
    return;
  }
  // Here a number follows the name, so the split is at the last bar: "C|12|queue|len|7" gives the
  // name "queue|len" and the value 7.
  const size_t last = body.rfind('|');
  if (last == std::string_view::npos || !parseInt(body.substr(last + 1), &out->value)) return;
  out->name = body.substr(0, last);
  switch (phase) {
    case 'S':
      out->kind = TraceKind::AsyncBegin;
      break;
    case 'F':
      out->kind = TraceKind::AsyncEnd;
      break;
    case 'C':
      out->kind = TraceKind::Counter;
      break;
    // An unknown phase letter keeps the default kind, even though name and value are already
    // filled in.
    default:
      break;
  }
}

}  // namespace JogView
