// Host system properties: an in-process table filled from the JOG_PROPERTIES file on first use.
//
// Threading: one mutex guards the table, its loaded flag and the keys already reported. The trace
// tags are refreshed after that mutex is released, because the refresh reads the table itself
// (lock order: refresh lock, then table lock). The loader warns with the mutex held: the log
// takes no lock of ours.
#include "jogplatform/Properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "jogplatform/Log.h"
#include "jogplatform/Trace.h"

namespace {

constexpr const char* kTag = "Properties";
constexpr const char* kPropertiesFileEnv = "JOG_PROPERTIES";
constexpr const char* kTraceTagsKey = "debug.atrace.tags.enableflags";
constexpr size_t kValueChars = PROPERTY_VALUE_MAX - 1;
constexpr const char* kSpaces = " \t\r\n\f\v";
// A properties file is a few hundred bytes; the bounds only keep a wrong path from costing memory.
constexpr size_t kFileMaxBytes = 1u << 20;
constexpr size_t kLineMaxBytes = 4096;
// A line that sets nothing is shown by its start in its warning: enough to find it in the file.
constexpr int kShownLineChars = 80;
constexpr size_t kNamedUnusedLines = 10;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

struct Table {
  std::mutex lock;
  bool loaded = false;                        // guarded by lock
  std::map<std::string, std::string> values;  // guarded by lock
  std::set<std::string> warned;               // keys whose value was reported; guarded by lock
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

const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

void warnUnusable(const char* path, const char* reason, const char* detail) {
  __android_log_print(ANDROID_LOG_WARN, kTag, "%s=%s %s%s; no properties loaded",
                      kPropertiesFileEnv, path, reason, detail);
}

void warnTooBig(const char* path) {
  char reason[64];
  snprintf(reason, sizeof(reason), "is larger than %zu bytes", kFileMaxBytes);
  warnUnusable(path, reason, "");
}

// Reads the whole of a regular file of at most kFileMaxBytes into *content. Nothing here can
// block: a FIFO is opened without waiting for a writer and refused by fstat before any read.
bool readPropertiesFile(const char* path, std::string* content) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    warnUnusable(path, "cannot be opened: ", strerror(errno));
    return false;
  }
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    warnUnusable(path, "cannot be examined: ", strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    char kind[64];
    snprintf(kind, sizeof(kind), " (%s)", fileKind(st.st_mode));
    warnUnusable(path, "is not a regular file", kind);
  } else if (static_cast<uint64_t>(st.st_size) > kFileMaxBytes) {
    warnTooBig(path);
  } else {
    // Read in chunks rather than by the size fstat gave: the file may grow meanwhile, and files
    // under /proc say 0. One byte more than allowed is enough to tell a file that is too big.
    char chunk[16 * 1024];
    content->clear();
    ok = true;
    while (ok && content->size() <= kFileMaxBytes) {
      const size_t room = kFileMaxBytes + 1 - content->size();
      const ssize_t n = read(fd, chunk, std::min(sizeof(chunk), room));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        warnUnusable(path, "cannot be read: ", strerror(errno));
        ok = false;
      } else if (n == 0) {
        break;
      } else {
        content->append(chunk, static_cast<size_t>(n));
      }
    }
    if (ok && content->size() > kFileMaxBytes) {
      warnTooBig(path);
      ok = false;
    }
  }
  close(fd);
  return ok;
}

// Sets the key of one "key=value" line; blank lines and '#' lines set nothing. Returns why a
// line sets nothing when it is neither (a typo: a ':' or a space for '=', a lost key), else null.
const char* parseLine(Table& t, const std::string& text) {
  if (text.empty() || text[0] == '#') return nullptr;
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return "has no '='";
  const std::string key = trimmed(text.substr(0, eq));
  if (key.empty()) return "has no key before '='";
  // No lookup by a C string can ever reach such a key: the line would set nothing unseen.
  if (key.find('\0') != std::string::npos) return "has a NUL byte in its key";
  t.values[key] = trimmed(text.substr(eq + 1));
  return nullptr;
}

