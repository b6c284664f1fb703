// Named integer values as components report them (the trace sink shows them as counters).
//
// Values are gated by the function-life mask: they serve the same readers as function-life
// events (a trace of chosen modules), and that mask is open for every module by default whenever
// the mode has a trace. A filtered-out value costs one relaxed load and one test.
//
// Threading: callable from any thread; the caller must hold no lock of the library.
#pragma once

#include <atomic>
#include <cstdint>

#include "jog/JogFuncLife.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {

inline bool camJogValueOn(uint32_t moduleId) {
  return matchModFilter(JogFuncLife::sModFilterMask.load(std::memory_order_relaxed), moduleId);
}

// The name is the counter's name in the trace; tag is the caller's Android log tag.
inline void camJogValue(uint32_t moduleId, const char* tag, const char* name, int32_t value) {
  if (camJogValueOn(moduleId)) Jogger::active()->onLogValue(moduleId, tag, name, value);
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

#define CAM_JOG_VALUE(moduleId, tag, name, value)                     \
  ::Optik::Utils::Jog::detail::camJogValue((moduleId), (tag), (name), \
                                           static_cast<::std::int32_t>(value))
