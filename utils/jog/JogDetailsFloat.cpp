// Exact binary-to-decimal conversion for the details formatter. A double is m × 2^e with m below
// 2^53 and e in [-1074, 971]; its decimal digits are those of the integer m × 2^e (e >= 0) or
// m × 5^-e with the point -e places from the right (e < 0), at most 767 digits, which a fixed
// big integer of 82 words holds.
#include "JogDetailsFloat.h"

#include <cstdint>
#include <cstring>

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

// Prints a double exactly by integer arithmetic on its bits. formatDetailsDouble picks the sign,
// sends infinities and NaNs to formatSpecial and the hexadecimal form to formatHex, and has
// toDecimal expand the other values into a Decimal. The fixed, exponent and general formatters
// round that Decimal in place, so the exponent and digit counts must be read after roundDecimal.
// They describe the result as pieces, with long zero runs given as counts, and emitDetailsPieces
// pads and writes them.
constexpr int kBigWords = 82;       // m × 5^1074 < 2^2547
constexpr size_t kDigitsMax = 784;  // its 767 digits plus one chunk's slack
// The largest power of ten that fits 32 bits, so each long division yields nine digits.
constexpr uint32_t kChunk = 1000000000u;
constexpr int kChunkDigits = 9;
// 5^13 is the largest power of five below 2^32, which keeps the number of multiplications low.
constexpr uint32_t kFivePow13 = 1220703125u;
constexpr int kFivePowStep = 13;
constexpr int kFractionBits = 52;
constexpr uint64_t kFractionMask = (uint64_t{1} << kFractionBits) - 1;
constexpr uint32_t kExponentMask = 0x7ff;
constexpr int kExponentBias = 1023;
constexpr int kHexDigits = 13;  // 52 fraction bits
constexpr int64_t kDefaultPrecision = 6;

// An unsigned integer in 32-bit words, least significant first. mLength excludes leading zero
// words, so zero has length 0; words at or past mLength are uninitialized and must be written
// before they are read.
class BigInt {
 public:
  explicit BigInt(uint64_t v) {
    mWords[0] = static_cast<uint32_t>(v);
    mWords[1] = static_cast<uint32_t>(v >> 32);
    mLength = mWords[1] != 0 ? 2 : (mWords[0] != 0 ? 1 : 0);
  }
  bool isZero() const { return mLength == 0; }
  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < mLength; ++i) {
      // Cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is still below 2^64.
      const uint64_t product = uint64_t{mWords[i]} * factor + carry;
      mWords[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0 && mLength < kBigWords) mWords[mLength++] = static_cast<uint32_t>(carry);
  }
  void shiftLeft(int bits) {
    const int words = bits / 32;
    const int rest = bits % 32;
    if (mLength == 0 || mLength + words + 1 > kBigWords) return;
    // The bits shifted out of the top word land here, and the word held no defined value until
    // now.
    mWords[mLength] = 0;
    // Runs from the top down because the shift is in place: each source word is read before it is
    // overwritten.
    for (int i = mLength; i >= 0; --i) {
      // A shift count of 32 is undefined for a 32-bit word, so whole-word shifts (rest == 0) take
      // no bits from below.
      const uint32_t low = i > 0 && rest != 0 ? mWords[i - 1] >> (32 - rest) : 0;
      mWords[i + words] = (rest != 0 ? mWords[i] << rest : mWords[i]) | low;
    }
    for (int i = 0; i < words; ++i) mWords[i] = 0;
    mLength += words + 1;
    while (mLength > 0 && mWords[mLength - 1] == 0) --mLength;
  }
  // Long division in place from the top word; leaves the quotient and returns the remainder. The
  // remainder stays below the divisor, so each partial quotient fits 32 bits.
  uint32_t divide(uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = mLength - 1; i >= 0; --i) {
      const uint64_t current = (remainder << 32) | mWords[i];
      mWords[i] = static_cast<uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    while (mLength > 0 && mWords[mLength - 1] == 0) --mLength;
    return static_cast<uint32_t>(remainder);
  }

 private:
  uint32_t mWords[kBigWords];
  int mLength;
};

// value = 0.d1 d2 ... dcount × 10^point; count is 0 for zero, and digits has no trailing zero.
struct Decimal {
  char buffer[kDigitsMax];
  char* digits;
  int64_t count;
  int64_t point;
};

uint32_t powerOfFive(int n) {
  uint32_t p = 1;
  for (int i = 0; i < n; ++i) p *= 5;
  return p;
}

