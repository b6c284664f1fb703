// The details formatter: walks the format once, takes each conversion's argument from the blob
// and prints it with the C library's rules (the integer, character, string and pointer forms
// here, the floating ones in JogDetailsFloat.cpp).
#include "JogDetailsFormat.h"

#include <climits>

#include "JogDetailsFloat.h"
#include "JogDetailsOut.h"
#include "JogDetailsConversion.h"
#include "jog/JogDetailsBlob.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr size_t kNullStringShown = 6;  // "(null)" needs a precision of at least its length

size_t boundedLength(const char* text, size_t limit) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

// Reads entries in order. A read that finds another tag or too few bytes stops the reader for
// good: after a damaged entry, nothing that follows can be trusted to line up.
class ArgReader {
 public:
  ArgReader(const uint8_t* args, size_t bytes) : mAt(args), mLeft(args != nullptr ? bytes : 0) {}

  // Any integer entry, sign- or zero-extended by its tag.
  bool integer(uint64_t* bits) {
    const uint8_t tag = peek();
    if (tag == kArgInt32 || tag == kArgUint32) {
      uint32_t v = 0;
      if (!take(&v, sizeof(v))) return false;
      *bits = tag == kArgInt32
                  ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)))
                  : v;
      return true;
    }
    if (tag == kArgInt64 || tag == kArgUint64) return take(bits, sizeof(*bits));
    return fail();
  }
  bool real(double* value) { return peek() == kArgDouble ? take(value, sizeof(*value)) : fail(); }
  bool pointer(uint64_t* value) {
    return peek() == kArgPointer ? take(value, sizeof(*value)) : fail();
  }
  // A string entry; *text is null for kArgNullString.
  bool string(const char** text, size_t* copied, uint64_t* full) {
    const uint8_t tag = peek();
    if (tag == kArgNullString) {
      *text = nullptr;
      return take(nullptr, 0);
    }
    uint16_t n = 0;
    uint32_t total = 0;
    if (tag != kArgString || mLeft < kArgTagBytes + kArgStringHeaderBytes) return fail();
    __builtin_memcpy(&n, mAt + kArgTagBytes, sizeof(n));
    __builtin_memcpy(&total, mAt + kArgTagBytes + sizeof(n), sizeof(total));
    if (!take(nullptr, kArgStringHeaderBytes) || n > mLeft) return fail();
    *text = reinterpret_cast<const char*>(mAt);
    *copied = n;
    *full = total > n ? total : n;
    mAt += n;
    mLeft -= n;
    return true;
  }

 private:
  uint8_t peek() const { return mLeft > 0 ? mAt[0] : 0; }
  bool fail() {
    mLeft = 0;
    return false;
  }
  // Skips the tag and copies the n payload bytes that follow it into `to` (if not null).
  bool take(void* to, size_t n) {
    if (mLeft < kArgTagBytes + n) return fail();
    if (to != nullptr) __builtin_memcpy(to, mAt + kArgTagBytes, n);
    mAt += kArgTagBytes + n;
    mLeft -= kArgTagBytes + n;
    return true;
  }

  const uint8_t* mAt;
  size_t mLeft;
};

bool isSignedConversion(char c) { return c == 'd' || c == 'i'; }

uint64_t applyLength(uint64_t bits, DetailsLength length, bool isSigned) {
  switch (length) {
    case kLengthChar:
      return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(bits)))
                      : static_cast<uint8_t>(bits);
    case kLengthShort:
      return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(bits)))
                      : static_cast<uint16_t>(bits);
    case kLengthNone:
      return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(bits)))
                      : static_cast<uint32_t>(bits);
    default:
      return bits;
  }
}

// Writes the digits of v backwards from end; returns how many. The divisions are by constants,
// which the compiler turns into multiplications and shifts.
size_t writeDigits(char* end, uint64_t v, unsigned base, const char* symbols) {
  char* p = end;
  if (base == 10) {
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
  } else {
    const unsigned shift = base == 16 ? 4 : 3;
    do {
      *--p = symbols[v & (base - 1)];
      v >>= shift;
    } while (v != 0);
  }
  return static_cast<size_t>(end - p);
}

