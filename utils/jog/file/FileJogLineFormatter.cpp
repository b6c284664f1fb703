/*
 * Turns log records into finished text lines with hand-written copying and digit loops instead of
 * printf. A line operation first measures its variable texts and compares their bound with cap,
 * then writes forward through one moving pointer with no further checks, so the bound has to cover
 * whatever the body appends. Record and loss lines share putHead for their beginning, and the
 * request lines also share the module and ending helpers. The helpers return the position after
 * their last byte; the result is the distance from out, and no terminating NUL is written.
 */
#include "file/FileJogLineFormatter.h"

#include <cstring>

#include "file/FileJogConstants.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

// The extended function-life line comes closest to this: 44 bytes of head after the time (pid and
// tid at 11 characters, full tag padding), 6 of brackets and sign, 58 of arguments and 16 of
// serial ending make 124. Fixed text added to that line needs a larger bound.
constexpr size_t kFixedLineBound = 128;  // numbers and fixed text of one line, generously
constexpr size_t kEscapedGrowth = 2;     // an escaped text is at most this many times as long
constexpr int kMicrosWidth = 6;          // ".%06ld"
constexpr int kIdWidth = 5;              // "%5d" of the pid and the tid
constexpr size_t kTagColumn = 8;         // "%-8s" of a tag
constexpr char kRequestLetter = 'D';     // request and function-life lines
constexpr const char* kRequestTag = "Jog";
constexpr char kLossLetter = 'W';
constexpr size_t kFuncArgs = 3;  // of an extended function-life record

// Copies without the terminator, so the next piece continues directly after the text. The room was
// checked by the caller.
inline char* putText(char* p, const char* s) {
  const size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}

// s as it goes into a line: a newline becomes the two characters "\n", so no text can start a
// line of its own.
inline char* putEscaped(char* p, const char* s, size_t n) {
  // Text without a newline, the usual case, is copied in one go; the byte loop below runs only
  // when something has to be replaced.
  if (memchr(s, '\n', n) == nullptr) {
    memcpy(p, s, n);
    return p + n;
  }
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '\n') {
      *p++ = '\\';
      *p++ = 'n';
    } else {
      *p++ = s[i];
    }
  }
  return p;
}

// The number pieces, inline: five of them go into every request line.
inline char* putNumber(char* p, int64_t value, int width, char pad) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the smallest int64_t defined: its magnitude, 2^63, has
  // no signed counterpart.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[20];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse. The body runs once even for 0,
  // which gives "0" rather than nothing.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // The sign goes after space padding and before zero padding.
  int fill = width - n - (negative ? 1 : 0);
  // For -42 at width 5, fill is 2: space padding gives "  -42", zero padding "-0042". This loop
  // uses fill up, so the zero loop below then adds nothing.
  if (pad == ' ') {
    for (; fill > 0; --fill) *p++ = ' ';
  }
  if (negative) *p++ = '-';
  for (; fill > 0; --fill) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

