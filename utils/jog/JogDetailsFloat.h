// The floating conversions of the details formatter: f F e E g G a A of a double, printed from
// its exact binary value and rounded to nearest with ties to even, as the C library prints them
// in the default rounding mode, for every precision (a %.1000f shows the exact expansion).
//
// Threading and signals: no allocation, no lock, about 1.2 KiB of stack; safe in a signal
// handler.
#pragma once

#include "JogDetailsOut.h"
#include "JogDetailsSpec.h"

namespace Optik {
namespace Utils {
namespace Jog {

// spec has its width and precision resolved (no kSpecFromArg left).
void formatDetailsDouble(DetailsOut& out, const DetailsSpec& spec, double value);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
