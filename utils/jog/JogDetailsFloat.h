// The floating conversions of the details formatter: f F e E g G a A of a double, printed from
// its exact binary value and rounded to nearest with ties to even, as the C library prints them
// in the default rounding mode, for every precision (a %.1000f shows the exact expansion).
//
// Threading and signals: no allocation, no lock, about 1.2 KiB of stack; safe in a signal
// handler.
#pragma once

#include "JogDetailsOut.h"
#include "JogDetailsConversion.h"

namespace Optik {
namespace Utils {
namespace Jog {

// conv has its width and precision resolved (no kWidthFromArg left).
void formatDetailsDouble(DetailsOut& out, const DetailsConversion& conv, double value);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