inline char* putHexDigits(char* p, uint64_t value) {
  static const char kHex[] = "0123456789abcdef";
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kHex[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Width 0 makes the fill negative, so no padding is written; the 32-bit value widens to int64_t
// without turning negative.
inline char* putUnsigned(char* p, uint32_t v) { return putNumber(p, v, 0, ' '); }

inline const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
// Cuts a name at MAX_NAME_LEN bytes, so text beyond that is left out of the line. The argument
// must not be null: caller and function names pass through orEmpty first, tags are handed in as
// they are.
inline size_t nameLength(const char* text) { return strnlen(text, MAX_NAME_LEN); }

inline char letterOf(uint8_t detailsType) {
  switch (detailsType) {
    case DETAILS_ERROR:
      return 'E';
    case DETAILS_WARNING:
      return 'W';
    case DETAILS_INFO:
      return 'I';
    case DETAILS_DEBUG:
    case DETAILS_DEBUG_EXTRA:
      return 'D';
    default:
      return 'V';
  }
}

// The names and the caller every request line shows, looked up once per line.
struct RequestText {
  const char* typeName;
  const char* moduleName;
  const char* caller;
  size_t callerLen;

  // callerLen is measured from caller, which works because members are initialised in declaration
  // order; keep caller declared before it.
  RequestText(uint32_t reqType, uint32_t moduleId, const char* callerName)
      : typeName(requestNameOrUnknown(static_cast<RequestTypeId>(reqType))),
        moduleName(moduleNameOrUnknown(moduleId)),
        caller(orEmpty(callerName)),
        callerLen(nameLength(caller)) {}

  // Only the caller is escaped, so only its length is doubled; the type and module names are
  // copied as they are and count once.
  size_t bound() const {
    return strlen(typeName) + strlen(moduleName) + kEscapedGrowth * callerLen;
  }
};

// " M[<module>:<id hex>]".
inline char* putModule(char* p, const char* moduleName, uint32_t moduleId) {
  p = putText(p, " M[");
  p = putText(p, moduleName);
  *p++ = ':';
  p = putHexDigits(p, moduleId);
  *p++ = ']';
  return p;
}

// "[ cont:<n>]  :<caller> #<log serial>\n", the end of every request line.
inline char* putRequestEnd(char* p, int cont, const RequestText& text, uint32_t serial) {
  // A count of 0 is still printed, as " cont:0"; only kSingleSerial leaves the part out.
  if (cont != FileJogLineFormatter::kSingleSerial) {
    p = putText(p, " cont:");
    p = putNumber(p, cont, 0, ' ');
  }
  p = putText(p, "  :");
  p = putEscaped(p, text.caller, text.callerLen);
  *p++ = ' ';
  *p++ = '#';
  p = putUnsigned(p, serial);
  *p++ = '\n';
  return p;
}

}  // namespace

// Common view of the plain and the extended record, so one function writes both. It owns nothing:
// its pointers have to stay valid until funcLifeLine returns.
struct FileJogLineFormatter::FuncLifeFields {
  int32_t tid;
  uint32_t serial;
  uint32_t moduleId;
  uint8_t lifeTag;
  const char* tag;
  const char* funcName;
  const uint64_t* args;  // the three arguments of an extended record, else null
};

char* FileJogLineFormatter::putDecimal(char* p, int64_t value, int width, char pad) {
  return putNumber(p, value, width, pad);
}

char* FileJogLineFormatter::putHex(char* p, uint64_t value) { return putHexDigits(p, value); }

// Counts more than the head: kFixedLineBound also stands for the numbers and punctuation that
// follow it. Callers therefore add only their own variable texts, and must not add the fixed part
// again.
size_t FileJogLineFormatter::headBound(size_t tagLen) {
  return LocalTimeFormatter::kLineTimeLen + 1 + kFixedLineBound + kEscapedGrowth * tagLen;
}

// Inline: with the request lines' constant tag the compiler folds its escape and padding away.
inline __attribute__((always_inline)) char* FileJogLineFormatter::putHead(
    char* p, const LineTime& time, int32_t tid, char letter, const char* tag, size_t tagLen) {
  p += timeText.formatLineTime(time.seconds, p, LocalTimeFormatter::kLineTimeLen + 1);
  *p++ = '.';
  // Zero padding keeps the fraction right: 42 microseconds become ".000042", where space padding
  // or none would misstate the time.
  p = putNumber(p, time.micros, kMicrosWidth, '0');
  *p++ = ' ';
  p = putNumber(p, pid, kIdWidth, ' ');
  *p++ = ' ';
  p = putNumber(p, tid, kIdWidth, ' ');
  *p++ = ' ';
  *p++ = letter;
  *p++ = ' ';
  char* const tagStart = p;
  p = putEscaped(p, tag, tagLen);
  // Padding is measured on the bytes written after escaping, not on tagLen. The tag "Jog" gets
  // five spaces; a tag of eight bytes or more gets none and is not cut, so its line simply runs
  // wider.
  for (size_t pad = static_cast<size_t>(p - tagStart); pad < kTagColumn; ++pad) *p++ = ' ';
  *p++ = ':';
  *p++ = ' ';
  return p;
}

size_t FileJogLineFormatter::enterExit(char* out, size_t cap, const LineTime& time,
                                       const LogEnterExit& record, char sign) {
  const RequestText text(record.reqType, record.moduleId, record.callerName);
  // Checked before the first byte is written, so a refused line leaves out untouched and the
  // caller can retry with more room. A cap equal to the bound is refused too.
  if (cap <= headBound(strlen(kRequestTag)) + text.bound()) return 0;
  char* p = putHead(out, time, record.header.tid, kRequestLetter, kRequestTag, strlen(kRequestTag));
  p = putText(p, "R ");
  p = putText(p, text.typeName);
  *p++ = ':';
  p = putUnsigned(p, record.reqSerial);
  p = putModule(p, text.moduleName, record.moduleId);
  *p++ = ' ';
  *p++ = sign;
  p = putRequestEnd(p, kSingleSerial, text, record.serial);
  return static_cast<size_t>(p - out);
}

// serials arrives already printed, so a record with many serials can be spread over several calls;
// each such line repeats the record's type, module, caller and log serial.
size_t FileJogLineFormatter::discard(char* out, size_t cap, const LineTime& time,
                                     const LogDiscard& record, const char* serials, int cont) {
  const RequestText text(record.reqType, record.moduleId, record.callerName);
  const size_t serialsLen = strlen(serials);
  if (cap <= headBound(strlen(kRequestTag)) + text.bound() + serialsLen) return 0;
  char* p = putHead(out, time, record.header.tid, kRequestLetter, kRequestTag, strlen(kRequestTag));
  p = putText(p, "R ");
  p = putText(p, text.typeName);
  *p++ = ':';
  memcpy(p, serials, serialsLen);
  p = putModule(p + serialsLen, text.moduleName, record.moduleId);
  p = putText(p, " - (discard)");
  p = putRequestEnd(p, cont, text, record.serial);
  return static_cast<size_t>(p - out);
}

size_t FileJogLineFormatter::subreqs(char* out, size_t cap, const LineTime& time,
                                     const LogSubreqs& record, const char* serials, int cont) {
  const RequestText text(record.reqType, record.moduleId, record.callerName);
  const char* subName = requestNameOrUnknown(static_cast<RequestTypeId>(record.subType));
  const size_t serialsLen = strlen(serials);
  // The sub-request's type name is not part of RequestText, so its length is added here
  // separately.
  if (cap <= headBound(strlen(kRequestTag)) + text.bound() + strlen(subName) + serialsLen) {
    return 0;
  }
  char* p = putHead(out, time, record.header.tid, kRequestLetter, kRequestTag, strlen(kRequestTag));
  p = putText(p, "R ");
  p = putText(p, text.typeName);
  *p++ = ':';
  p = putUnsigned(p, record.reqSerial);
  p = putText(p, " -> R ");
  p = putText(p, subName);
  *p++ = ':';
  memcpy(p, serials, serialsLen);
  p = putText(p + serialsLen, " genOn");
  p = putModule(p, text.moduleName, record.moduleId);
  p = putRequestEnd(p, cont, text, record.serial);
  return static_cast<size_t>(p - out);
}

size_t FileJogLineFormatter::funcLife(char* out, size_t cap, const LineTime& time,
                                      const LogFunc& record) {
  const FuncLifeFields fields = {
      record.header.tid, record.serial,   record.moduleId, record.lifeTag,
      record.tag,        record.funcName, nullptr};
  return funcLifeLine(out, cap, time, fields);
}

size_t FileJogLineFormatter::funcLife(char* out, size_t cap, const LineTime& time,
                                      const LogFuncExt& record) {
  // "%lx" prints the arguments' bits as unsigned.
  const uint64_t args[] = {static_cast<uint64_t>(record.arg1), static_cast<uint64_t>(record.arg2),
                           static_cast<uint64_t>(record.arg3)};
  // args is a local array that fields only points to; this works because funcLifeLine finishes the
  // line before this function returns.
  const FuncLifeFields fields = {
      record.header.tid, record.serial, record.moduleId, record.lifeTag, record.tag,
      record.funcName,   args};
  return funcLifeLine(out, cap, time, fields);
}

size_t FileJogLineFormatter::funcLifeLine(char* out, size_t cap, const LineTime& time,
                                          const FuncLifeFields& f) {
  // A null module name serves twice below: it adds nothing to the bound and drops the "<module>/"
  // part from the brackets.
  const char* moduleName =
      isFuncLifeModuleQualified(f.lifeTag) ? moduleNameOrUnknown(f.moduleId) : nullptr;
  const char* name = orEmpty(f.funcName);
  const size_t tagLen = nameLength(f.tag);
  const size_t nameLen = nameLength(name);
  const size_t moduleLen = moduleName != nullptr ? strlen(moduleName) : 0;
  if (cap <= headBound(tagLen) + moduleLen + kEscapedGrowth * nameLen) return 0;
  char* p = putHead(out, time, f.tid, kRequestLetter, f.tag, tagLen);
  *p++ = '[';
  if (moduleName != nullptr) {
    p = putText(p, moduleName);
    *p++ = '/';
  }
  p = putEscaped(p, name, nameLen);
  *p++ = ']';
  *p++ = ' ';
  *p++ = isFuncLifeExit(f.lifeTag) ? '-' : '+';
  *p++ = ' ';
  if (f.args != nullptr) {
    for (size_t i = 0; i < kFuncArgs; ++i) {
      // Arguments 1, 255 and 0 give "(0x1,0xff,0x0)".
      p = putText(p, i == 0 ? "(0x" : ",0x");
      p = putHexDigits(p, f.args[i]);
    }
    *p++ = ')';
  }
  p = putText(p, " Jog#");
  p = putUnsigned(p, f.serial);
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

// The text is taken by length and needs no terminator. Its length is doubled in the bound because
// it could consist entirely of newlines.
size_t FileJogLineFormatter::details(char* out, size_t cap, const LineTime& time, int32_t tid,
                                     uint8_t detailsType, const char* tag, const char* text,
                                     size_t textLen) {
  const size_t tagLen = nameLength(tag);
  if (cap <= headBound(tagLen) + kEscapedGrowth * textLen) return 0;
  char* p = putHead(out, time, tid, letterOf(detailsType), tag, tagLen);
  p = putEscaped(p, text, textLen);
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

// A buffer for lossLine must be larger than this value, not equal to it. The reason counts once
// because it is copied without escaping.
size_t FileJogLineFormatter::lossLineBound(const char* reason) {
  return headBound(strlen(kTag)) + strlen(reason);
}

size_t FileJogLineFormatter::lossLine(char* out, size_t cap, const LineTime& time, int32_t tid,
                                      uint64_t count, const char* reason) {
  if (cap <= lossLineBound(reason)) return 0;
  char* p = putHead(out, time, tid, kLossLetter, kTag, strlen(kTag));
  p = putNumber(p, static_cast<int64_t>(count), 0, ' ');
  p = putText(p, count == 1 ? " record lost (" : " records lost (");
  p = putText(p, reason);
  *p++ = ')';
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

size_t FileJogLineFormatter::crashHeader(char* out, size_t cap, const char* signalName,
                                         const void* address) {
  const char* const name = orEmpty(signalName);
  const size_t nameLen = nameLength(name);
  // No head is written, so headBound is not used. The fixed part needs at most 29 bytes: 10 for
  // the separator text, 18 for a 64-bit address with its prefix, and the newline.
  if (cap <= kFixedLineBound + nameLen) return 0;
  char* p = out;
  memcpy(p, name, nameLen);
  p = putText(p + nameLen, " : addr = ");
  // "%p" as the C library here prints it: "(nil)" for a null pointer, else 0x and hex digits.
  p = address == nullptr ? putText(p, "(nil)")
                         : putHexDigits(putText(p, "0x"), reinterpret_cast<uintptr_t>(address));
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
