// Time bombs as components arm them: a shared object created when some work that spans calls or
// requests starts, released when it ends. While registered, the watchdog reports it past warnMs
// and, past timeoutMs, stops the process with an exception report carrying dispatchKey. Its
// release writes a final line when the work took warnMs or more.
//
// The watchdog holds bombs weakly: keep the returned pointer for as long as the work runs and
// drop it (reset or end of scope) when the work is done; a discarded result would end the bomb at
// once, hence [[nodiscard]]. A bomb with timeoutMs 0 or less is never registered; at most 128
// are registered at a time. extendTime() moves both limits, capped at limitMs (150000 ms when
// limitMs is 0). The dispatch key is copied (at most 64 characters).
//
// Threading: bombs are created, extended and released on any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "jog/JogTimeBomb.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {

// A bomb named by a number ("TimeBomb <serial>"), registered with the watchdog.
[[nodiscard]] inline std::shared_ptr<JogTimeBomb> camJogTimeBomb(uint32_t moduleId, uint32_t serial,
                                                                 const char* dispatchKey,
                                                                 int warnMs, int timeoutMs,
                                                                 int limitMs = 0) {
  std::shared_ptr<JogTimeBomb> bomb = std::make_shared<JogTimeBombSerial>(
      moduleId, dispatchKey, serial, warnMs, timeoutMs, limitMs);
  JogTimeBomb::registerToGuard(bomb);
  return bomb;
}

// A bomb named by a text ("TimeBomb [<tag>]"), registered with the watchdog.
[[nodiscard]] inline std::shared_ptr<JogTimeBomb> camJogTimeBombVerbose(uint32_t moduleId,
                                                                        const char* tag,
                                                                        const char* dispatchKey,
                                                                        int warnMs, int timeoutMs,
                                                                        int limitMs = 0) {
  std::shared_ptr<JogTimeBomb> bomb =
      std::make_shared<JogTimeBombVerbose>(moduleId, dispatchKey, tag, warnMs, timeoutMs, limitMs);
  JogTimeBomb::registerToGuard(bomb);
  return bomb;
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

#define CAM_JOG_TIMEBOMB(moduleId, serial, dispatchKey, warnMs, timeoutMs)                   \
  ::Optik::Utils::Jog::detail::camJogTimeBomb((moduleId), (serial), (dispatchKey), (warnMs), \
                                              (timeoutMs))
#define CAM_JOG_TIMEBOMB_VERBOSE(moduleId, tag, dispatchKey, warnMs, timeoutMs)                  \
  ::Optik::Utils::Jog::detail::camJogTimeBombVerbose((moduleId), (tag), (dispatchKey), (warnMs), \
                                                     (timeoutMs))
