#include "jog/JogRuntimeDiag.h"

#include <time.h>

#include <new>

#include "diag/JogRTDiagImpl.h"

namespace Optik {
namespace Utils {
namespace Jog {

std::atomic<JogRuntimeDiag*> JogRuntimeDiag::sDiag{nullptr};

void JogRuntimeDiag::onInit() {
  JogRTDiagImpl::sSingleton.reset();
  // The debug dump converts the wall clock to local time; loading the zone data here keeps that
  // conversion from allocating later, at a dump.
  tzset();
  if (sDiag.load(std::memory_order_relaxed) != nullptr) return;
  JogRuntimeDiag* marker = new (std::nothrow) JogRuntimeDiag;
  if (marker == nullptr) return;  // diagnostics stay off rather than throw
  JogRuntimeDiag* expected = nullptr;
  // Readers only test for null and never dereference the marker. The seq_cst exchange is the
  // full barrier every configuration writer issues after its store.
  if (!sDiag.compare_exchange_strong(expected, marker, std::memory_order_seq_cst)) delete marker;
}

void JogRuntimeDiag::onUninit() {
  // Readers never dereference the marker, so freeing it right away is safe.
  delete sDiag.exchange(nullptr, std::memory_order_seq_cst);
}

void JogRuntimeDiag::onLogEnter(unsigned int moduleId, RequestTypeId type, unsigned int serial) {
  JogRTDiagImpl::sSingleton.onLogEnter(moduleId, type, serial);
}

void JogRuntimeDiag::onLogExit(unsigned int moduleId, RequestTypeId type, unsigned int serial) {
  JogRTDiagImpl::sSingleton.onLogExit(moduleId, type, serial);
}

void JogRuntimeDiag::onLogSubreqs(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                                  RequestTypeId subType, const unsigned int* subSerials,
                                  size_t count) {
  JogRTDiagImpl::sSingleton.onLogSubreqs(moduleId, type, serial, subType, subSerials, count);
}

void JogRuntimeDiag::onLogDiscard(unsigned int moduleId, RequestTypeId type,
                                  const unsigned int* serials, size_t count) {
  if (serials == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    JogRTDiagImpl::sSingleton.onLogExit(moduleId, type, serials[i]);
  }
}

void JogRuntimeDiag::dumpToLog(const char* name) {
  if (sDiag.load(std::memory_order_relaxed) == nullptr) return;
  JogRTDiagImpl::sSingleton.dumpToLog(name);
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
