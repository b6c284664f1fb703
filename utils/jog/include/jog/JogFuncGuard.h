// A function guard as a scope object: the watchdog watches the enclosing call from construction
// to destruction, warns when it runs past warnMs and, past its abort threshold (abortMs, or the
// process default when 0), stops the process with an exception report that carries dispatchKey
// (or the module's name when none is given).
//
// The texts are held by pointer until the guard ends (string literals, __func__). The handle
// lives in the object, which the watchdog's too-long line prints as frameData.
//
// Threading: guards nest like scopes and end on the thread that created them, in reverse order;
// RAII gives both. Only three nested guards per thread are watched; deeper ones are counted.
#pragma once

#include <cstdint>

#include "jog/CamJogUtil.h"
#include "jog/JogGuard.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogFuncGuard {
 public:
  JogFuncGuard(uint32_t moduleId, const char* tag, const char* funcName, const char* description,
               int warnMs, int abortMs = 0, const char* dispatchKey = nullptr) noexcept {
    JogGuard::registerFuncGuard(moduleId, tag, funcName, description, warnMs, abortMs, dispatchKey,
                                &mHandle);
  }
  ~JogFuncGuard() { JogGuard::unregisterFuncGuard(mHandle); }

  JogFuncGuard(const JogFuncGuard&) = delete;
  JogFuncGuard& operator=(const JogFuncGuard&) = delete;

  // The nesting depth in the low byte, the thread ID above it.
  int handle() const { return mHandle; }

 private:
  int mHandle = 0;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// Guards the enclosing function: its name is the report title, its full signature the text of
// the watchdog's lines.
#define CAM_JOG_FUNC_GUARD(moduleId, tag, warnMs)                     \
  ::Optik::Utils::Jog::JogFuncGuard CAM_JOG_UNIQUE(camJogFuncGuard_)( \
      (moduleId), (tag), __func__, __PRETTY_FUNCTION__, (warnMs))
#define CAM_JOG_FUNC_GUARD_EXT(moduleId, tag, warnMs, abortMs, dispatchKey) \
  ::Optik::Utils::Jog::JogFuncGuard CAM_JOG_UNIQUE(camJogFuncGuard_)(       \
      (moduleId), (tag), __func__, __PRETTY_FUNCTION__, (warnMs), (abortMs), (dispatchKey))
