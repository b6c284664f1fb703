// Device tree only (Android.bp): the property calls of the library over libcutils.
#include "jogplatform/Properties.h"

#include <cerrno>
#include <cstdlib>

namespace Optik {
namespace {

// The whole value as a C integer literal (decimal, 0x hexadecimal, leading 0 octal, a sign),
// spaces around it allowed; false for anything else.
bool parseWhole(const char* key, long long* out) {
  char value[PROPERTY_VALUE_MAX];
  if (property_get(key, value, "") <= 0) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = strtoll(value, &end, 0);
  if (end == value || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *out = parsed;
  return true;
}

}  // namespace

namespace Utils {
namespace Properties {

int32_t property_get_int32(const char* key, int32_t defaultValue) {
  long long value = 0;
  if (!parseWhole(key, &value) || value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) {
    return defaultValue;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int64_t property_get_int64(const char* key, int64_t defaultValue) {
  long long value = 0;
  return parseWhole(key, &value) ? static_cast<int64_t>(value) : defaultValue;
}

}  // namespace Properties
}  // namespace Utils

namespace Host {

void setProperty(const char* key, const char* value) {
  property_set(key, value != nullptr ? value : "");
}

bool hasProperty(const char* key) { return propertyValueLength(key) > 0; }

size_t propertyValueLength(const char* key) {
  char value[PROPERTY_VALUE_MAX];
  const int length = property_get(key, value, "");
  return length > 0 ? static_cast<size_t>(length) : 0;
}

}  // namespace Host
}  // namespace Optik