// d i u x X o, and p (as "%#lx" that keeps the sign flags).
void formatInteger(DetailsOut& out, const DetailsConversion& conv, uint64_t bits, bool isSigned) {
  const char c = conv.conversion;
  const bool negative = isSigned && static_cast<int64_t>(bits) < 0;
  const uint64_t magnitude = negative ? 0 - bits : bits;
  const bool hexadecimal = c == 'x' || c == 'X' || c == 'p';
  const unsigned base = hexadecimal ? 16 : (c == 'o' ? 8 : 10);
  const char* const symbols = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const bool hasValue = magnitude != 0;
  char digits[24];
  const size_t n = magnitude == 0 && conv.precision == 0
                       ? 0
                       : writeDigits(digits + sizeof(digits), magnitude, base, symbols);
  const char* first = digits + sizeof(digits) - n;
  uint64_t zeros = conv.precision > 0 && static_cast<size_t>(conv.precision) > n
                       ? static_cast<uint64_t>(conv.precision) - n
                       : 0;
  const bool hash = (conv.flags & kFlagHash) != 0 || c == 'p';
  if (c == 'o' && hash && zeros == 0 && (n == 0 || first[0] != '0')) zeros = 1;
  char prefix[3];
  size_t prefixLength = 0;
  if (negative) {
    prefix[prefixLength++] = '-';
  } else if ((isSigned || c == 'p') && (conv.flags & kFlagPlus) != 0) {
    prefix[prefixLength++] = '+';
  } else if ((isSigned || c == 'p') && (conv.flags & kFlagSpace) != 0) {
    prefix[prefixLength++] = ' ';
  }
  if (hexadecimal && hash && hasValue) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = c == 'X' ? 'X' : 'x';
  }
  const DetailsPiece pieces[2] = {{nullptr, zeros}, {first, n}};
  emitDetailsPieces(out, conv, prefix, prefixLength, pieces, 2, conv.precision < 0);
}

void formatText(DetailsOut& out, const DetailsConversion& conv, const char* text, uint64_t length,
                uint64_t missing) {
  const DetailsPiece pieces[2] = {{text, length}, {nullptr, missing, '?'}};
  emitDetailsPieces(out, conv, nullptr, 0, pieces, missing > 0 ? 2 : 1, false);
}

void formatString(DetailsOut& out, const DetailsConversion& conv, const char* text, size_t copied,
                  uint64_t full) {
  if (text == nullptr) {
    const bool shown =
        conv.precision < 0 || static_cast<size_t>(conv.precision) >= kNullStringShown;
    formatText(out, conv, "(null)", shown ? kNullStringShown : 0, 0);
    return;
  }
  uint64_t n = full;
  if (conv.precision >= 0 && static_cast<uint64_t>(conv.precision) < n) n = conv.precision;
  // A sound capture copies all of n that a line can show; only a damaged one leaves a gap here.
  const uint64_t present = n < copied ? n : copied;
  formatText(out, conv, text, present, n - present);
}

bool formatArgument(DetailsOut& out, const DetailsConversion& conv, ArgReader& reader) {
  uint64_t bits = 0;
  switch (detailsArgClass(conv)) {
    case kClassInt:
    case kClassLong: {
      if (!reader.integer(&bits)) return false;
      if (conv.conversion == 'c') {
        const char c = static_cast<char>(bits);
        formatText(out, conv, &c, 1, 0);
        return true;
      }
      const bool isSigned = isSignedConversion(conv.conversion);
      formatInteger(out, conv, applyLength(bits, conv.length, isSigned), isSigned);
      return true;
    }
    case kClassDouble: {
      double value = 0;
      if (!reader.real(&value)) return false;
      formatDetailsDouble(out, conv, value);
      return true;
    }
    case kClassPointer:
      if (!reader.pointer(&bits)) return false;
      if (bits == 0) {
        formatText(out, conv, "(nil)", 5, 0);
      } else {
        formatInteger(out, conv, bits, false);
      }
      return true;
    case kClassString: {
      const char* text = nullptr;
      size_t copied = 0;
      uint64_t full = 0;
      if (!reader.string(&text, &copied, &full)) return false;
      formatString(out, conv, text, copied, full);
      return true;
    }
  }
  return false;
}

