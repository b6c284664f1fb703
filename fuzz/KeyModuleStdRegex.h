// The key-module search as it was written with the standard library's regular expressions: the
// reference the linear matcher is held to (same matches, same capture) in the differential fuzz
// target, the equality test and the benchmark. Its engine recurses per character, so keep its
// inputs short (a few hundred bytes) except where a benchmark measures it on purpose.
#pragma once

#include <cstdio>
#include <regex>
#include <string>

namespace KeyModuleStdRegex {

inline bool firstMatch(const std::regex& regex, std::string::const_iterator first,
                       std::string::const_iterator end, std::string* group) {
  std::smatch match;
  if (!std::regex_search(first, end, match, regex) || match.size() < 2) return false;
  *group = match[1].matched ? match[1].str() : std::string();
  return true;
}

inline bool getTopCamModuleName(int tid, const std::string& backtrace, std::string* name) {
  if (name == nullptr) return false;
  char marker[64];
  if (snprintf(marker, sizeof(marker), "tid(%d)", tid) < 0) return false;
  const size_t start = backtrace.find(marker);
  if (start == std::string::npos) return false;
  const size_t stop = backtrace.find("pid(", start);
  const std::string::const_iterator first = backtrace.begin() + start;
  const std::string::const_iterator end =
      stop == std::string::npos ? backtrace.end() : backtrace.begin() + stop;
  const std::regex nodeMethod("(\\w+Node)(\\w+)?::\\w+\\(");
  if (firstMatch(nodeMethod, first, end, name)) return true;
  const std::regex camLibrary("/([\\w\\.]+?(cam|3a)[\\w\\.]+?\\.so)[^\\w\\.]");
  return firstMatch(camLibrary, first, end, name);
}

}  // namespace KeyModuleStdRegex