// Fills d with the exact digits. For 0.375 the mantissa reduces to 3 with exponent -3; 3 × 5^3 =
// 375 has three digits and three fraction digits, so point is 0 and the value reads 0.375 × 10^0.
void toDecimal(uint64_t mantissa, int exponent, Decimal* d) {
  d->digits = d->buffer;
  d->count = 0;
  d->point = 1;
  if (mantissa == 0) return;
  // An odd mantissa needs the fewest powers of five: 1.0 arrives as 2^52 with exponent -52 and
  // becomes 1 with exponent 0. The loop would not end for zero, hence the return above.
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  BigInt big(mantissa);
  int fractionDigits = 0;
  if (exponent >= 0) {
    big.shiftLeft(exponent);
  } else {
    fractionDigits = -exponent;
    int k = fractionDigits;
    // The smallest exponent, -1074, takes 82 steps of 13 and then one factor of 5^8.
    for (; k >= kFivePowStep; k -= kFivePowStep) big.multiply(kFivePow13);
    if (k > 0) big.multiply(powerOfFive(k));
  }
  char* const end = d->buffer + kDigitsMax;
  char* p = end;
  while (!big.isZero() && p - d->buffer >= kChunkDigits) {
    uint32_t chunk = big.divide(kChunk);
    // Writes all nine digits, zeros included, since a lower chunk's leading zeros are digits of
    // the number. Those of the top chunk are skipped afterwards.
    for (int i = 0; i < kChunkDigits; ++i, chunk /= 10) *--p = static_cast<char>('0' + chunk % 10);
  }
  while (p < end && *p == '0') ++p;
  d->digits = p;
  d->count = end - p;
  // Must precede the trimming of trailing zeros, because it needs the full digit count: 1000 gives
  // "1000" and point 4, and then count drops to 1.
  d->point = d->count - fractionDigits;
  while (d->count > 0 && d->digits[d->count - 1] == '0') --d->count;
}

// Keeps the first `keep` significant digits, rounding to nearest with ties to even.
void roundDecimal(Decimal* d, int64_t keep) {
  // Nothing to drop. A negative keep, from a value far below the last printed place, passes this
  // test for a nonzero value and ends as zero.
  if (keep >= d->count) return;
  bool up = false;
  if (keep >= 0) {
    const char next = d->digits[keep];
    if (next != '5') {
      up = next > '5';
    } else if (keep + 1 < d->count) {
      // The digits have no trailing zero, so anything after the 5 puts the value above the half.
      up = true;
    } else {
      // An exact tie goes up only after an odd digit: 2.5 gives 2 and 3.5 gives 4. With keep 0 the
      // digit before is an implied even 0, so 0.5 gives 0.
      up = keep > 0 && ((d->digits[keep - 1] - '0') & 1) != 0;
    }
  }
  if (!up) {
    d->count = keep > 0 ? keep : 0;
    while (d->count > 0 && d->digits[d->count - 1] == '0') --d->count;
    // Restores the form toDecimal gives zero; with count 0 and point 1, formatFixed fills one '0'
    // before the point.
    if (d->count == 0) d->point = 1;
    return;
  }
  int64_t i = keep - 1;
  while (i >= 0 && d->digits[i] == '9') --i;
  // The carry ran through all kept digits, or none were kept: 9.96 at two digits becomes "1" with
  // point 2, which is 10.
  if (i < 0) {
    d->digits[0] = '1';
    d->count = 1;
    ++d->point;
    return;
  }
  ++d->digits[i];
  d->count = i + 1;
}

int64_t clamp(int64_t v, int64_t low, int64_t high) {
  return v < low ? low : (v > high ? high : v);
}

// "e+05", "p-1022": the letter, the sign and at least minDigits digits.
size_t exponentText(char* text, char letter, int64_t exponent, int minDigits) {
  char digits[24];
  int n = 0;
  // Negates in unsigned arithmetic, which is defined for the lowest int64_t too.
  uint64_t magnitude = exponent < 0 ? 0 - static_cast<uint64_t>(exponent) : exponent;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 || n < minDigits);
  size_t length = 0;
  text[length++] = letter;
  text[length++] = exponent < 0 ? '-' : '+';
  while (n > 0) text[length++] = digits[--n];
  return length;
}

// Room for a sign character and the "0x" that formatHex appends to its own copy; not
// NUL-terminated.
struct Sign {
  char text[3];
  size_t length;
};

