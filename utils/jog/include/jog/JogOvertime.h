// Routine overtime as components declare it: a scope that reports one warning line, under the
// caller's module and tag, when it ends later than thresholdMs after it began. Nothing is
// registered and nothing is ever stopped; the cost is two clock reads.
//
//   CAM_JOG_TAG_OVERTIME(moduleId, tag, name, thresholdMs)       "[name] executed ... TOO LONG"
//   CAM_JOG_TAG_OVERTIME(moduleId, tag, name, thresholdMs, key)  adds "key = <key>(0x<key>)"
//   CAM_JOG_TAG_OVERTIMEF(moduleId, tag, name, thresholdMs, text) appends ": <text>"
//
// tag, name and text are held by pointer and must outlive the scope.
// Threading: the scope object belongs to the thread that declared it.
#pragma once

#include "jog/CamJogUtil.h"
#include "jog/JogRoutineOvertime.h"

namespace Optik {
namespace Utils {
namespace Jog {

// The key of the key form when the caller gives none; the line then leaves the key out.
constexpr long kOvertimeNoKey = JogRoutineOvertime::kNoKey;

namespace detail {

// The key form, with or without a key. One function with a default lets the macro take all its
// arguments as __VA_ARGS__: an empty variadic argument is not standard C++17 and warns under
// -Wpedantic. The object is built in place (guaranteed copy elision), so the start time is read
// at the declaration.
inline JogRoutineOvertime camJogOvertime(unsigned int moduleId, const char* tag, const char* name,
                                         int thresholdMs, long key = kOvertimeNoKey) {
  return JogRoutineOvertime(JogRoutineOvertime::please_use_CAM_JOG_TAG_OVERTIME(), moduleId, tag,
                            name, thresholdMs, 0u, key);
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// CAM_JOG_TAG_OVERTIME(moduleId, tag, name, thresholdMs[, key])
#define CAM_JOG_TAG_OVERTIME(...)                                           \
  ::Optik::Utils::Jog::JogRoutineOvertime CAM_JOG_UNIQUE(camJogOvertime_) = \
      ::Optik::Utils::Jog::detail::camJogOvertime(__VA_ARGS__)
#define CAM_JOG_TAG_OVERTIMEF(moduleId, tag, name, thresholdMs, text)                          \
  ::Optik::Utils::Jog::JogRoutineOvertime CAM_JOG_UNIQUE(camJogOvertime_)(                     \
      ::Optik::Utils::Jog::JogRoutineOvertime::please_use_CAM_JOG_TAG_OVERTIMEF(), (moduleId), \
      (tag), (name), (text), (thresholdMs), 0u)