// Lines that set nothing: the first few are named with their numbers, the rest only counted, so
// that a wrong file cannot flood the log.
struct UnusedLines {
  size_t count = 0;

  void report(const char* path, size_t number, const std::string& text, const char* reason) {
    if (++count > kNamedUnusedLines) return;
    // A NUL byte is shown as \0: the line would otherwise end there in the log.
    std::string shown;
    for (char c : text) {
      if (c == '\0') {
        shown += "\\0";
      } else {
        shown += c;
      }
    }
    const bool cut = shown.size() > static_cast<size_t>(kShownLineChars);
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s=%s: line %zu \"%.*s%s\" %s; ignored",
                        kPropertiesFileEnv, path, number, kShownLineChars, shown.c_str(),
                        cut ? "..." : "", reason);
  }
  void reportRest(const char* path) const {
    if (count <= kNamedUnusedLines) return;
    const size_t rest = count - kNamedUnusedLines;
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s=%s: %zu more line%s without a key ignored",
                        kPropertiesFileEnv, path, rest, rest == 1 ? "" : "s");
  }
};

// Called with the table lock held. Lines end with LF, CR or CRLF; a leading byte order mark is
// skipped.
void loadFile(Table& t) {
  t.loaded = true;
  t.warned.clear();
  const char* path = getenv(kPropertiesFileEnv);
  if (path == nullptr || path[0] == '\0') return;
  std::string content;
  if (!readPropertiesFile(path, &content)) return;

  size_t pos = content.compare(0, sizeof(kByteOrderMark) - 1, kByteOrderMark) == 0
                   ? sizeof(kByteOrderMark) - 1
                   : 0;
  size_t skipped = 0;
  UnusedLines unused;
  for (size_t number = 1; pos < content.size(); ++number) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    if (end - pos > kLineMaxBytes) {
      ++skipped;
    } else {
      const std::string text = trimmed(content.substr(pos, end - pos));
      if (const char* reason = parseLine(t, text)) unused.report(path, number, text, reason);
    }
    pos = end;
    if (pos < content.size() && content[pos] == '\r') ++pos;
    if (pos < content.size() && content[pos] == '\n') ++pos;
  }
  if (skipped > 0) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s=%s: %zu line%s longer than %zu bytes skipped",
                        kPropertiesFileEnv, path, skipped, skipped == 1 ? "" : "s", kLineMaxBytes);
  }
  unused.reportRest(path);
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
  if (text.size() - pos >= 2 && text[pos] == '0' &&
      (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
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

// True the first time a value of key is reported since it was last set or loaded.
bool firstReport(const char* key) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.warned.insert(key).second;
}

// Looks key up as an integer; false (after one warning per key) when the value is set but is not
// a whole number within [minimum, maximum]. An empty value reads as unset, silently.
bool lookupInteger(const char* key, int64_t minimum, int64_t maximum, int64_t defaultValue,
                   int64_t* out) {
  std::string value;
  if (!lookup(key, &value) || value.empty()) return false;
  const bool whole = parseInteger(value, out);
  if (whole && *out >= minimum && *out <= maximum) return true;
  if (firstReport(key)) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s=\"%s\" is %s; using the default %" PRId64, key,
                        value.c_str(), whole ? "out of range" : "not a whole number", defaultValue);
  }
  return false;
}

int64_t getInt64(const char* key, int64_t defaultValue) {
  int64_t number = 0;
  return lookupInteger(key, INT64_MIN, INT64_MAX, defaultValue, &number) ? number : defaultValue;
}

// A 32-bit mask written as unsigned hex keeps its bits: 0x80000000..0xFFFFFFFF wrap.
int32_t getInt32(const char* key, int32_t defaultValue) {
  int64_t number = 0;
  if (!lookupInteger(key, INT32_MIN, int64_t{UINT32_MAX}, defaultValue, &number)) {
    return defaultValue;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(number));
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
    t.warned.erase(key);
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

size_t propertyValueLength(const char* key) {
  std::string value;
  return lookup(key, &value) ? value.size() : 0;
}

void clearProperties() {
  {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.values.clear();
    t.warned.clear();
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