void formatFixed(DetailsOut& out, const DetailsConversion& conv, const Sign& sign, Decimal& d,
                 int64_t precision) {
  // Digits before the point plus digits after it; a negative sum rounds to zero.
  roundDecimal(&d, d.point + precision);
  DetailsPiece pieces[6];
  size_t n = 0;
  if (d.point > 0) {
    const int64_t shown = clamp(d.count, 0, d.point);
    pieces[n++] = {d.digits, static_cast<uint64_t>(shown)};
    pieces[n++] = {nullptr, static_cast<uint64_t>(d.point - shown)};
  } else {
    pieces[n++] = {"0", 1};
  }
  if (precision > 0 || (conv.flags & kFlagHash) != 0) pieces[n++] = {".", 1};
  // Zeros between the point and the first digit. 2^-10 under "%.5f" rounds to "98" with point -3,
  // so lead is 3 and taken is 2: 0.00098.
  const int64_t lead = clamp(-d.point, 0, precision);
  const int64_t start = d.point > 0 ? d.point : 0;
  const int64_t taken = clamp(d.count - start, 0, precision - lead);
  pieces[n++] = {nullptr, static_cast<uint64_t>(lead)};
  pieces[n++] = {d.digits + start, static_cast<uint64_t>(taken)};
  pieces[n++] = {nullptr, static_cast<uint64_t>(precision - lead - taken)};
  emitDetailsPieces(out, conv, sign.text, sign.length, pieces, n, true);
}

void formatExponent(DetailsOut& out, const DetailsConversion& conv, const Sign& sign, Decimal& d,
                    int64_t precision, bool upper) {
  roundDecimal(&d, precision + 1);
  // Read after rounding, so a carry counts: 9.99 under "%.1e" becomes "1" with point 2 and prints
  // 1.0e+01.
  const int64_t exponent = d.count > 0 ? d.point - 1 : 0;
  char exponentChars[24];
  const size_t exponentLength = exponentText(exponentChars, upper ? 'E' : 'e', exponent, 2);
  DetailsPiece pieces[5];
  size_t n = 0;
  pieces[n++] = d.count > 0 ? DetailsPiece{d.digits, 1} : DetailsPiece{"0", 1};
  if (precision > 0 || (conv.flags & kFlagHash) != 0) pieces[n++] = {".", 1};
  const int64_t taken = clamp(d.count - 1, 0, precision);
  pieces[n++] = {d.digits + 1, static_cast<uint64_t>(taken)};
  pieces[n++] = {nullptr, static_cast<uint64_t>(precision - taken)};
  pieces[n++] = {exponentChars, exponentLength};
  emitDetailsPieces(out, conv, sign.text, sign.length, pieces, n, true);
}

// %g: the shorter of %e and %f at `precision` significant digits, trailing zeros dropped
// unless '#'.
void formatGeneral(DetailsOut& out, const DetailsConversion& conv, const Sign& sign, Decimal& d,
                   int64_t precision, bool upper) {
  if (precision == 0) precision = 1;
  const int64_t unrounded = d.count > 0 ? d.point - 1 : 0;
  roundDecimal(&d, precision);
  const int64_t exponent = d.count > 0 ? d.point - 1 : 0;
  const bool hash = (conv.flags & kFlagHash) != 0;
  if (hash && unrounded == precision - 1 && exponent == precision) {
    // The C library picks the style before it rounds; when rounding then carries the value out
    // of the fixed range, it switches to the exponent form but keeps the fixed form's count of
    // fraction digits, which was none: 999999.5 under "%#g" is "1.e+06".
    formatExponent(out, conv, sign, d, 0, upper);
    return;
  }
  // The digits already fit the precision passed on, so the second roundDecimal in either formatter
  // changes nothing. 1234.5 at precision 6 has exponent 3 and room for two fraction digits, but
  // count - point asks for one.
  if (precision > exponent && exponent >= -4) {
    const int64_t fraction = precision - 1 - exponent;
    formatFixed(out, conv, sign, d, hash ? fraction : clamp(d.count - d.point, 0, fraction));
  } else {
    formatExponent(out, conv, sign, d, hash ? precision - 1 : clamp(d.count - 1, 0, precision),
                   upper);
  }
}

