// A line of text built in a fixed buffer by plain memory work, for code that runs in a signal
// handler (the crash handler's back trace): no allocation, no lock, no printf. What does not fit
// is cut.
//
// Threading: one object per line, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Optik {
namespace Utils {

class SignalSafeLine {
 public:
  static constexpr size_t kCapacity = 1024;  // one line, as every line of the library

  void text(const char* s) { bytes(s, strnlen(s, kCapacity)); }
  void bytes(const char* s, size_t n) {
    if (n > kCapacity - mLength) n = kCapacity - mLength;
    memcpy(mText + mLength, s, n);
    mLength += n;
  }
  // value in base (10 or 16), padded on the left to width with pad.
  void number(uint64_t value, unsigned base, int width, char pad) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    for (int i = n; i < width; ++i) bytes(&pad, 1);
    while (n > 0) bytes(&digits[--n], 1);
  }
  const char* data() const { return mText; }
  size_t size() const { return mLength; }

 private:
  char mText[kCapacity];
  size_t mLength = 0;
};

}  // namespace Utils
}  // namespace Optik
