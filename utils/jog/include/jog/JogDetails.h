// Details lines as components report them: free text of a DetailsType, through logDetails.
//
// The macros test the level (and, from DETAILS_INFO on, the details mask) inline before they
// evaluate the arguments or make the call, with the gate that logDetails itself calls, so a line
// below the level costs one relaxed load and one test. Lines that pass also need a mode that
// prints details (platform log, file or passive sink); in trace-only mode nothing is called.
//
// Threading: callable from any thread; the caller must hold no lock of the library.
#pragma once

#include <atomic>
#include <cstdint>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {

// Mode bits in which logDetails prints anything.
constexpr uint32_t kDetailsModes = kModePlatform | kModeFile | kModePassive;

// The gate of logDetails (detailsPass is this function): errors always; warnings from level 2;
// types 3 and above by level and mask; anything else never.
inline bool camJogDetailsGate(uint32_t moduleId, DetailsType type) {
  if (type == DETAILS_ERROR) return true;
  const int32_t level = Jogger::sDetailsLevel.load(std::memory_order_relaxed);
  if (type == DETAILS_WARNING) return level >= DETAILS_WARNING;
  if (type < DETAILS_INFO) return false;
  return level >= type &&
         matchModFilter(Jogger::sNormalDetailsMask.load(std::memory_order_relaxed), moduleId);
}

// The gate plus a mode that prints details.
inline bool camJogDetailsOn(uint32_t moduleId, DetailsType type) {
  return camJogDetailsGate(moduleId, type) &&
         (Jogger::sMode.load(std::memory_order_relaxed) & kDetailsModes) != 0;
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// CAM_JOG_DETAILS(moduleId, tag, type, format, ...): the tag is the caller's Android log tag. An
// error line's log copy ends with the reporting function, line and file.
#define CAM_JOG_DETAILS(moduleId, tag, type, ...)                                                 \
  do {                                                                                            \
    const ::std::uint32_t camJogDetailsModule_ = (moduleId);                                      \
    const ::Optik::Utils::Jog::DetailsType camJogDetailsType_ = (type);                           \
    if (::Optik::Utils::Jog::detail::camJogDetailsOn(camJogDetailsModule_, camJogDetailsType_)) { \
      JOG_DETAILS_EMIT_(camJogDetailsModule_, (tag), camJogDetailsType_, __VA_ARGS__);            \
    }                                                                                             \
  } while (0)
#define CAM_JOG_DETAILS_E(moduleId, tag, ...) \
  CAM_JOG_DETAILS((moduleId), (tag), ::Optik::Utils::Jog::DETAILS_ERROR, __VA_ARGS__)
#define CAM_JOG_DETAILS_W(moduleId, tag, ...) \
  CAM_JOG_DETAILS((moduleId), (tag), ::Optik::Utils::Jog::DETAILS_WARNING, __VA_ARGS__)
#define CAM_JOG_DETAILS_I(moduleId, tag, ...) \
  CAM_JOG_DETAILS((moduleId), (tag), ::Optik::Utils::Jog::DETAILS_INFO, __VA_ARGS__)
#define CAM_JOG_DETAILS_D(moduleId, tag, ...) \
  CAM_JOG_DETAILS((moduleId), (tag), ::Optik::Utils::Jog::DETAILS_DEBUG, __VA_ARGS__)
#define CAM_JOG_DETAILS_DX(moduleId, tag, ...) \
  CAM_JOG_DETAILS((moduleId), (tag), ::Optik::Utils::Jog::DETAILS_DEBUG_EXTRA, __VA_ARGS__)
#define CAM_JOG_DETAILS_V(moduleId, tag, ...) \
  CAM_JOG_DETAILS((moduleId), (tag), ::Optik::Utils::Jog::DETAILS_VERBOSE, __VA_ARGS__)
