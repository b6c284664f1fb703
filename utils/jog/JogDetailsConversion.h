// One printf conversion of a details format, as both the capture at the call and
// the formatter read it: they must agree on every character, so they share this parser.
//
// Only what the formatter prints exactly like the C library is a conversion: flags "-+ #0",
// a width and a precision (digits or '*'), the lengths hh h l ll j z t on d i u x X o, l on the
// floating conversions, and c s p f F e E g G a A with no length. Anything else (%n, L, wide
// characters, positional arguments, a width past INT_MAX, the ' flag, an unknown letter) is
// invalid: the capture leaves such a format to the call, the formatter prints it as text.
//
// Threading and signals: pure functions of their arguments; safe in a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

// The longest format the capture takes and the formatter reads: a damaged record's format is
// never scanned further.
constexpr size_t kDetailsFormatMax = 4096;

enum DetailsFlag : uint8_t {
  kFlagMinus = 1,
  kFlagPlus = 2,
  kFlagSpace = 4,
  kFlagHash = 8,
  kFlagZero = 16,
};

enum DetailsLength : uint8_t {
  kLengthNone,
  kLengthChar,   // hh
  kLengthShort,  // h
  kLengthLong,   // l, ll, j, z, t: 64 bits on the platforms this library runs on
};

constexpr int32_t kWidthAbsent = -1;   // no width or precision written
constexpr int32_t kWidthFromArg = -2;  // '*': taken from the next int argument

struct DetailsConversion {
  uint8_t flags = 0;
  DetailsLength length = kLengthNone;
  char conversion = 0;
  int64_t width = kWidthAbsent;  // 64 bits: a '*' of INT_MIN asks for 2^31 characters
  int32_t precision = kWidthAbsent;
};

enum DetailsConversionKind : uint8_t {
  kConversionInvalid,
  kConversionPercent,     // "%%"
  kConversionOfArgument,  // one argument (plus one per '*')
};

// What a conversion takes from the arguments, after its '*' ints.
enum DetailsArgClass : uint8_t {
  kClassInt,      // d i u x X o c with no length, hh or h; also every '*'
  kClassLong,     // d i u x X o with l ll j z t
  kClassDouble,   // f F e E g G a A
  kClassPointer,  // p
  kClassString,   // s
};

// Parses the conversion that follows a '%' in conv[0..limit). Sets *used to the characters
// read after the '%' (for an invalid one, at least 0 and never past limit).
DetailsConversionKind parseDetailsConversion(const char* conv, size_t limit, DetailsConversion* out,
                                             size_t* used);

// The argument class of a valid conversion.
DetailsArgClass detailsArgClass(const DetailsConversion& conv);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
