/*
 * Takes one log line apart in place: the views it fills point into the caller's text, which must
 * outlive the result. The time comes first; a line without one can only be blank, a rotation mark,
 * a back-trace frame, a crash header or malformed. After a time come pid, tid, level and tag, and
 * the first characters of a debug line's body choose the request parser or the function parser.
 * Both return false on a mismatch, and the line then falls back to plain details.
 */
#include "LogLine.h"

#include <cstring>

namespace JogView {
namespace {

constexpr std::string_view kContinued = "-- CONTINUED --";
constexpr std::string_view kCrashMark = " : addr = ";
constexpr std::string_view kFuncSerial = "Jog#";
constexpr std::string_view kFrameMark = "  #";

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over one line; every reader returns false and leaves the cursor where it failed.
struct Cursor {
  const char* p;
  const char* end;

  bool atEnd() const { return p >= end; }
  bool lit(std::string_view s) {
    // The length test comes first so that memcmp stays inside the line. On a mismatch the cursor
    // has not moved, which lets callers try one literal after another.
    if (static_cast<size_t>(end - p) < s.size() || memcmp(p, s.data(), s.size()) != 0) return false;
    p += s.size();
    return true;
  }
  void spaces() {
    while (p < end && *p == ' ') ++p;
  }
  // Reads up to the first character that is no digit in this base, so "1a]" gives 26 in base 16
  // and 1 in base 10. No digits, or a value above UINT32_MAX, returns false; callers that need the
  // whole text to be a number also check atEnd.
  bool number(uint32_t* out, int base = 10) {
    uint64_t value = 0;
    const char* start = p;
    while (p < end) {
      int digit;
      if (isDigit(*p)) {
        digit = *p - '0';
      } else if (base == 16 && *p >= 'a' && *p <= 'f') {
        digit = *p - 'a' + 10;
      } else if (base == 16 && *p >= 'A' && *p <= 'F') {
        digit = *p - 'A' + 10;
      } else {
        break;
      }
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      if (value > UINT32_MAX) return false;
      ++p;
    }
    *out = static_cast<uint32_t>(value);
    return p > start;
  }
  // The text up to the next c (not taken).
  bool until(char c, std::string_view* out) {
    const void* found = memchr(p, c, static_cast<size_t>(end - p));
    if (found == nullptr) return false;
    *out = std::string_view(p, static_cast<size_t>(static_cast<const char*>(found) - p));
    p = static_cast<const char*>(found);
    return true;
  }
};

inline int twoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// "MM-DD HH:MM:SS.uuuuuu" (file lines) or "MM-DD HH:MM:SS.mmm" (platform lines).
bool parseTime(Cursor& c, LogLine* out) {
  const char* p = c.p;
  // Fifteen characters of date and time plus at least three digits of fraction; the shape loop
  // below indexes p without further bounds checks.
  if (c.end - p < 18) return false;
  static const char kShape[] = "00-00 00:00:00.";
  for (int i = 0; i < 15; ++i) {
    if (kShape[i] == '0' ? !isDigit(p[i]) : p[i] != kShape[i]) return false;
  }
  const int month = twoDigits(p), day = twoDigits(p + 3);
  const int hour = twoDigits(p + 6), minute = twoDigits(p + 9), second = twoDigits(p + 12);
  // Month 0 and day 0 are the all-zero time the library prints when local time fails.
  if (month > 12 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  c.p = p + 15;
  int64_t fraction = 0;
  int digits = 0;
  while (!c.atEnd() && isDigit(*c.p) && digits < 9) {
    fraction = fraction * 10 + (*c.p - '0');
    ++c.p;
    ++digits;
  }
  // Both precisions end up as microseconds: ".123" becomes 123000 and ".123456" stays 123456. Any
  // other number of digits is rejected.
  if (digits == 3) {
    fraction *= 1000;
  } else if (digits != 6) {
    return false;
  }
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(day);
  out->dayMicros = ((hour * 60 + minute) * 60 + second) * int64_t{1000000} + fraction;
  return true;
}

// " M[name:hex]" at the cursor.
bool parseModule(Cursor& c, LogLine* out) {
  if (!c.lit("M[")) return false;
  std::string_view inside;
  if (!c.until(']', &inside)) return false;
  ++c.p;
  // The last colon splits the text, so a module name may itself contain colons: "a:b:1f" gives the
  // name "a:b" and the id 31.
  const size_t colon = inside.rfind(':');
  if (colon == std::string_view::npos) return false;
  out->moduleName = inside.substr(0, colon);
  Cursor hex{inside.data() + colon + 1, inside.data() + inside.size()};
  return hex.number(&out->moduleId, 16) && hex.atEnd();
}

// "type:serial" or "type:s1,s2,..." up to the next space.
bool parseTypeSerials(Cursor& c, std::string_view* type, std::string_view* serials) {
  if (!c.until(':', type) || type->empty()) return false;
  ++c.p;
  const char* start = c.p;
  while (!c.atEnd() && (isDigit(*c.p) || *c.p == ',')) ++c.p;
  // The space after the serials is required, so a line cut off inside the list is refused instead
  // of being read with a shortened serial.
  if (c.p == start || c.atEnd() || *c.p != ' ') return false;
  *serials = std::string_view(start, static_cast<size_t>(c.p - start));
  return true;
}

bool singleSerial(std::string_view serials, uint32_t* out) {
  Cursor c{serials.data(), serials.data() + serials.size()};
  return c.number(out) && c.atEnd();
}

// "[ cont:n]  :caller #n" to the end of the line.
bool parseTail(Cursor& c, LogLine* out) {
  if (c.lit(" cont:")) {
    uint32_t cont = 0;
    if (!c.number(&cont)) return false;
  }
  if (!c.lit("  :")) return false;
  std::string_view rest(c.p, static_cast<size_t>(c.end - c.p));
  // The search runs from the end because the caller text may contain " #" itself.
  const size_t hash = rest.rfind(" #");
  if (hash == std::string_view::npos) return false;
  out->caller = rest.substr(0, hash);
  Cursor serial{rest.data() + hash + 2, c.end};
  return serial.number(&out->logSerial) && serial.atEnd();
}

// The text after type:serials decides the form: an arrow means sub-requests, anything else must be
// a module followed by +, - or - (discard). On false some fields may already be filled.
bool parseRequest(std::string_view body, LogLine* out) {
  Cursor c{body.data(), body.data() + body.size()};
  if (!c.lit("R ")) return false;
  std::string_view serials;
  if (!parseTypeSerials(c, &out->typeName, &serials)) return false;
  ++c.p;  // the space
  if (c.lit("-> R ")) {
    if (!singleSerial(serials, &out->serial)) return false;
    if (!parseTypeSerials(c, &out->subTypeName, &out->serials)) return false;
    if (!c.lit(" genOn ") || !parseModule(c, out)) return false;
    // Even one serial is treated as a list when " cont:" follows, because the line is then a piece
    // of a record spread over several lines. The test only peeks; parseTail reads the field.
    out->serialList = out->serials.find(',') != std::string_view::npos ||
                      (c.p + 6 <= c.end && memcmp(c.p, " cont:", 6) == 0);
    out->kind = LineKind::Subreqs;
    if (!out->serialList && !singleSerial(out->serials, &out->subSerial)) return false;
    return parseTail(c, out);
  }
  if (!parseModule(c, out)) return false;
  // The discard form must be tried before " -", which is a prefix of it and would leave
  // "(discard)" in front of parseTail, where it does not parse.
  if (c.lit(" +")) {
    out->kind = LineKind::Enter;
  } else if (c.lit(" - (discard)")) {
    out->kind = LineKind::Discard;
    out->serials = serials;
    out->serialList = c.p + 6 <= c.end && memcmp(c.p, " cont:", 6) == 0;
  } else if (c.lit(" -")) {
    out->kind = LineKind::Exit;
  } else {
    return false;
  }
  // A discard that is part of a continued record leaves serial at 0 and hands its list over in
  // serials. Without " cont:" the text must be one number, so "1,2" fails here.
  if (out->kind != LineKind::Discard || !out->serialList) {
    if (!singleSerial(serials, &out->serial)) return false;
  }
  return parseTail(c, out);
}

// "[name] +  Jog#n" or "[name] + (0x..,0x..,0x..) Jog#n".
bool parseFunc(std::string_view body, LogLine* out) {
  if (body.size() < 9 || body[0] != '[') return false;
  const size_t mark = body.rfind(kFuncSerial);
  if (mark == std::string_view::npos || mark < 5) return false;
  Cursor serial{body.data() + mark + kFuncSerial.size(), body.data() + body.size()};
  if (!serial.number(&out->logSerial) || !serial.atEnd()) return false;
  std::string_view head = body.substr(0, mark);  // "[name] +  " or "[name] + (...) "
  size_t close;
  if (head.size() >= 2 && head[head.size() - 2] == ')') {
    const size_t open = head.rfind(" (");
    if (open == std::string_view::npos || open < 3) return false;
    close = open - 3;  // "] +" before " ("
  } else {
    if (head.size() < 5 || head.substr(head.size() - 2) != "  ") return false;
    // The fixed ending "] +  " is five characters long: in "[ab] +  " of size 8 the bracket is at
    // index 3, and the name is the two characters from index 1.
    close = head.size() - 5;
  }
  if (head[close] != ']' || head[close + 1] != ' ') return false;
  const char sign = head[close + 2];
  if (sign != '+' && sign != '-') return false;
  out->name = head.substr(1, close - 1);
  out->kind = sign == '+' ? LineKind::FuncEnter : LineKind::FuncExit;
  return true;
}

}  // namespace

void parseLogLine(std::string_view line, LogLine* out) {
  // Copied from a constant: a temporary built on the stack and copied would stall on every line.
  static const LogLine kCleared;
  *out = kCleared;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    out->kind = LineKind::Blank;
    return;
  }
  Cursor c{line.data(), line.data() + line.size()};
  if (!parseTime(c, out)) {
    // These shapes carry no time, so they are tried only after parseTime failed. What matches none
    // of them keeps the Malformed kind of kCleared.
    if (line == kContinued) {
      out->kind = LineKind::Continued;
    } else if (line.rfind(kFrameMark, 0) == 0 && line.find(" pc 0x") != std::string_view::npos) {
      out->kind = LineKind::Frame;
    } else if (line.find(kCrashMark) != std::string_view::npos && line.size() < 128) {
      out->kind = LineKind::CrashHeader;
      out->text = line;
    }
    return;
  }
  // Each early return from here on leaves the kind at Malformed, so a line cut off in its header
  // is not taken for a details line.
  if (!c.lit(" ")) return;
  c.spaces();
  if (!c.number(&out->pid) || !c.lit(" ")) return;
  c.spaces();
  if (!c.number(&out->tid) || !c.lit(" ")) return;
  if (c.end - c.p < 3 || c.p[1] != ' ') return;
  out->level = c.p[0];
  c.p += 2;
  // The tag is padded to eight columns and may be longer; it ends at the first ": ".
  const char* tagStart = c.p;
  for (;;) {
    std::string_view skipped;
    if (!c.until(':', &skipped)) return;
    // A colon without a space after it belongs to the tag: "Jog:x: hi" gives the tag "Jog:x" and
    // the text "hi".
    if (c.p + 1 < c.end && c.p[1] == ' ') break;
    if (c.p + 1 == c.end) break;  // a details line with an empty text
    ++c.p;
  }
  const char* tagEnd = c.p;
  while (tagEnd > tagStart && tagEnd[-1] == ' ') --tagEnd;
  out->tag = std::string_view(tagStart, static_cast<size_t>(tagEnd - tagStart));
  c.p += c.p + 1 < c.end ? 2 : 1;
  const std::string_view body(c.p, static_cast<size_t>(c.end - c.p));
  out->kind = LineKind::Details;
  out->text = body;
  if (out->level == 'D') {
    bool parsed = true;
    if (out->tag == "Jog" && body.size() > 2 && body[0] == 'R' && body[1] == ' ') {
      parsed = parseRequest(body, out);
    } else if (!body.empty() && body[0] == '[') {
      parsed = parseFunc(body, out);
    }
    if (!parsed) {
      // Not of the library's shapes after all: a details line; what the attempt filled in
      // beside the fields of a details line is not read.
      out->kind = LineKind::Details;
      out->logSerial = 0;
      out->serialList = false;
    }
  }
}

}  // namespace JogView
