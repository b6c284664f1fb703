// The runtime-diagnostics facade: components report the requests they hold here, and the tracker
// behind it (JogRTDiagImpl::sSingleton) can name the module that holds an overdue request.
//
// Threading: every operation may be called from any thread at any time. sDiag is the on/off
// switch other libraries read directly; only whether it is null matters, so readers load it
// relaxed, and onInit/onUninit change it with seq_cst exchanges (a full barrier). Nothing is
// published through it, so relaxed is enough on arm64 too. The event operations do not look at
// sDiag themselves: callers test it before they report.
#pragma once

#include <atomic>
#include <cstddef>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogRuntimeDiag {
 public:
  // Empties every tracker table, then switches diagnostics on. Called from start-up code
  // before components report events.
  static void onInit();
  // Switches diagnostics off; the tables keep their content.
  static void onUninit();

  static void onLogEnter(unsigned int moduleId, RequestTypeId type, unsigned int serial);
  static void onLogExit(unsigned int moduleId, RequestTypeId type, unsigned int serial);
  // The request (type, serial) held by moduleId generated sub-requests of subType.
  static void onLogSubreqs(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                           RequestTypeId subType, const unsigned int* subSerials, size_t count);
  // A discard is an exit of every listed request by the module.
  static void onLogDiscard(unsigned int moduleId, RequestTypeId type, const unsigned int* serials,
                           size_t count);
  // Dumps the active requests to the log under the tag name ("JogDiag" when null), only while
  // diagnostics are on.
  static void dumpToLog(const char* name);

  // Non-null while diagnostics are on; points at a marker object that carries no data.
  static std::atomic<JogRuntimeDiag*> sDiag;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
