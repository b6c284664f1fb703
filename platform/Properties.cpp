// Host system properties: an in-process table filled from the JOG_PROPERTIES file on first use.
//
// Threading: one mutex guards the table and its loaded flag. The trace tags are refreshed after
// that mutex is released, because the refresh reads the table itself (lock order: refresh lock,
// then table lock).
#include "jogplatform/Properties.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "jogplatform/Trace.h"

namespace {

constexpr const char* kPropertiesFileEnv = "JOG_PROPERTIES";
constexpr const char* kTraceTagsKey = "debug.atrace.tags.enableflags";
constexpr size_t kValueChars = PROPERTY_VALUE_MAX - 1;
constexpr const char* kSpaces = " \t\r\n\f\v";

struct Table {
  std::mutex lock;
  bool loaded = false;                       // guarded by lock
  std::map<std::string, std::string> values;  // guarded by lock
};

// Never destroyed: code running during exit (the unload flush) may still read properties.
Table& table() {
  static Table* const sTable = new Table;
  return *sTable;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

// Called with the table lock held.
void loadFile(Table& t) {
  t.loaded = true;
  const char* path = getenv(kPropertiesFileEnv);
  if (path == nullptr || path[0] == '\0') return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(text.substr(0, eq));
    if (key.empty()) continue;
    t.values[key] = trimmed(text.substr(eq + 1));
  }
}

// Copies the value of key into *value; false when unset.
bool lookup(const char* key, std::string* value) {
  if (key == nullptr) return false;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!t.loaded) loadFile(t);
  // No refresh of the trace tags here: they are read from this table the first time they are
  // used, so a first load can never leave them stale.
  const auto it = t.values.find(key);
  if (it == t.values.end()) return false;
  *value = it->second;
  return true;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The whole text (spaces around it aside) must be one C integer literal without suffix:
// decimal, 0x/0X hexadecimal or 0-prefixed octal, with an optional sign, within int64.
bool parseInteger(const std::string& raw, int64_t* out) {
  const std::string text = trimmed(raw);
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  unsigned base = 10;
  if (text.size() - pos >= 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  } else if (text.size() - pos >= 2 && text[pos] == '0') {
    base = 8;
    pos += 1;
  }
  if (pos >= text.size()) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const unsigned digit = static_cast<unsigned>(digitValue(text[pos]));
    if (digit >= base) return false;
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  // Two's complement: the negation of 2^63 as unsigned is the bit pattern of INT64_MIN.
  *out = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t getInt64(const char* key, int64_t defaultValue) {
  std::string value;
  int64_t number = 0;
  if (!lookup(key, &value) || !parseInteger(value, &number)) return defaultValue;
  return number;
}

int32_t getInt32(const char* key, int32_t defaultValue) {
  std::string value;
  int64_t number = 0;
  if (!lookup(key, &value) || !parseInteger(value, &number)) return defaultValue;
  if (number >= INT32_MIN && number <= INT32_MAX) return static_cast<int32_t>(number);
  // A 32-bit mask written as unsigned hex keeps its bits.
  if (number >= 0 && number <= int64_t{UINT32_MAX}) {
    return static_cast<int32_t>(static_cast<uint32_t>(number));
  }
  return defaultValue;
}

bool isTraceTagsKey(const char* key) { return key != nullptr && strcmp(key, kTraceTagsKey) == 0; }

}  // namespace

// An empty value reads as unset, as on the device.
extern "C" int property_get(const char* key, char* value, const char* defaultValue) {
  if (value == nullptr) return 0;
  std::string text;
  const char* source = nullptr;
  if (lookup(key, &text) && !text.empty()) {
    source = text.c_str();
  } else {
    source = defaultValue != nullptr ? defaultValue : "";
  }
  size_t len = strlen(source);
  if (len > kValueChars) len = kValueChars;
  memcpy(value, source, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

extern "C" int32_t property_get_int32(const char* key, int32_t defaultValue) {
  return getInt32(key, defaultValue);
}

extern "C" int64_t property_get_int64(const char* key, int64_t defaultValue) {
  return getInt64(key, defaultValue);
}

namespace Optik {
namespace Utils {
namespace Properties {

int32_t property_get_int32(const char* key, int32_t defaultValue) {
  return getInt32(key, defaultValue);
}

int64_t property_get_int64(const char* key, int64_t defaultValue) {
  return getInt64(key, defaultValue);
}

}  // namespace Properties
}  // namespace Utils

namespace Host {

void setProperty(const char* key, const char* value) {
  if (key == nullptr || key[0] == '\0') return;
  {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Load first so the file cannot later overwrite what was set here.
    if (!t.loaded) loadFile(t);
    if (value == nullptr) {
      t.values.erase(key);
    } else {
      t.values[key] = value;
    }
  }
  if (isTraceTagsKey(key)) refreshTraceTags();
}

bool hasProperty(const char* key) {
  std::string value;
  return lookup(key, &value);
}

void clearProperties() {
  {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.values.clear();
    t.loaded = true;
  }
  refreshTraceTags();
}

void reloadProperties() {
  {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.values.clear();
    loadFile(t);
  }
  refreshTraceTags();
}

}  // namespace Host
}  // namespace Optik
