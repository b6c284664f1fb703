// A sink made of two sinks: a trace runs together with another sink (the dual sinks of modes 17,
// 18 and 24 put a TraceJogger in front of a PlatformJogger, FileJogger or PassiveJogger).
//
// The order of the halves puts the second half's output inside the first half's trace marker:
// at an enter the first half (the trace) opens its slice or section before the second records
// the event; at an exit the second records first and the trace closes last. A discard closes the
// trace slice of every discarded serial, because the trace has no discard form, and then lets the
// second half record the whole list in its own form. Function-life events reach the second half
// only for modules of its own mask, fixed at construction (0 passes nothing), so a trace can show
// every function while the log or file receives only chosen modules. Request events, details and
// values are not filtered here: the callers' filters have already been applied to them.
//
// Threading: no state and no lock of its own; each half protects its own state, so events on
// different threads may reach the halves interleaved. The halves are held by value and called
// directly (never through the global sink pointer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

template <typename A, typename B>
class DualJogger : public Jogger {
 public:
  explicit DualJogger(uint32_t secondFuncMask) : mSecondFuncMask(secondFuncMask) {}
  // Destroys the second half first (a file sink stops and releases itself there), then the first.
  ~DualJogger() override = default;

  DualJogger(const DualJogger&) = delete;
  DualJogger& operator=(const DualJogger&) = delete;

  void onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                  uint32_t serial) override {
    mFirst.A::onLogEnter(moduleId, callerName, type, serial);
    mSecond.B::onLogEnter(moduleId, callerName, type, serial);
  }

  void onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                 uint32_t serial) override {
    mSecond.B::onLogExit(moduleId, callerName, type, serial);
    mFirst.A::onLogExit(moduleId, callerName, type, serial);
  }

  void onLogSubreqs(uint32_t moduleId, const char* callerName, RequestTypeId type, uint32_t serial,
                    RequestTypeId subType, const uint32_t* subSerials, size_t count) override {
    mSecond.B::onLogSubreqs(moduleId, callerName, type, serial, subType, subSerials, count);
  }

  void onLogDetails(uint32_t moduleId, const char* tag, DetailsType type, const char* text,
                    size_t length) override {
    mSecond.B::onLogDetails(moduleId, tag, type, text, length);
  }

  void onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                     FuncLifeTag lifeTag) override {
    const bool second = secondPasses(moduleId);
    if (isFuncLifeExit(lifeTag)) {
      if (second) mSecond.B::onLogFuncLife(moduleId, tag, name, lifeTag);
      mFirst.A::onLogFuncLife(moduleId, tag, name, lifeTag);
    } else {
      mFirst.A::onLogFuncLife(moduleId, tag, name, lifeTag);
      if (second) mSecond.B::onLogFuncLife(moduleId, tag, name, lifeTag);
    }
  }

  void onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name, FuncLifeTag lifeTag,
                        int64_t arg1, int64_t arg2, int64_t arg3) override {
    const bool second = secondPasses(moduleId);
    if (isFuncLifeExit(lifeTag)) {
      if (second) mSecond.B::onLogFuncLifeExt(moduleId, tag, name, lifeTag, arg1, arg2, arg3);
      mFirst.A::onLogFuncLifeExt(moduleId, tag, name, lifeTag, arg1, arg2, arg3);
    } else {
      mFirst.A::onLogFuncLifeExt(moduleId, tag, name, lifeTag, arg1, arg2, arg3);
      if (second) mSecond.B::onLogFuncLifeExt(moduleId, tag, name, lifeTag, arg1, arg2, arg3);
    }
  }

  void onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                    const uint32_t* serials, size_t count) override {
    for (size_t i = 0; i < count; ++i) mFirst.A::onLogExit(moduleId, callerName, type, serials[i]);
    mSecond.B::onLogDiscard(moduleId, callerName, type, serials, count);
  }

  void onLogValue(uint32_t moduleId, const char* tag, const char* name, int32_t value) override {
    mFirst.A::onLogValue(moduleId, tag, name, value);
  }

  void onFlush(int32_t maxWaitSeconds) override { mSecond.B::onFlush(maxWaitSeconds); }
  void onInit() override { mSecond.B::onInit(); }
  void onUninit() override { mSecond.B::onUninit(); }

  A& first() { return mFirst; }
  B& second() { return mSecond; }
  uint32_t secondFuncMask() const { return mSecondFuncMask; }

 private:
  bool secondPasses(uint32_t moduleId) const { return matchModFilter(mSecondFuncMask, moduleId); }

  A mFirst;
  B mSecond;
  const uint32_t mSecondFuncMask;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
