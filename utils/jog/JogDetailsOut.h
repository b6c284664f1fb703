// The output of the details formatter: a bounded buffer that keeps the first cap characters and
// counts all of them, as snprintf does, and the padding rules that every conversion shares.
//
// Threading and signals: an object of one formatting call; safe in a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JogDetailsConversion.h"

namespace Optik {
namespace Utils {
namespace Jog {

class DetailsOut {
 public:
  DetailsOut(char* out, size_t cap) : mOut(out), mCap(cap) {}

  void put(char c) {
    if (mTotal < mCap) mOut[mTotal] = c;
    ++mTotal;
  }
  void write(const char* text, size_t n) {
    char* const to = mOut + stored();
    const size_t kept = room(n);
    for (size_t i = 0; i < kept; ++i) to[i] = text[i];
    mTotal += n;
  }
  // n copies of c; a width of two billion costs no more than the characters that fit.
  void fill(char c, uint64_t n) {
    char* const to = mOut + stored();
    const size_t kept = room(n);
    for (size_t i = 0; i < kept; ++i) to[i] = c;
    mTotal += n;
  }
  uint64_t total() const { return mTotal; }
  size_t stored() const { return mTotal < mCap ? static_cast<size_t>(mTotal) : mCap; }

 private:
  // How many of n more characters still fit.
  size_t room(uint64_t n) const {
    const size_t left = mCap - stored();
    return n < left ? static_cast<size_t>(n) : left;
  }

  char* mOut;
  size_t mCap;  // characters kept, the NUL not counted
  uint64_t mTotal = 0;
};

// A part of a converted value: `count` characters of text, or `count` fill characters when text
// is null.
struct DetailsPiece {
  const char* text;
  uint64_t count;
  char fill = '0';
};

// Writes sign and prefix ("0x"), then the pieces, padded to the width: with spaces in front, or
// behind for '-', or with zeros after the prefix when zeroPad allows the '0' flag.
void emitDetailsPieces(DetailsOut& out, const DetailsConversion& conv, const char* prefix,
                       size_t prefixLength, const DetailsPiece* pieces, size_t count, bool zeroPad);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
