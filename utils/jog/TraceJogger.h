// The sink that turns events into platform trace markers: requests become asynchronous slices
// (named "<request type> <module>", cookie = serial), functions and scopes become nested sections
// of the calling thread, values become counters. The sink of mode 16 and the first half of every
// dual sink.
//
// Threading: stateless; any operation from any thread at any time. Slices may begin on one thread
// and end on another; sections belong to the calling thread, so exits must come on the thread of
// their enters, in reverse order (the caller contract). Every event asks the platform for the
// enabled tags afresh and records nothing unless the camera tag is set, so enabling tracing takes
// effect at the next event. Names are built in stack buffers; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class TraceJogger : public Jogger {
 public:
  // Longest slice name ("<request type> <module>") and section name, without the NUL.
  static constexpr size_t kSliceNameMax = 127;
  static constexpr size_t kSectionNameMax = 255;
  // The first extra argument of onLogFuncLifeExt is shown only when it lies in this range.
  static constexpr int64_t kArgShownMin = -99999;
  static constexpr int64_t kArgShownMax = 99999;

  constexpr TraceJogger() = default;

  void onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                  uint32_t serial) override;
  void onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                 uint32_t serial) override;
  void onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                     FuncLifeTag lifeTag) override;
  void onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name, FuncLifeTag lifeTag,
                        int64_t arg1, int64_t arg2, int64_t arg3) override;
  void onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                    const uint32_t* serials, size_t count) override;
  void onLogValue(uint32_t moduleId, const char* tag, const char* name, int32_t value) override;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
