// Request guards: the watchdog watches a request from the moment a module accepts it until it
// leaves, warns past timeoutMs (or the process default when 0) and, past the abort threshold,
// names the module most likely at fault and stops the process. Only AppRequest and IspRequest are
// watched, at most 64 at a time (more are silently not watched); guards registered before the
// watchdog's patrol has started are ignored.
//
// A request usually leaves on another thread than the one that accepted it, so the plain calls
// are the common form; JogReqGuard is the scope form for a request handled within one scope.
//
// Threading: callable from any thread; the caller must hold no lock of the library.
#pragma once

#include <cstdint>

#include "jog/CamJogUtil.h"
#include "jog/JogGuard.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogReqGuard {
 public:
  JogReqGuard(uint32_t moduleId, RequestTypeId type, uint32_t serial, int timeoutMs) noexcept
      : mModuleId(moduleId), mType(type), mSerial(serial) {
    JogGuard::registerReqGuard(moduleId, type, serial, timeoutMs);
  }
  ~JogReqGuard() { JogGuard::unregisterReqGuard(mModuleId, mType, mSerial); }

  JogReqGuard(const JogReqGuard&) = delete;
  JogReqGuard& operator=(const JogReqGuard&) = delete;

  // Replaces the request's threshold; its age still counts from registration.
  void modify(int timeoutMs) { JogGuard::modifyReqGuard(mModuleId, mType, mSerial, timeoutMs); }

 private:
  uint32_t mModuleId;
  RequestTypeId mType;
  uint32_t mSerial;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

#define CAM_JOG_REQ_GUARD(moduleId, type, serial, timeoutMs) \
  ::Optik::Utils::Jog::JogGuard::registerReqGuard((moduleId), (type), (serial), (timeoutMs))
#define CAM_JOG_REQ_GUARD_MODIFY(moduleId, type, serial, timeoutMs) \
  ::Optik::Utils::Jog::JogGuard::modifyReqGuard((moduleId), (type), (serial), (timeoutMs))
#define CAM_JOG_REQ_UNGUARD(moduleId, type, serial) \
  ::Optik::Utils::Jog::JogGuard::unregisterReqGuard((moduleId), (type), (serial))
#define CAM_JOG_REQ_GUARD_SCOPE(moduleId, type, serial, timeoutMs)                               \
  ::Optik::Utils::Jog::JogReqGuard CAM_JOG_UNIQUE(camJogReqGuard_)((moduleId), (type), (serial), \
                                                                   (timeoutMs))
