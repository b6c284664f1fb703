// Request events as components report them: a module entered or left a request, generated
// sub-requests from it, or dropped requests without a normal exit.
//
// Each report reads the request filter and the active sink at the moment of the call and never
// keeps the sink; a module that fails the filter costs one relaxed load and one test. Each report
// also feeds the active-request tracker while it is on (JogRuntimeDiag::sDiag non-null), whatever
// the filter says, so that a hang can be attributed to a module even when nothing is logged.
//
// Threading: callable from any thread; the caller must hold no lock of the library. An exit
// repeats the module, type and serial of its enter (the trace sink pairs them by name and serial).
// Announce sub-requests before the next module enters them: the tracker records an enter of a
// sub-request only after a live parent announced it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "jog/JogRuntimeDiag.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {

// True when request events of the module reach the sink.
inline bool camJogReqOn(uint32_t moduleId) {
  return matchModFilter(Jogger::sModFilterMask.load(std::memory_order_relaxed), moduleId);
}

// True while the active-request tracker is on.
inline bool camJogDiagOn() {
  return JogRuntimeDiag::sDiag.load(std::memory_order_relaxed) != nullptr;
}

inline void camJogEnter(uint32_t moduleId, const char* caller, RequestTypeId type,
                        uint32_t serial) {
  if (camJogReqOn(moduleId)) Jogger::active()->onLogEnter(moduleId, caller, type, serial);
  if (camJogDiagOn()) JogRuntimeDiag::onLogEnter(moduleId, type, serial);
}

inline void camJogExit(uint32_t moduleId, const char* caller, RequestTypeId type, uint32_t serial) {
  if (camJogReqOn(moduleId)) Jogger::active()->onLogExit(moduleId, caller, type, serial);
  if (camJogDiagOn()) JogRuntimeDiag::onLogExit(moduleId, type, serial);
}

// The request (type, serial) generated `count` sub-requests of subType in the module.
inline void camJogSubreqs(uint32_t moduleId, const char* caller, RequestTypeId type,
                          uint32_t serial, RequestTypeId subType, const uint32_t* subSerials,
                          size_t count) {
  if (camJogReqOn(moduleId)) {
    Jogger::active()->onLogSubreqs(moduleId, caller, type, serial, subType, subSerials, count);
  }
  if (camJogDiagOn()) {
    JogRuntimeDiag::onLogSubreqs(moduleId, type, serial, subType, subSerials, count);
  }
}

// The listed requests were dropped by the module: for the tracker an exit of each of them.
inline void camJogDiscard(uint32_t moduleId, const char* caller, RequestTypeId type,
                          const uint32_t* serials, size_t count) {
  if (camJogReqOn(moduleId)) {
    Jogger::active()->onLogDiscard(moduleId, caller, type, serials, count);
  }
  if (camJogDiagOn()) JogRuntimeDiag::onLogDiscard(moduleId, type, serials, count);
}

// Asks the active sink to write out what it holds, waiting up to maxWaitSeconds one-second
// slices (0: return at once). The passive sink writes its history only on such a request.
inline void camJogFlush(int32_t maxWaitSeconds) { Jogger::active()->onFlush(maxWaitSeconds); }

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// The caller name printed after each event is the reporting function.
#define CAM_JOG_ENTER(moduleId, type, serial) \
  ::Optik::Utils::Jog::detail::camJogEnter((moduleId), __func__, (type), (serial))
#define CAM_JOG_EXIT(moduleId, type, serial) \
  ::Optik::Utils::Jog::detail::camJogExit((moduleId), __func__, (type), (serial))
#define CAM_JOG_SUBREQS(moduleId, type, serial, subType, subSerials, count)                     \
  ::Optik::Utils::Jog::detail::camJogSubreqs((moduleId), __func__, (type), (serial), (subType), \
                                             (subSerials), (count))
// One sub-request.
#define CAM_JOG_SUBREQ(moduleId, type, serial, subType, subSerial)                                \
  do {                                                                                            \
    const ::std::uint32_t camJogSubSerial_ = (subSerial);                                         \
    ::Optik::Utils::Jog::detail::camJogSubreqs((moduleId), __func__, (type), (serial), (subType), \
                                               &camJogSubSerial_, 1);                             \
  } while (0)
#define CAM_JOG_DISCARD(moduleId, type, serials, count) \
  ::Optik::Utils::Jog::detail::camJogDiscard((moduleId), __func__, (type), (serials), (count))
// One discarded request.
#define CAM_JOG_DISCARD1(moduleId, type, serial)                             \
  do {                                                                       \
    const ::std::uint32_t camJogDiscardSerial_ = (serial);                   \
    ::Optik::Utils::Jog::detail::camJogDiscard((moduleId), __func__, (type), \
                                               &camJogDiscardSerial_, 1);    \
  } while (0)
#define CAM_JOG_FLUSH(maxWaitSeconds) ::Optik::Utils::Jog::detail::camJogFlush((maxWaitSeconds))
