// Host system properties: an in-process table loaded on first use from the file named by
// JOG_PROPERTIES ("key=value" a line; blank lines and '#' lines ignored; spaces trimmed).
// Integers parse like C literals (decimal, 0x hexadecimal, optional sign); text that is not a
// whole number gives the default.
#pragma once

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
// Clears every key, including those loaded from the file; the file is not read again.
void clearProperties();
// Clears every key and loads the file named by JOG_PROPERTIES again.
void reloadProperties();

}  // namespace Host
}  // namespace Optik
