// The watchdog's public face. Components put work under watch here: a function guard watches one
// call on one thread, a request guard one request from its entry into a module until it leaves,
// and a finalizer is run once just before the watchdog stops a hung process. Every operation
// forwards to the one monitor object behind it (JogGuardMonitor::sSingleton).
//
// Threading: every operation may be called from any thread. unregisterFuncGuard must be called on
// the thread that registered the guard, in reverse order of registration (guards nest like
// scopes). A function guard costs only the thread's own uncontended lock, one clock read and one
// atomic addition. Texts are held by pointer until the guard ends (string literals in practice).
#pragma once

#include <memory>
#include <string>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogGuard {
 public:
  // Who calls a finalizer: always {JOG_MODULE_ID, "JogGuard"}.
  struct FinalizerCaller {
    unsigned int moduleId;
    const char* tag;
  };

  // Run once, on the watchdog's finalize thread, while a forced stop is prepared. Held weakly:
  // a finalizer whose last owner has gone is skipped and dropped.
  class IFinalizer {
   public:
    virtual void onFinalize(const FinalizerCaller& caller) = 0;
    virtual ~IFinalizer() = default;
  };

  // Starts the patrol thread; onUninit stops and joins it. Called in pairs by the initializer.
  static void onInit();
  static void onUninit();

  // Watches one call on the calling thread and stores its handle (depth | tid << 8) in *handle.
  // warnMs or abortMs of 0 or less take the patrol's defaults; callerTag is not used.
  static void registerFuncGuard(unsigned int moduleId, const char* callerTag, const char* funcName,
                                const char* description, int warnMs, int abortMs,
                                const char* dispatchKey, int* handle);
  static void registerFuncGuard(unsigned int moduleId, const char* callerTag, const char* funcName,
                                const char* description, int warnMs, int* handle);
  // Ends the innermost guard of the calling thread; the handle is not examined. A call without
  // a guard to end does nothing.
  static void unregisterFuncGuard(int handle);

  // Request guards for AppRequest and IspRequest, accepted once the patrol has enabled them.
  static void registerReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                               int timeoutMs);
  static void modifyReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                             int timeoutMs);
  static void unregisterReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial);

  static void registerFinalizer(std::shared_ptr<IFinalizer> finalizer);
};

// Names the camera component in which thread tid was found in a process back trace: the class of
// the first "...Node::method(" frame of the thread's part, else the first camera or 3A shared
// library file name there. False when neither is found or name is null.
bool getTopCamModuleName(int tid, const std::string& backtrace, std::string* name);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
