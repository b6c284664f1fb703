// A sink put in front of the one the library installed: every event the library hands its sink
// is counted, then passed on unchanged. jogsim's event total is what this layer saw, so it is
// what was reported (filtered events never reach a sink and are not counted), whoever reported
// it (the pipeline's modules, the watchdog, the start and end lines).
//
// Threading: every on* operation may be called from any thread; the counter is a relaxed atomic
// that outlives the pipeline process (it lives in the shared RunStatus).
#pragma once

#include <atomic>
#include <cstdint>

#include "jog/Jogger.h"

namespace JogSim {

class CountingJogger : public Optik::Utils::Jog::Jogger {
 public:
  explicit CountingJogger(std::atomic<uint64_t>& events) : mEvents(events) {}
  CountingJogger(const CountingJogger&) = delete;
  CountingJogger& operator=(const CountingJogger&) = delete;
  ~CountingJogger() override;

  // Puts this layer in front of the active sink. Call it after the JogInitializer is up.
  void install();
  // Puts the sink it stands in front of back. Call it before the JogInitializer goes: the
  // library stops the sink it built itself, and this layer must not be the one it stops.
  void uninstall();

  void onLogEnter(uint32_t moduleId, const char* callerName, Optik::Utils::Jog::RequestTypeId type,
                  uint32_t serial) override;
  void onLogExit(uint32_t moduleId, const char* callerName, Optik::Utils::Jog::RequestTypeId type,
                 uint32_t serial) override;
  void onLogSubreqs(uint32_t moduleId, const char* callerName,
                    Optik::Utils::Jog::RequestTypeId type, uint32_t serial,
                    Optik::Utils::Jog::RequestTypeId subType, const uint32_t* subSerials,
                    size_t count) override;
  void onLogDetails(uint32_t moduleId, const char* tag, Optik::Utils::Jog::DetailsType type,
                    const char* text, size_t length) override;
  void onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                     Optik::Utils::Jog::FuncLifeTag lifeTag) override;
  void onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name,
                        Optik::Utils::Jog::FuncLifeTag lifeTag, int64_t arg1, int64_t arg2,
                        int64_t arg3) override;
  void onLogDiscard(uint32_t moduleId, const char* callerName,
                    Optik::Utils::Jog::RequestTypeId type, const uint32_t* serials,
                    size_t count) override;
  void onLogValue(uint32_t moduleId, const char* tag, const char* name, int32_t value) override;
  void onFlush(int32_t maxWaitSeconds) override;
  // The inner sink is started and stopped by the library, never through this layer.
  void onInit() override {}
  void onUninit() override {}

 private:
  void count() { mEvents.fetch_add(1, std::memory_order_relaxed); }

  std::atomic<uint64_t>& mEvents;
  Optik::Utils::Jog::Jogger* mInner = nullptr;
};

}  // namespace JogSim
