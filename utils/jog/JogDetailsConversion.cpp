// The conversion parser shared by the details capture and its formatter.
#include "JogDetailsConversion.h"

#include <climits>

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint8_t flagOf(char c) {
  switch (c) {
    case '-':
      return kFlagMinus;
    case '+':
      return kFlagPlus;
    case ' ':
      return kFlagSpace;
    case '#':
      return kFlagHash;
    case '0':
      return kFlagZero;
    default:
      return 0;
  }
}

// Reads a decimal number of at most INT_MAX; false past it.
bool readNumber(const char* conv, size_t limit, size_t* at, int64_t* value) {
  int64_t v = 0;
  while (*at < limit && isDigit(conv[*at])) {
    v = v * 10 + (conv[*at] - '0');
    if (v > INT_MAX) return false;
    ++*at;
  }
  *value = v;
  return true;
}

// Width or precision: digits, '*' or nothing. A '$' after digits is a positional argument.
bool readCount(const char* conv, size_t limit, size_t* at, int64_t* value, bool precision) {
  if (*at < limit && conv[*at] == '*') {
    ++*at;
    *value = kWidthFromArg;
    return !(*at < limit && (isDigit(conv[*at]) || conv[*at] == '$'));
  }
  if (!(*at < limit && isDigit(conv[*at]))) {
    *value = precision ? 0 : kWidthAbsent;
    return true;
  }
  if (!readNumber(conv, limit, at, value)) return false;
  return !(*at < limit && conv[*at] == '$');
}

DetailsLength readLength(const char* conv, size_t limit, size_t* at, bool* valid) {
  *valid = true;
  if (*at >= limit) return kLengthNone;
  const char c = conv[*at];
  const bool doubled = *at + 1 < limit && conv[*at + 1] == c;
  switch (c) {
    case 'h':
      *at += doubled ? 2 : 1;
      return doubled ? kLengthChar : kLengthShort;
    case 'l':
      *at += doubled ? 2 : 1;
      return kLengthLong;
    case 'j':
    case 'z':
    case 't':
      ++*at;
      return kLengthLong;
    case 'L':
    case 'q':
    case 'Z':
      *valid = false;
      return kLengthNone;
    default:
      return kLengthNone;
  }
}

bool conversionTakes(char conversion, DetailsLength length, bool longForm) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      // %lf is a double; %llf and the like are not.
      return length == kLengthNone || (length == kLengthLong && !longForm);
    case 'c':
    case 's':
    case 'p':
      return length == kLengthNone;
    default:
      return false;
  }
}

}  // namespace

DetailsConversionKind parseDetailsConversion(const char* conv, size_t limit, DetailsConversion* out,
                                             size_t* used) {
  // Built in a local and stored whole: the formatter copies the result at once, which a series
  // of byte stores into *out would make wait for each of them.
  DetailsConversion parsed;
  size_t at = 0;
  *used = 0;
  if (limit > 0 && conv[0] == '%') {
    *out = parsed;
    *used = 1;
    return kConversionPercent;
  }
  uint8_t flags = 0;
  while (at < limit && flagOf(conv[at]) != 0) flags |= flagOf(conv[at++]);
  parsed.flags = flags;
  bool valid = readCount(conv, limit, &at, &parsed.width, false);
  if (valid && at < limit && conv[at] == '.') {
    ++at;
    int64_t precision = 0;
    valid = !(at < limit && conv[at] == '-') && readCount(conv, limit, &at, &precision, true);
    parsed.precision = static_cast<int32_t>(precision);
  }
  const size_t lengthAt = at;
  if (valid) parsed.length = readLength(conv, limit, &at, &valid);
  const bool longForm = at - lengthAt == 2 || (at > lengthAt && conv[lengthAt] != 'l');
  if (valid && at < limit) {
    parsed.conversion = conv[at++];
    valid = conversionTakes(parsed.conversion, parsed.length, longForm);
  } else {
    valid = false;
  }
  *out = parsed;
  *used = at;
  return valid ? kConversionOfArgument : kConversionInvalid;
}

DetailsArgClass detailsArgClass(const DetailsConversion& conv) {
  switch (conv.conversion) {
    case 's':
      return kClassString;
    case 'p':
      return kClassPointer;
    case 'c':
      return kClassInt;
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      return conv.length == kLengthLong ? kClassLong : kClassInt;
    default:
      return kClassDouble;
  }
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
