// Padding shared by the details formatter's conversions.
#include "JogDetailsOut.h"

namespace Optik {
namespace Utils {
namespace Jog {

// Lays out one converted value: sums the prefix and piece lengths first, since padding in front
// must be known before anything is written, then writes at most one run of padding around or
// inside the text.
void emitDetailsPieces(DetailsOut& out, const DetailsConversion& conv, const char* prefix,
                       size_t prefixLength, const DetailsPiece* pieces, size_t count,
                       bool zeroPad) {
  uint64_t length = prefixLength;
  for (size_t i = 0; i < count; ++i) length += pieces[i].count;
  const uint64_t width = conv.width > 0 ? static_cast<uint64_t>(conv.width) : 0;
  // Compared first, because the unsigned subtraction would wrap for a value longer than its width.
  const uint64_t pad = width > length ? width - length : 0;
  const bool left = (conv.flags & kFlagMinus) != 0;
  // '-' overrides '0'; zeros go after the prefix, giving -0042 rather than 00-42.
  const bool zeros = !left && zeroPad && (conv.flags & kFlagZero) != 0;
  if (!left && !zeros) out.fill(' ', pad);
  out.write(prefix, prefixLength);
  if (zeros) out.fill('0', pad);
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].text != nullptr) {
      out.write(pieces[i].text, static_cast<size_t>(pieces[i].count));
    } else {
      out.fill(pieces[i].fill, pieces[i].count);
    }
  }
  if (left) out.fill(' ', pad);
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
