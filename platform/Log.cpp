// Host Android log: threadtime lines on standard error, or every entry to an in-process hook.
//
// Threading: callable from any thread at any time. The hook pointer and the level are atomics;
// the hook is loaded with acquire so a caller that sees a new hook also sees it constructed.
// Nothing here allocates or locks, so a crash handler may log (localtime_r aside, which glibc
// guards with its time-zone lock).
#include "jogplatform/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

constexpr size_t kMessageMax = 4096;  // formatted message with its NUL; longer text is cut
constexpr size_t kOutputMax = 8192;   // bytes per write; a larger entry splits between lines
constexpr size_t kPrefixMax = 192;    // "MM-DD HH:MM:SS.mmm  PID  TID P TAG: "
constexpr size_t kTagMax = 128;       // tag characters kept in the prefix

// Lowest priority written to standard error; kLevelUnread until JOG_LOG_LEVEL has been read.
constexpr int kLevelUnread = -1;
std::atomic<int> sMinPriority{kLevelUnread};
std::atomic<Optik::Host::LogHook*> sHook{nullptr};

constexpr const char* kTag = "Log";
constexpr const char* kLevelEnv = "JOG_LOG_LEVEL";

// The level JOG_LOG_LEVEL names; *valid is false when it is set to anything but one letter of
// V D I W E F S (either case), which gives VERBOSE. Unset or empty is VERBOSE and valid.
int levelFromEnvironment(bool* valid) {
  *valid = true;
  const char* level = getenv(kLevelEnv);
  if (level == nullptr || level[0] == '\0') return ANDROID_LOG_VERBOSE;
  if (level[1] == '\0') {
    switch (level[0]) {
      case 'V':
      case 'v':
        return ANDROID_LOG_VERBOSE;
      case 'D':
      case 'd':
        return ANDROID_LOG_DEBUG;
      case 'I':
      case 'i':
        return ANDROID_LOG_INFO;
      case 'W':
      case 'w':
        return ANDROID_LOG_WARN;
      case 'E':
      case 'e':
        return ANDROID_LOG_ERROR;
      case 'F':
      case 'f':
        return ANDROID_LOG_FATAL;
      case 'S':
      case 's':
        return ANDROID_LOG_SILENT;
      default:
        break;
    }
  }
  *valid = false;
  return ANDROID_LOG_VERBOSE;
}

int minPriority() {
  int level = sMinPriority.load(std::memory_order_relaxed);
  if (level != kLevelUnread) return level;
  bool valid = true;
  level = levelFromEnvironment(&valid);
  // Racing first callers compute the same value; only the one that stores it reports a bad one.
  int unread = kLevelUnread;
  if (sMinPriority.compare_exchange_strong(unread, level, std::memory_order_relaxed) && !valid) {
    // The level is stored, so this entry does not come back here.
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s=\"%s\" is not one of V D I W E F S; using V",
                        kLevelEnv, getenv(kLevelEnv));
  }
  return level;
}

// Priorities outside VERBOSE..FATAL print as the nearest of them.
char priorityLetter(int priority) {
  static const char kLetters[] = "VDIWEF";
  if (priority < ANDROID_LOG_VERBOSE) priority = ANDROID_LOG_VERBOSE;
  if (priority > ANDROID_LOG_FATAL) priority = ANDROID_LOG_FATAL;
  return kLetters[priority - ANDROID_LOG_VERBOSE];
}

void writeAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failed print is not reported
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// The tag as the prefix shows it: a newline becomes the two characters "\n", as in the log
// files, so that a tag never starts a line of its own that a reader would take for an entry.
void oneLineTag(const char* tag, char (&out)[kTagMax + 1]) {
  size_t n = 0;
  for (const char* p = tag; *p != '\0'; ++p) {
    const bool newline = *p == '\n';
    if (n + (newline ? 2 : 1) > kTagMax) break;
    if (newline) {
      out[n++] = '\\';
      out[n++] = 'n';
    } else {
      out[n++] = *p;
    }
  }
  out[n] = '\0';
}

size_t formatPrefix(char* prefix, int priority, const char* tag) {
  char shownTag[kTagMax + 1];
  oneLineTag(tag, shownTag);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  const int n = snprintf(
      prefix, kPrefixMax, "%02d-%02d %02d:%02d:%02d.%03ld %5d %5d %c %s: ", local.tm_mon + 1,
      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000L,
      static_cast<int>(getpid()), static_cast<int>(gettid()), priorityLetter(priority), shownTag);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < kPrefixMax ? static_cast<size_t>(n) : kPrefixMax - 1;
}

// One prefixed line per text line; a final line end adds no empty line.
void writeEntry(int priority, const char* tag, const char* message) {
  char prefix[kPrefixMax];
  const size_t prefixLen = formatPrefix(prefix, priority, tag);
  char out[kOutputMax];
  size_t used = 0;
  const char* line = message;
  do {
    const char* end = strchr(line, '\n');
    const size_t lineLen = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    // A line never exceeds kMessageMax, so it always fits an empty buffer with its prefix.
    if (used + prefixLen + lineLen + 1 > kOutputMax) {
      writeAll(out, used);
      used = 0;
    }
    memcpy(out + used, prefix, prefixLen);
    used += prefixLen;
    memcpy(out + used, line, lineLen);
    used += lineLen;
    out[used++] = '\n';
    line = end != nullptr ? end + 1 : nullptr;
  } while (line != nullptr && *line != '\0');
  writeAll(out, used);
}

static_assert(kMessageMax + kPrefixMax < kOutputMax, "a line with its prefix must fit one write");

}  // namespace

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
  if (tag == nullptr) tag = "";
  Optik::Host::LogHook* hook = sHook.load(std::memory_order_acquire);
  if (hook == nullptr && priority < minPriority()) return 0;

  char message[kMessageMax];
  message[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (n < 0) message[0] = '\0';
  }

  if (hook != nullptr) {
    hook->onLog(priority, tag, message);
  } else {
    writeEntry(priority, tag, message);
  }
  return 1;
}

namespace Optik {
namespace Host {

void setLogHook(LogHook* hook) { sHook.store(hook, std::memory_order_release); }

LogHook* logHook() { return sHook.load(std::memory_order_acquire); }

// Tests re-read the level in children whose output they count: a bad value was reported by the
// process's first read, not here.
void reloadLogLevel() {
  bool valid = true;
  sMinPriority.store(levelFromEnvironment(&valid), std::memory_order_relaxed);
}

}  // namespace Host
}  // namespace Optik
