// Host exception report and trace pause.
#include "jogplatform/Kre.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "jogplatform/Log.h"
#include "jogplatform/Trace.h"

namespace Optik {
namespace Host {

namespace {

std::atomic<KreHook*> sKreHook{nullptr};

constexpr int kChangeWaitSpins = 1000;  // yields a change waits for another one under way
constexpr int kReadTries = 1000;        // reads of the log file path a change may spoil

// A sequence lock over a fixed buffer: the sequence is odd while a change is under way, and a
// reader keeps a copy only when the sequence was even and the same before and after it. Every
// character is an atomic, so a copy spoiled by a change is a retry, never a data race.
struct ReportLogFile {
  std::atomic<uint32_t> sequence{0};
  std::atomic<char> text[kReportLogFileMax] = {};

  // Makes the sequence odd; false when another change stays under way.
  bool beginChange(uint32_t* started) {
    for (int spin = 0; spin < kChangeWaitSpins; ++spin) {
      uint32_t current = sequence.load(std::memory_order_relaxed);
      if ((current & 1u) == 0 &&
          sequence.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
        // Orders the odd sequence before the characters, for a reader that sees any of them.
        std::atomic_thread_fence(std::memory_order_release);
        *started = current + 1;
        return true;
      }
      sched_yield();
    }
    return false;
  }
  void endChange(uint32_t started) { sequence.store(started + 1, std::memory_order_release); }

  bool equals(const char* path) const {
    for (size_t i = 0; i < kReportLogFileMax; ++i) {
      const char c = text[i].load(std::memory_order_relaxed);
      if (c != path[i]) return false;
      if (c == '\0') return true;
    }
    return false;
  }

  // Copies the recorded path into out (kReportLogFileMax bytes); false when there is none.
  bool read(char* out) const {
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
      const uint32_t before = sequence.load(std::memory_order_acquire);
      if ((before & 1u) != 0) {
        sched_yield();
        continue;
      }
      for (size_t i = 0; i < kReportLogFileMax; ++i) {
        out[i] = text[i].load(std::memory_order_relaxed);
        if (out[i] == '\0') break;
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) == before) return out[0] != '\0';
    }
    return false;
  }
};

ReportLogFile sReportLogFile;

}  // namespace

void setKreHook(KreHook* hook) { sKreHook.store(hook, std::memory_order_release); }

void setReportLogFile(const char* path) {
  const size_t length = path != nullptr ? strnlen(path, kReportLogFileMax) : 0;
  uint32_t started = 0;
  if (!sReportLogFile.beginChange(&started)) return;
  // An over-long path is not cut to a name that may belong to another file.
  const size_t kept = length < kReportLogFileMax ? length : 0;
  for (size_t i = 0; i < kept; ++i) {
    sReportLogFile.text[i].store(path[i], std::memory_order_relaxed);
  }
  sReportLogFile.text[kept].store('\0', std::memory_order_relaxed);
  sReportLogFile.endChange(started);
}

void clearReportLogFile(const char* path) {
  if (path == nullptr) return;
  uint32_t started = 0;
  if (!sReportLogFile.beginChange(&started)) return;
  if (sReportLogFile.equals(path)) sReportLogFile.text[0].store('\0', std::memory_order_relaxed);
  sReportLogFile.endChange(started);
}

}  // namespace Host

