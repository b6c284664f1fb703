// Host system properties: an in-process table loaded on first use from the file named by
// JOG_PROPERTIES ("key=value" a line; blank lines and '#' lines ignored; spaces trimmed; values
// kept verbatim, so '#' after a value is part of it). Lines may end with LF, CR or CRLF, and a
// leading UTF-8 byte order mark is skipped. Only a regular file of at most 1 MiB is read; a line
// longer than 4096 bytes is skipped, and the skipped lines are counted in one WARN line. A line
// without '=' or without a key before it sets nothing: the first ten such lines get one WARN line
// each with their number and start, the rest are counted in one more. A file that cannot be used
// (missing, unreadable, a directory, FIFO or device, too big) leaves every key unset and is
// reported in one WARN line under the tag "Properties"; opening it never blocks.
// Integers parse like C literals (decimal, 0x hexadecimal, a leading 0 for octal, optional sign,
// spaces around the number allowed); text that is not a whole number gives the default, and so
// does a number beyond 64 bits. property_get_int32 takes values that fit 32 bits, signed or
// unsigned: 0x80000000..0xFFFFFFFF wrap to the negative int32 of the same bits (so a mask such
// as 0xFFFFF000 can be read through it); a value outside both ranges gives the default. A value
// that gives the default this way is reported once per key (until it is set or loaded again) in
// a WARN line naming the key, the value and the default used. An empty value reads as unset.
//
// Threading: every operation is safe from any thread; one mutex guards the table. Properties
// are read at start-up, not on event paths. Lock order: the trace-tag refresh lock, then this
// table's lock (setting the trace-tags key refreshes the tags after the table lock is released).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int PROPERTY_VALUE_MAX = 92;  // value bytes including the NUL

// Copies the value (or default when unset) into value, at most 91 characters plus NUL; returns
// its length.
extern "C" int property_get(const char* key, char* value, const char* defaultValue);
extern "C" int32_t property_get_int32(const char* key, int32_t defaultValue);
extern "C" int64_t property_get_int64(const char* key, int64_t defaultValue);

namespace Optik {
namespace Utils {
namespace Properties {

int32_t property_get_int32(const char* key, int32_t defaultValue);
int64_t property_get_int64(const char* key, int64_t defaultValue);

}  // namespace Properties
}  // namespace Utils

namespace Host {

// Sets one key for this process (tests and embedding programs); a null value clears the key.
void setProperty(const char* key, const char* value);
// True when the key has a value (set or loaded).
bool hasProperty(const char* key);
// The full length of the key's value, 0 when unset. Unlike a device, the host table can hold a
// value longer than property_get copies; a caller that must not use a cut value checks here.
size_t propertyValueLength(const char* key);
// Clears every key, including those loaded from the file; the file is not read again.
void clearProperties();
// Clears every key and loads the file named by JOG_PROPERTIES again.
void reloadProperties();

}  // namespace Host
}  // namespace Optik
