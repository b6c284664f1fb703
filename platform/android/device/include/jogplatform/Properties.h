// Device tree only (Android.bp): system properties are libcutils'. The library includes this
// header under the host layer's name; DeviceProperties.cpp gives the camera stack's wrappers and
// the host calls the library and jogsim make, over cutils. On a Linux host cutils' header does
// not compile (it needs bionic's <sys/system_properties.h>), so the host flavours keep ours.
#pragma once

#include <cutils/properties.h>

#include <cstddef>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Properties {

// As on the host: a value that fits 32 bits, signed or unsigned (0x80000000..0xFFFFFFFF wrap to
// the negative int32 of the same bits, so a mask such as 0xFFFFF000 reads whole); text that is
// not a whole number, or a number out of range, gives the default.
int32_t property_get_int32(const char* key, int32_t defaultValue);
int64_t property_get_int64(const char* key, int64_t defaultValue);

}  // namespace Properties
}  // namespace Utils

namespace Host {

// property_set; a key this process may not write stays as it is.
void setProperty(const char* key, const char* value);
bool hasProperty(const char* key);
// A device value never exceeds PROPERTY_VALUE_MAX - 1 bytes, so property_get's copy is whole.
size_t propertyValueLength(const char* key);

}  // namespace Host
}  // namespace Optik
