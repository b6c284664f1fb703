/*
 * Lets a test observe and fence in its side effects: log lines, trace markers, properties,
 * temporary files and crashes. The capture and property types work by scope, saving what was in
 * place on construction and putting it back on destruction, so nested ones must end in reverse
 * order. Captured entries sit behind a mutex, as hooks may be called while a test thread reads.
 * runInChild forks, collects the child's standard error through a pipe, then reaps it and turns
 * its wait status into a ChildResult.
 */
#include "JogTestSupport.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "jogplatform/Properties.h"

namespace JogTest {

namespace {

// Counts strings, not occurrences: "abab" searched for "ab" adds one. An empty substr matches
// every string.
size_t countContaining(const std::vector<std::string>& texts, const std::string& substr) {
  size_t n = 0;
  for (const std::string& text : texts) {
    if (text.find(substr) != std::string::npos) ++n;
  }
  return n;
}

// Failures recorded so far by the running test (0 outside a test).
int failureCount() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  const ::testing::TestResult* result = info->result();
  int failures = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failures;
  }
  return failures;
}

}  // namespace

// ---- LogCapture ----

LogCapture::LogCapture() : mPrevious(Optik::Host::logHook()) { Optik::Host::setLogHook(this); }

LogCapture::~LogCapture() { Optik::Host::setLogHook(mPrevious); }

void LogCapture::onLog(int priority, const char* tag, const char* text) {
  std::lock_guard<std::mutex> guard(mLock);
  // Null becomes an empty string, since a std::string must not be built from a null pointer.
  mEntries.push_back(LogEntry{priority, tag != nullptr ? tag : "", text != nullptr ? text : ""});
}

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mEntries;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(mLock);
  mEntries.clear();
}

// Takes no lock itself: count() does, and a std::mutex must not be locked twice by one thread.
bool LogCapture::contains(const std::string& substr) const { return count(substr) > 0; }

size_t LogCapture::count(const std::string& substr) const {
  std::lock_guard<std::mutex> guard(mLock);
  size_t n = 0;
  for (const LogEntry& entry : mEntries) {
    if (entry.text.find(substr) != std::string::npos) ++n;
  }
  return n;
}

// ---- TraceCapture ----

TraceCapture::TraceCapture() : mPrevious(Optik::Host::traceHook()) {
  Optik::Host::setTraceHook(this);
}

TraceCapture::~TraceCapture() { Optik::Host::setTraceHook(mPrevious); }

void TraceCapture::onMarker(const char* marker) {
  std::lock_guard<std::mutex> guard(mLock);
  mMarkers.emplace_back(marker != nullptr ? marker : "");
}

std::vector<std::string> TraceCapture::markers() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mMarkers;
}

void TraceCapture::clear() {
  std::lock_guard<std::mutex> guard(mLock);
  mMarkers.clear();
}

bool TraceCapture::contains(const std::string& substr) const { return count(substr) > 0; }

size_t TraceCapture::count(const std::string& substr) const {
  std::lock_guard<std::mutex> guard(mLock);
  return countContaining(mMarkers, substr);
}

// ---- ScopedProperty ----

ScopedProperty::ScopedProperty(const std::string& key, const char* value)
    : mKey(key), mHadValue(Optik::Host::hasProperty(key.c_str())) {
  // The old value has to be read before setProperty below replaces it. mHadValue keeps an absent
  // key apart from one that is set but empty.
  if (mHadValue) {
    char previous[PROPERTY_VALUE_MAX];
    property_get(mKey.c_str(), previous, "");
    mPrevious = previous;
  }
  Optik::Host::setProperty(mKey.c_str(), value);
}

ScopedProperty::ScopedProperty(const std::string& key, const std::string& value)
    : ScopedProperty(key, value.c_str()) {}

ScopedProperty::~ScopedProperty() {
  Optik::Host::setProperty(mKey.c_str(), mHadValue ? mPrevious.c_str() : nullptr);
}

// ---- TempDir ----

TempDir::TempDir() {
  char pattern[] = "/tmp/jogtest.XXXXXX";
  // mkdtemp writes the final name over the X's, hence a local array and not a string literal. On
  // failure mPath stays empty, which the destructor takes as nothing to remove.
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: errno " << errno;
    return;
  }
  mPath = pattern;
}

TempDir::~TempDir() {
  if (mPath.empty()) return;
  // FTW_DEPTH visits a directory after its contents, so it is empty when remove() reaches it.
  // FTW_PHYS does not follow symbolic links, so a link is removed and its target left alone.
  nftw(
      mPath.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        remove(path);  // keep going: remove what can be removed
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// ---- runInChild ----

ChildResult runInChild(std::function<void()> body) {
  // Returned as it stands when the pipe or the fork fails: neither exited nor signaled, exit code
  // -1.
  ChildResult result{false, -1, false, 0, std::string(), false};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed: errno " << errno;
    return result;
  }
  // Buffered output would otherwise be written twice, once by each process.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: errno " << errno;
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    // Children crash on purpose: a core of each (tens of MB with a sink's buffers) would make a
    // test's time that of the disk, and fill it, on a machine that keeps cores.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    // The fork copies the failures the parent has already recorded, so only an increase counts: 2
    // before and 3 after gives exit code 1. The child's own records are lost with it; the exit
    // code is what tells the parent.
    const int failuresBefore = failureCount();
    // An exception must not unwind into the parent's test code running on in this process.
    try {
      body();
    } catch (...) {
      fputs("[runInChild: body threw an exception]\n", stderr);
      fflush(nullptr);
      _exit(kChildThrewExitCode);
    }
    const bool failed = failureCount() > failuresBefore;
    // _exit skips atexit handlers and static destructors, which belong to the parent, but also the
    // stdio flush, so that is done by hand.
    fflush(nullptr);
    _exit(failed ? 1 : 0);
  }

  // The parent's copy of the write end must go, or read() would never report end of file.
  close(fds[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kChildTimeoutSeconds);
  constexpr int kDrainAfterKillMs = 1000;  // a grandchild may still hold the pipe
  bool killed = false;
  auto drainDeadline = deadline;
  char buffer[4096];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = killed ? drainDeadline : deadline;
    // Passing the limit has two stages: first the child is killed and the limit moves 1000 ms on
    // to collect remaining output, then the loop gives up.
    if (now >= limit) {
      if (killed) break;
      kill(pid, SIGKILL);
      killed = true;
      drainDeadline = now + std::chrono::milliseconds(kDrainAfterKillMs);
      continue;
    }
    // The cast rounds down, so 1 is added: with 0.4 ms left, poll would get 0 and spin until the
    // limit; it gets 1 instead.
    const int waitMs =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count()) +
        1;
    struct pollfd pfd = {fds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.stderrText.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);

  // The pipe can end before the child does (it may close its standard error): reap it within the
  // same time bound.
  int status = 0;
  constexpr auto kReapPoll = std::chrono::milliseconds(10);
  for (;;) {
    // Before a kill this polls, so that the deadline still applies; after SIGKILL, which cannot be
    // caught, it can block until the child is reaped.
    const pid_t done = waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        killed = true;
      } else {
        std::this_thread::sleep_for(kReapPoll);
      }
    }
  }
  // The exit code and signal number have meaning only for the matching kind of end; the other
  // field gets -1 or 0.
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
  result.signaled = WIFSIGNALED(status);
  result.signal = result.signaled ? WTERMSIG(status) : 0;
  result.timedOut = killed;
  if (killed) {
    result.stderrText +=
        "[runInChild: child killed after " + std::to_string(kChildTimeoutSeconds) + " s]\n";
  }
  return result;
}

}  // namespace JogTest