void formatHex(DetailsOut& out, const DetailsConversion& conv, Sign sign, uint64_t bits,
               bool upper) {
  const char* const hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const uint32_t exponentField = static_cast<uint32_t>(bits >> kFractionBits) & kExponentMask;
  uint64_t fraction = bits & kFractionMask;
  uint64_t lead = exponentField != 0 ? 1 : 0;
  // Subnormals keep a lead of 0 and share the exponent of the smallest normal numbers, -1022; zero
  // prints exponent 0.
  const int64_t exponent = exponentField != 0 ? int64_t{exponentField} - kExponentBias
                                              : (fraction != 0 ? 1 - kExponentBias : 0);
  int64_t shown = kHexDigits;
  if (conv.precision < 0) {
    while (shown > 0 && ((fraction >> (4 * (kHexDigits - shown))) & 0xf) == 0) --shown;
  } else if (conv.precision < kHexDigits) {
    shown = conv.precision;
    const int dropped = 4 * (kHexDigits - static_cast<int>(shown));
    // Includes the lead digit so that a carry can reach it: 1.5 under "%.0a" is a tie on an odd 1
    // and becomes 0x2p+0.
    const uint64_t full = (lead << kFractionBits) | fraction;
    uint64_t kept = full >> dropped;
    const uint64_t rest = full & ((uint64_t{1} << dropped) - 1);
    const uint64_t half = uint64_t{1} << (dropped - 1);
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    lead = kept >> (4 * shown);
    // Moves the kept digits back to their places, so the digit loop below reads the same positions
    // in each case.
    fraction = (kept & ((uint64_t{1} << (4 * shown)) - 1)) << dropped;
  }
  char digits[kHexDigits + 1];
  digits[0] = hex[lead & 0xf];
  for (int i = 0; i < kHexDigits; ++i) digits[i + 1] = hex[(fraction >> (48 - 4 * i)) & 0xf];
  sign.text[sign.length++] = '0';
  sign.text[sign.length++] = upper ? 'X' : 'x';
  char exponentChars[24];
  const size_t exponentLength = exponentText(exponentChars, upper ? 'P' : 'p', exponent, 1);
  const int64_t precision = conv.precision < 0 ? shown : conv.precision;
  DetailsPiece pieces[5];
  size_t n = 0;
  pieces[n++] = {digits, 1};
  if (precision > 0 || (conv.flags & kFlagHash) != 0) pieces[n++] = {".", 1};
  pieces[n++] = {digits + 1, static_cast<uint64_t>(shown)};
  pieces[n++] = {nullptr, static_cast<uint64_t>(precision - shown)};
  pieces[n++] = {exponentChars, exponentLength};
  emitDetailsPieces(out, conv, sign.text, sign.length, pieces, n, true);
}

void formatSpecial(DetailsOut& out, const DetailsConversion& conv, const Sign& sign, bool nan,
                   bool upper) {
  const char* text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
  const DetailsPiece piece{text, 3};
  // No zero padding here: "%05f" of infinity is padded with spaces.
  emitDetailsPieces(out, conv, sign.text, sign.length, &piece, 1, false);
}

bool isUpper(char conversion) { return conversion >= 'A' && conversion <= 'Z'; }

}  // namespace

void formatDetailsDouble(DetailsOut& out, const DetailsConversion& conv, double value) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(value), "a double is 64 bits");
  __builtin_memcpy(&bits, &value, sizeof(bits));
  Sign sign{{0, 0, 0}, 0};
  // Tests the sign bit, not value < 0, so that -0.0 and negative NaNs keep their '-'.
  if ((bits >> 63) != 0) {
    sign.text[sign.length++] = '-';
  } else if ((conv.flags & kFlagPlus) != 0) {
    sign.text[sign.length++] = '+';
  } else if ((conv.flags & kFlagSpace) != 0) {
    sign.text[sign.length++] = ' ';
  }
  const bool upper = isUpper(conv.conversion);
  const uint32_t exponentField = static_cast<uint32_t>(bits >> kFractionBits) & kExponentMask;
  const uint64_t fraction = bits & kFractionMask;
  if (exponentField == kExponentMask) {
    formatSpecial(out, conv, sign, fraction != 0, upper);
    return;
  }
  const char conversion = static_cast<char>(upper ? conv.conversion - 'A' + 'a' : conv.conversion);
  if (conversion == 'a') {
    formatHex(out, conv, sign, bits, upper);
    return;
  }
  Decimal d;
  const uint64_t mantissa =
      exponentField != 0 ? fraction | (uint64_t{1} << kFractionBits) : fraction;
  // Subnormals use field 1 without the implicit bit: 1 - 1023 - 52 = -1074. For 1.0 the result is
  // -52.
  const int exponent =
      (exponentField != 0 ? static_cast<int>(exponentField) : 1) - kExponentBias - kFractionBits;
  toDecimal(mantissa, exponent, &d);
  const int64_t precision = conv.precision < 0 ? kDefaultPrecision : conv.precision;
  if (conversion == 'f') {
    formatFixed(out, conv, sign, d, precision);
  } else if (conversion == 'e') {
    formatExponent(out, conv, sign, d, precision, upper);
  } else {
    formatGeneral(out, conv, sign, d, precision, upper);
  }
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
