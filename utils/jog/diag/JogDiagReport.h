// How the tracker's own lines leave it: to the Android log when the mode has the platform bit,
// and to the active sink's onLogDetails when it has the file or passive bit. Unlike the
// components' details path, no level or mask is consulted here: callers that make warning
// lines check the level themselves.
//
// Threading: called with the tracker lock held, so the sink's onLogDetails runs under it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "jog/Jogger.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

constexpr const char* kDiagTag = "JogDiag";
constexpr size_t kDiagLineSize = 1024;  // one tracker line for the sink

inline int diagLogPriority(DetailsType type) {
  return type == DETAILS_WARNING ? ANDROID_LOG_WARN : ANDROID_LOG_INFO;
}

// The format is one of the tracker's own constant line formats; the arguments match it.
template <typename... Args>
void diagReport(DetailsType type, const char* tag, const char* format, Args... args) {
  const uint32_t mode = Jogger::sMode.load(std::memory_order_relaxed);
  if ((mode & kModePlatform) != 0) {
    __android_log_print(diagLogPriority(type), tag, format, args...);
  }
  if ((mode & (kModeFile | kModePassive)) != 0) {
    char line[kDiagLineSize];
    const int length = snprintf(line, sizeof(line), format, args...);
    if (length < 0) return;
    line[sizeof(line) - 1] = '\0';
    Jogger::active()->onLogDetails(JOG_MODULE_ID, tag, type, line, static_cast<size_t>(length));
  }
}

// True when warning lines are made at the current details level.
inline bool diagWarningsOn() {
  return Jogger::sDetailsLevel.load(std::memory_order_relaxed) >= DETAILS_WARNING;
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
