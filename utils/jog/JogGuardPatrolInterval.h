// The interval of the running patrol, for time bombs: extendTime keeps a bomb's timeout at least
// one patrol pass ahead of its age.
#pragma once

#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

// The interval the patrol uses (read at its start); 1000 ms before the first start. Any thread.
int32_t patrolIntervalMs();

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
