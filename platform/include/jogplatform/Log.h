// Host Android log: entries go to standard error in the threadtime layout, one write per entry
// ("MM-DD HH:MM:SS.mmm  PID  TID P TAG: message", one such line per text line; a newline inside
// the tag is shown as the two characters "\n", the tag is cut after 128 characters).
// JOG_LOG_LEVEL (a letter V D I W E F, or S for nothing) sets the lowest priority written; it is
// read once, by the first entry, and any other value gives V with one WARN line under the tag
// "Log".
// A hook may take every entry instead (the level does not apply to the hook).
//
// Limits: the formatted message is cut after 4095 bytes. An entry whose lines with their
// prefixes exceed 8 KiB goes out in more than one write, split between lines. The call uses
// about 12 KiB of stack, allocates nothing and takes no lock.
#pragma once

enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8,
};

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace Optik {
namespace Host {

// Receives every log entry (already formatted) instead of standard error. Called concurrently
// from any thread; must not log itself.
class LogHook {
 public:
  virtual void onLog(int priority, const char* tag, const char* text) = 0;

 protected:
  ~LogHook() = default;
};

// Installs the hook (null restores standard error). Install before the threads that log start.
void setLogHook(LogHook* hook);
// The installed hook, or null.
LogHook* logHook();
// Reads JOG_LOG_LEVEL again (tests change it in a child process); a bad value is not reported
// again.
void reloadLogLevel();

}  // namespace Host
}  // namespace Optik
