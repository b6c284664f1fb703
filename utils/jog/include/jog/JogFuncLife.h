// The function-life scope object components compile into their own code. Of it only the static
// filter mask lives in the library.
#pragma once

#include <atomic>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

class JogFuncLife {
 public:
  // Function-life filter mask (printed as "func" at start-up); 0 until configured.
  static std::atomic<uint32_t> sModFilterMask;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
