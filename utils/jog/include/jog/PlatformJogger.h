// The sink that prints every event at once as one Android log line: the sink of the start-up
// state and of mode 1, and the second half of the mode-17 dual sink.
//
// Threading: any operation from any thread; the only shared state is the line counter, taken
// with a relaxed fetch-and-increment. Buffers live on the caller's stack; no lock, no allocation.
#pragma once

#include <atomic>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class PlatformJogger : public Jogger {
 public:
  constexpr PlatformJogger() : mSeq(0) {}

  void onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                  uint32_t serial) override;
  void onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                 uint32_t serial) override;
  void onLogSubreqs(uint32_t moduleId, const char* callerName, RequestTypeId type, uint32_t serial,
                    RequestTypeId subType, const uint32_t* subSerials, size_t count) override;
  void onLogDetails(uint32_t moduleId, const char* tag, DetailsType type, const char* text,
                    size_t length) override;
  void onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                     FuncLifeTag lifeTag) override;
  void onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name, FuncLifeTag lifeTag,
                        int64_t arg1, int64_t arg2, int64_t arg3) override;
  void onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                    const uint32_t* serials, size_t count) override;

 private:
  uint32_t nextSeq() { return mSeq.fetch_add(1, std::memory_order_relaxed); }

  std::atomic<uint32_t> mSeq;
};

// The built-in platform log sink, active from load.
extern PlatformJogger sPlatformJogger;

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