namespace Utils {
namespace Kre {

namespace {

constexpr size_t kReportSize = 4096;
constexpr size_t kPathSize = 512;
constexpr size_t kHeaderSize = 2048;
constexpr size_t kThreadNameSize = 16;  // the kernel's limit, NUL included
constexpr int kMaxNameAttempts = 1000;  // kre_<pid>_<stamp>_<n>.txt on collisions
constexpr const char* kKreTag = "Kre";
// Where the trace markers go when no JOG_TRACE_FILE redirects them, in the order tried.
constexpr const char* kTracefsRoots[] = {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"};

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// What a reader needs to find the rest: when, which process and thread, and which log file holds
// the back traces and the request dump written before the report.
int formatHeader(char* header, size_t size, const timespec& now, const struct tm& local,
                 const char* module, const char* path) {
  char date[64];
  strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
  char zone[16];
  strftime(zone, sizeof(zone), "%z", &local);
  char threadName[kThreadNameSize] = "";
  pthread_getname_np(pthread_self(), threadName, sizeof(threadName));
  char logFile[Host::kReportLogFileMax];
  char logFileLine[Host::kReportLogFileMax + 16] = "";
  if (Host::sReportLogFile.read(logFile)) {
    snprintf(logFileLine, sizeof(logFileLine), "Log file: %s\n", logFile);
  }
  // The caller's path, when it gives one; the watchdog gives none, and an empty line says nothing.
  const bool hasPath = path != nullptr && path[0] != '\0';
  return snprintf(header, size,
                  "Time: %s.%03ld %s\nProcess: %s (pid %d)\nThread: %s (tid %d)\n%s"
                  "Module: %s\n%s%s%s",
                  date, now.tv_nsec / 1000000, zone, program_invocation_short_name,
                  static_cast<int>(getpid()), threadName, static_cast<int>(syscall(SYS_gettid)),
                  logFileLine, module != nullptr ? module : "", hasPath ? "Path: " : "",
                  hasPath ? path : "", hasPath ? "\n" : "");
}

// A new file in dir; never replaces an existing report.
void writeReportFile(const char* dir, const char* module, const char* path, const char* text) {
  char stamp[32];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
  char fileName[kPathSize];
  int fd = -1;
  for (int attempt = 0; attempt < kMaxNameAttempts && fd < 0; ++attempt) {
    int length;
    if (attempt == 0) {
      length = snprintf(fileName, sizeof(fileName), "%s/kre_%d_%s.txt", dir,
                        static_cast<int>(getpid()), stamp);
    } else {
      length = snprintf(fileName, sizeof(fileName), "%s/kre_%d_%s_%d.txt", dir,
                        static_cast<int>(getpid()), stamp, attempt);
    }
    if (length < 0 || static_cast<size_t>(length) >= sizeof(fileName)) {
      break;
    }
    fd = open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kKreTag, "cannot create a report file in %s, errno = %d",
                        dir, errno);
    return;
  }
  char header[kHeaderSize];
  const int headerLength = formatHeader(header, sizeof(header), now, local, module, path);
  bool ok = headerLength > 0 &&
            writeAll(fd, header, std::min(static_cast<size_t>(headerLength), sizeof(header) - 1));
  ok = ok && writeAll(fd, text, strlen(text)) && writeAll(fd, "\n", 1);
  fsync(fd);
  close(fd);
  if (!ok) {
    __android_log_print(ANDROID_LOG_ERROR, kKreTag, "report file %s is incomplete", fileName);
  }
}

}  // namespace

void triggerKreException(const char* module, const char* path, const char* format, ...) {
  char text[kReportSize];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (length < 0) {
    text[0] = '\0';
  }
  if (Host::KreHook* hook = Host::sKreHook.load(std::memory_order_acquire)) {
    hook->onReport(module, path, text);
    return;
  }
  __android_log_print(ANDROID_LOG_ERROR, kKreTag, "Exception report from %s%s%s",
                      module != nullptr ? module : "?", path != nullptr ? ", " : "",
                      path != nullptr ? path : "");
  __android_log_print(ANDROID_LOG_ERROR, kKreTag, "%s", text);
  const char* dir = getenv("JOG_KRE_DIR");
  if (dir != nullptr && dir[0] != '\0') {
    writeReportFile(dir, module, path, text);
  }
}

void triggerTracePause() {
  // Markers redirected to a file: no kernel recording to pause.
  const char* traceFile = getenv("JOG_TRACE_FILE");
  if (traceFile != nullptr && traceFile[0] != '\0') {
    return;
  }
  if ((atrace_get_enabled_tags() & ATRACE_TAG_CAMERA) == 0) {
    return;
  }
  for (const char* root : kTracefsRoots) {
    char marker[kPathSize];
    snprintf(marker, sizeof(marker), "%s/trace_marker", root);
    if (access(marker, W_OK) != 0) {
      continue;
    }
    char tracingOn[kPathSize];
    snprintf(tracingOn, sizeof(tracingOn), "%s/tracing_on", root);
    const int fd = open(tracingOn, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      writeAll(fd, "0", 1);
      close(fd);
    }
    return;
  }
}

}  // namespace Kre
}  // namespace Utils
}  // namespace Optik
