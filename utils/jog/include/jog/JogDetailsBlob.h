// The arguments of one details line as the details macros capture them at the call, so that a
// sink can keep the format pointer and these bytes and have the line formatted later, on another
// thread or in a crash handler.
//
// Encoding: a packed byte sequence, one entry per argument in call order, with no header and no
// padding; its length (argBytes) travels beside it. An entry is one tag byte and its payload in
// the host's byte order, read back with unaligned loads:
//
//   tag               payload                        argument
//   kArgInt32         4 bytes                        int and everything promoted to it
//   kArgUint32        4 bytes                        unsigned int
//   kArgInt64         8 bytes                        long, long long, intmax_t, ptrdiff_t, ssize_t
//   kArgUint64        8 bytes                        their unsigned kinds, size_t
//   kArgDouble        8 bytes                        double (float promoted)
//   kArgPointer       8 bytes                        the address of a %p, zero-extended
//   kArgString        u16 copied n, u32 full length, a %s text: the first n bytes (no NUL) of
//                     then n bytes                   a text of `full length` bytes, n <= full
//   kArgNullString    none                           a %s given a null pointer
//
// The format decides how an entry is printed (a kArgUint32 under %d prints as an int, as the
// same bits would through va_arg). Strings are copied up to what a line of kDetailsTextCap
// characters can show: the copies of one line together hold at most kDetailsTextCap bytes, and
// the full length keeps the formatted length exact. A blob holds at most kDetailsMaxArgs entries
// and so at most kDetailsArgsMaxBytes bytes. Trivially copyable: a sink may memcpy it anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

enum DetailsArgTag : uint8_t {
  kArgInt32 = 1,
  kArgUint32 = 2,
  kArgInt64 = 3,
  kArgUint64 = 4,
  kArgDouble = 5,
  kArgPointer = 6,
  kArgString = 7,
  kArgNullString = 8,
};

constexpr size_t kDetailsTextCap = 1023;  // characters of one details line, without the NUL
constexpr size_t kDetailsMaxArgs = 16;    // a call with more is formatted at the call
constexpr size_t kArgTagBytes = 1;
constexpr size_t kArgWordBytes = 8;              // the widest fixed payload
constexpr size_t kArgStringHeaderBytes = 2 + 4;  // copied length, full length
constexpr size_t kArgMaxFixedBytes = kArgTagBytes + kArgWordBytes;
static_assert(kArgTagBytes + kArgStringHeaderBytes <= kArgMaxFixedBytes,
              "a string entry's header fits the bound of a fixed entry");
constexpr size_t kDetailsArgsMaxBytes = kDetailsMaxArgs * kArgMaxFixedBytes + kDetailsTextCap;

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
