/*
 * Swaps itself in for the library's active sink: install() remembers that sink in mInner, the
 * event methods count one event and hand it on with the same arguments, and uninstall() undoes the
 * swap. The forwarding methods use mInner without testing it, so events must arrive only while the
 * layer is installed. A flush request passes through uncounted.
 */
#include "CountingJogger.h"

namespace JogSim {

using namespace Optik::Utils::Jog;

// Keeps sJogger from pointing at a destroyed object; after an explicit uninstall() the call
// returns at once.
CountingJogger::~CountingJogger() { uninstall(); }

void CountingJogger::install() {
  // Without this test a second install() would find this layer active and make it its own inner
  // sink, and the next event would recurse without end.
  if (mInner != nullptr) return;
  mInner = Jogger::active();
  // mInner is written before this release store, so a thread that acquires the new pointer also
  // sees the sink to forward to.
  Jogger::sJogger.store(this, std::memory_order_release);
}

void CountingJogger::uninstall() {
  if (mInner == nullptr) return;
  // Only when still in front: someone who replaced the sink since keeps theirs.
  if (Jogger::active() == this) Jogger::sJogger.store(mInner, std::memory_order_release);
  mInner = nullptr;
}

void CountingJogger::onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                uint32_t serial) {
  count();
  mInner->onLogEnter(moduleId, callerName, type, serial);
}

void CountingJogger::onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                               uint32_t serial) {
  count();
  mInner->onLogExit(moduleId, callerName, type, serial);
}

void CountingJogger::onLogSubreqs(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                  uint32_t serial, RequestTypeId subType,
                                  const uint32_t* subSerials, size_t count) {
  // The parameter hides the member function of the same name, hence this->; the call adds one
  // event however many subSerials it carries.
  this->count();
  mInner->onLogSubreqs(moduleId, callerName, type, serial, subType, subSerials, count);
}

void CountingJogger::onLogDetails(uint32_t moduleId, const char* tag, DetailsType type,
                                  const char* text, size_t length) {
  count();
  mInner->onLogDetails(moduleId, tag, type, text, length);
}

void CountingJogger::onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                                   FuncLifeTag lifeTag) {
  count();
  mInner->onLogFuncLife(moduleId, tag, name, lifeTag);
}

void CountingJogger::onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name,
                                      FuncLifeTag lifeTag, int64_t arg1, int64_t arg2,
                                      int64_t arg3) {
  count();
  mInner->onLogFuncLifeExt(moduleId, tag, name, lifeTag, arg1, arg2, arg3);
}

void CountingJogger::onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                  const uint32_t* serials, size_t count) {
  this->count();
  mInner->onLogDiscard(moduleId, callerName, type, serials, count);
}

void CountingJogger::onLogValue(uint32_t moduleId, const char* tag, const char* name,
                                int32_t value) {
  count();
  mInner->onLogValue(moduleId, tag, name, value);
}

void CountingJogger::onFlush(int32_t maxWaitSeconds) { mInner->onFlush(maxWaitSeconds); }

}  // namespace JogSim
