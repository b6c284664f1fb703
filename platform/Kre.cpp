// Host exception report and trace pause.
#include "jogplatform/Kre.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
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
}

void setKreHook(KreHook* hook) { sKreHook.store(hook, std::memory_order_release); }

}  // namespace Host

namespace Utils {
namespace Kre {

namespace {

constexpr size_t kReportSize = 4096;
constexpr size_t kPathSize = 512;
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

// A new file in dir; never replaces an existing report.
void writeReportFile(const char* dir, const char* module, const char* path, const char* text) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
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
  char header[kPathSize];
  const int headerLength = snprintf(header, sizeof(header), "Module: %s\nPath: %s\n",
                                    module != nullptr ? module : "", path != nullptr ? path : "");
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
