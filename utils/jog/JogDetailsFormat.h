// Formats a details line from its captured arguments (jog/JogDetailsBlob.h): byte for byte what
// vsnprintf prints for the same format and the original arguments, for every format the capture
// takes (JogDetailsConversion.h says which).
//
// The format and the blob may come from a damaged record: nothing is read past argBytes nor past
// kDetailsFormatMax characters of the format, and each character of the format is visited once.
// A conversion whose argument is missing or of another kind is printed as its own text.
//
// Threading and signals: reentrant, no allocation, no lock, about 1.3 KiB of stack; safe in a
// signal handler (the crash hook formats with it). The only library calls are the memset and
// memcpy a compiler may make of a plain loop, both async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

// Writes at most size - 1 characters and a NUL into out (nothing when size is 0) and returns
// the characters stored. *length, when given, receives what vsnprintf would return: the full
// formatted length, or -1 when that is above INT_MAX.
size_t formatCapturedDetails(char* out, size_t size, const char* format, const uint8_t* args,
                             size_t argBytes, int* length = nullptr);

// True when args[0..argBytes) is a well-formed blob: known tags, payloads inside the bytes,
// string copies within their full length and within the line cap, at most kDetailsMaxArgs
// entries. *count, when given, receives the number of entries.
bool validateCapturedDetails(const uint8_t* args, size_t argBytes, size_t* count = nullptr);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