// Resolves '*' widths and precisions, then prints the argument. Prints nothing when an argument
// is missing, so that the caller can show the conversion as text instead.
bool formatConversion(DetailsOut& out, const DetailsConversion& parsed, ArgReader& reader) {
  if (parsed.width != kWidthFromArg && parsed.precision != kWidthFromArg) {
    return formatArgument(out, parsed, reader);
  }
  DetailsConversion conv = parsed;
  uint64_t bits = 0;
  if (conv.width == kWidthFromArg) {
    if (!reader.integer(&bits)) return false;
    const int64_t width = static_cast<int32_t>(bits);
    if (width < 0) conv.flags |= kFlagMinus;
    conv.width = width < 0 ? -width : width;
  }
  if (conv.precision == kWidthFromArg) {
    if (!reader.integer(&bits)) return false;
    const int32_t precision = static_cast<int32_t>(bits);
    conv.precision = precision < 0 ? kWidthAbsent : precision;
  }
  return formatArgument(out, conv, reader);
}

}  // namespace

size_t formatCapturedDetails(char* out, size_t size, const char* format, const uint8_t* args,
                             size_t argBytes, int* length) {
  DetailsOut text(out, size > 0 ? size - 1 : 0);
  const size_t limit = boundedLength(format, kDetailsFormatMax);
  ArgReader reader(args, argBytes);
  size_t at = 0;
  while (at < limit) {
    size_t run = at;
    while (run < limit && format[run] != '%') ++run;
    text.write(format + at, run - at);
    at = run;
    if (at >= limit) break;
    DetailsConversion conv;
    size_t used = 0;
    const DetailsConversionKind kind =
        parseDetailsConversion(format + at + 1, limit - at - 1, &conv, &used);
    if (kind == kConversionPercent) {
      text.put('%');
    } else if (kind == kConversionInvalid || !formatConversion(text, conv, reader)) {
      // Shown as written: the '%' here, the rest of the conversion as plain text.
      text.put('%');
      used = 0;
    }
    at += 1 + used;
  }
  if (size > 0) out[text.stored()] = '\0';
  if (length != nullptr) *length = text.total() > INT_MAX ? -1 : static_cast<int>(text.total());
  return text.stored();
}

bool validateCapturedDetails(const uint8_t* args, size_t argBytes, size_t* count) {
  size_t at = 0;
  size_t entries = 0;
  size_t copiedTotal = 0;
  if (count != nullptr) *count = 0;
  if (args == nullptr) return argBytes == 0;
  while (at < argBytes) {
    const uint8_t tag = args[at];
    size_t payload = 0;
    if (tag >= kArgInt32 && tag <= kArgPointer) {
      payload = (tag == kArgInt32 || tag == kArgUint32) ? 4 : kArgWordBytes;
    } else if (tag == kArgString) {
      if (argBytes - at < kArgTagBytes + kArgStringHeaderBytes) return false;
      uint16_t n = 0;
      uint32_t full = 0;
      __builtin_memcpy(&n, args + at + kArgTagBytes, sizeof(n));
      __builtin_memcpy(&full, args + at + kArgTagBytes + sizeof(n), sizeof(full));
      if (n > full || n > kDetailsTextCap - copiedTotal) return false;
      copiedTotal += n;
      payload = kArgStringHeaderBytes + n;
    } else if (tag != kArgNullString) {
      return false;
    }
    if (argBytes - at < kArgTagBytes + payload || ++entries > kDetailsMaxArgs) return false;
    at += kArgTagBytes + payload;
  }
  if (count != nullptr) *count = entries;
  return true;
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
