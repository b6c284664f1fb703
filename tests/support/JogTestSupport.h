// Helpers shared by the test suites.
//
//   LogCapture      installs a log hook for its lifetime and keeps every entry
//                   (priority, tag, text); entries(), clear(), contains(substr), count(substr).
//   TraceCapture    installs a trace hook for its lifetime and keeps every marker text;
//                   markers(), clear(), contains(substr), count(substr).
//   ScopedProperty  sets (or, with a null value, clears) a host property and restores the
//                   previous state on destruction.
//   TempDir         a fresh folder under /tmp, removed with its content on destruction; path().
//   runInChild      runs a body in a forked child with its standard error captured.
//
// Threading: the captures may be fed from any thread (a mutex inside). Hooks are process-wide:
// install a capture before the threads that log or trace start and destroy it after they have
// been joined; captures nest (the previous hook comes back on destruction, so destroy them in
// reverse order of creation). The other helpers are for the test's main thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jogplatform/Log.h"
#include "jogplatform/Trace.h"

// Sanitized builds run several times slower: tests that log millions of records or crash many
// children scale their work down there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define JOG_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define JOG_TEST_SANITIZED 1
#endif
#endif

namespace JogTest {

#ifdef JOG_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct LogEntry {
  int priority;
  std::string tag;
  std::string text;
};

class LogCapture : public Optik::Host::LogHook {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void onLog(int priority, const char* tag, const char* text) override;

  std::vector<LogEntry> entries() const;
  void clear();
  // True when the text of some entry contains substr.
  bool contains(const std::string& substr) const;
  // The number of entries whose text contains substr.
  size_t count(const std::string& substr) const;

 private:
  Optik::Host::LogHook* mPrevious;
  mutable std::mutex mLock;
  std::vector<LogEntry> mEntries;  // guarded by mLock
};

class TraceCapture : public Optik::Host::TraceHook {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  void onMarker(const char* marker) override;

  std::vector<std::string> markers() const;
  void clear();
  // True when some marker contains substr.
  bool contains(const std::string& substr) const;
  // The number of markers that contain substr.
  size_t count(const std::string& substr) const;

 private:
  Optik::Host::TraceHook* mPrevious;
  mutable std::mutex mLock;
  std::vector<std::string> mMarkers;  // guarded by mLock
};

class ScopedProperty {
 public:
  // A null value clears the key for the scope.
  ScopedProperty(const std::string& key, const char* value);
  ScopedProperty(const std::string& key, const std::string& value);
  ~ScopedProperty();
  ScopedProperty(const ScopedProperty&) = delete;
  ScopedProperty& operator=(const ScopedProperty&) = delete;

 private:
  std::string mKey;
  bool mHadValue;
  std::string mPrevious;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

struct ChildResult {
  bool exited;    // ended through exit or _exit
  int exitCode;   // valid when exited
  bool signaled;  // ended by a signal
  int signal;     // valid when signaled
  std::string stderrText;
  bool timedOut;  // killed by runInChild after kChildTimeoutSeconds
};

constexpr int kChildTimeoutSeconds = 60;
constexpr int kChildThrewExitCode = 2;  // body ended with an exception

// Forks; the child points standard error at a pipe, runs body and ends with _exit(0), with
// _exit(1) when body recorded a test failure (the failure text goes to the child's standard
// output, which is the test's), or with _exit(kChildThrewExitCode) when body threw. The parent
// reads the pipe to its end and reaps the child; a child still running after
// kChildTimeoutSeconds is killed with SIGKILL and reported as timedOut. Hooks installed in the
// parent stay installed in the child.
ChildResult runInChild(std::function<void()> body);

}  // namespace JogTest
