/*
 * Recognises the library's report lines by fixed phrases and cuts names and numbers out of them.
 * The functions keep no state and do not depend on each other; string views they hand back point
 * into the caller's text and live no longer than it does.
 */
#include "LibraryLines.h"

#include <cstdlib>
#include <cstring>

namespace JogView {
namespace {

constexpr std::string_view kSuspect = "suspect: M[";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// The watchdog's report lines, by the words they end with.
bool watchdogKind(std::string_view text, Marker::Kind* kind) {
  // The first phrase found wins, so a line with both FORCE STOP and TIMEOUT is a forced stop.
  if (contains(text, "FORCE STOP")) {
    *kind = Marker::ForceStop;
  } else if (contains(text, "STOP WARNING")) {
    *kind = Marker::StopWarning;
  } else if (contains(text, " TIMEOUT")) {
    *kind = Marker::Timeout;
  } else if (contains(text, "TOO LONG")) {
    // A routine's own overtime line names the routine first: "[name] executed ... TOO LONG".
    *kind = text.front() == '[' ? Marker::Overtime : Marker::TooLong;
  } else if (text.rfind("TIMEOUT ", 0) == 0) {
    *kind = Marker::Timeout;
  } else {
    // The caller's kind keeps its old value here.
    return false;
  }
  return true;
}

// Gives the name between the brackets, so "suspect: M[abc]" yields "abc". A line that starts with
// "TIMEOUT tid=" and has no such phrase is searched for its last "M[" instead. Without a match or
// a closing bracket the result is empty.
std::string suspectOf(std::string_view text) {
  size_t at = text.find(kSuspect);
  if (at != std::string_view::npos) {
    at += kSuspect.size();
  } else if (text.rfind("TIMEOUT tid=", 0) == 0 &&
             (at = text.rfind("M[")) != std::string_view::npos) {
    at += 2;
  } else {
    return {};
  }
  const size_t end = text.find(']', at);
  return end == std::string_view::npos ? std::string() : std::string(text.substr(at, end - at));
}

bool lostRecordsOf(std::string_view text, uint64_t* records) {
  static constexpr std::string_view kLost = " lost (";
  const size_t at = text.find(kLost);
  // Calling back() is fine because a match proves that text is not empty.
  if (at == std::string_view::npos || text.back() != ')') return false;
  char* end = nullptr;
  const std::string count(text.substr(0, at));
  *records = strtoull(count.c_str(), &end, 10);
  // At least one digit must have been read, and exactly the unit must remain: "12 records lost
  // (...)" gives 12.
  return end != count.c_str() && (strcmp(end, " records") == 0 || strcmp(end, " record") == 0);
}

bool backtraceThreadOf(std::string_view text, uint32_t* tid, std::string_view* name) {
  const size_t tidAt = text.find(" tid(");
  const size_t quote = text.find('"');
  if (tidAt == std::string_view::npos || quote == std::string_view::npos || text.back() != '"') {
    return false;
  }
  *tid = static_cast<uint32_t>(strtoul(std::string(text.substr(tidAt + 5)).c_str(), nullptr, 10));
  *name = text.substr(quote + 1, text.size() - quote - 2);
  // strtoul gives 0 when no number follows the parenthesis, so 0 means no match, though both
  // outputs have been written by then.
  return *tid != 0;
}

// Strips a numeric argument so that calls differing only in it share one name: "f(12)", "f(-1)"
// and "f()" become "f", while "f(a)" stays whole. A name that is nothing but the parentheses is
// kept, so it does not become empty.
std::string_view traceScopeName(std::string_view name) {
  if (name.empty() || name.back() != ')') return name;
  const size_t open = name.rfind('(');
  if (open == std::string_view::npos || open == 0) return name;
  for (size_t i = open + 1; i + 1 < name.size(); ++i) {
    if ((name[i] < '0' || name[i] > '9') && name[i] != '-') return name;
  }
  return name.substr(0, open);
}

}  // namespace JogView
