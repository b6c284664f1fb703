// Host trace markers: tracefs trace_marker, an ftrace text file named by JOG_TRACE_FILE, or an
// in-process hook.
//
// Threading: markers come from any thread. The tag word, the hook and the output are atomics;
// a marker takes no lock and allocates nothing. The output is opened once under openLock by
// whichever marker comes first; every marker then goes out with one write, so lines from
// different threads never interleave (O_APPEND for the file). Lock order: refreshLock, then the
// property table's lock.
#include "jogplatform/Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace {

constexpr const char* kTag = "Trace";
constexpr const char* kTraceTagsKey = "debug.atrace.tags.enableflags";
constexpr const char* kTraceFileEnv = "JOG_TRACE_FILE";
constexpr const char* kTracefsMarkers[] = {
    "/sys/kernel/tracing/trace_marker",
    "/sys/kernel/debug/tracing/trace_marker",
};
// Column header of ftrace text output; trace viewers look for the first line.
constexpr const char kTraceFileHeader[] =
    "# tracer: nop\n"
    "#\n"
    "#           TASK-PID     CPU#  ||||   TIMESTAMP  FUNCTION\n"
    "#              | |         |   ||||      |         |\n";

// Bit 63 is no tag: while it is set the word has not been read from the property yet.
constexpr uint64_t kTagsNotReady = uint64_t{1} << 63;
constexpr size_t kMarkerMax = 1024;            // marker text with NUL; longer names are cut
constexpr size_t kLineMax = kMarkerMax + 128;  // ftrace line: marker plus task, time and event
constexpr size_t kCommMax = 16;                // thread name with NUL, as the kernel keeps it
// The clock marker: the wall time when it was written, so a reader can map the trace clock (the
// line's own time) to the log's time. Written before the first marker of an output and then
// before the first marker of every new second of the monotonic clock.
constexpr const char* kClockMarkerFormat = "jog clock|real=%lld.%06ld|zone=%+ld";
constexpr int64_t kNoClockSecond = -1;

// Output word: kUnopened until the first marker opens an output, kNoOutput when none could be
// opened, else (fd << 1) | kFileBit.
constexpr int kUnopened = -2;
constexpr int kNoOutput = -1;
constexpr int kFileBit = 1;

std::atomic<uint64_t> sTags{kTagsNotReady};
std::atomic<Optik::Host::TraceHook*> sHook{nullptr};
std::atomic<int> sOutput{kUnopened};
std::atomic<int> sPid{0};  // 0 until read; cleared in a forked child
std::mutex sRefreshLock;   // serialises refreshes so the last one stores the latest value
std::mutex sOpenLock;      // guards opening and closing the output
// The monotonic second of the last clock marker; kNoClockSecond while the output has none.
std::atomic<int64_t> sClockSecond{kNoClockSecond};

void clearPidInChild() { sPid.store(0, std::memory_order_relaxed); }
[[maybe_unused]] const int sAtforkRegistered = pthread_atfork(nullptr, nullptr, clearPidInChild);

int currentPid() {
  int pid = sPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<int>(getpid());
    sPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

int openTraceFile(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Once per output opening: later markers find kNoOutput and are dropped without a word.
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "%s=%s cannot be opened: %s; trace markers are dropped", kTraceFileEnv,
                        path, strerror(errno));
    return kNoOutput;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size == 0) {
    (void)!write(fd, kTraceFileHeader, sizeof(kTraceFileHeader) - 1);
  }
  return (fd << 1) | kFileBit;
}

// Called with sOpenLock held.
int openOutput() {
  tzset();  // the clock marker's local zone, loaded here rather than at a later marker
  const char* path = getenv(kTraceFileEnv);
  if (path != nullptr && path[0] != '\0') return openTraceFile(path);
  for (const char* marker : kTracefsMarkers) {
    const int fd = open(marker, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) return fd << 1;
  }
  return kNoOutput;
}

int output() {
  int out = sOutput.load(std::memory_order_acquire);
  if (out != kUnopened) return out;
  std::lock_guard<std::mutex> guard(sOpenLock);
  out = sOutput.load(std::memory_order_relaxed);
  if (out == kUnopened) {
    out = openOutput();
    sOutput.store(out, std::memory_order_release);
  }
  return out;
}

void writeFileLine(int fd, const char* marker, const struct timespec& now) {
  char comm[kCommMax] = {};
  if (prctl(PR_GET_NAME, comm, 0, 0, 0) != 0) strcpy(comm, "<...>");
  char line[kLineMax];
  int n =
      snprintf(line, sizeof(line), "%s-%d [000] .... %" PRIu64 ".%06ld: tracing_mark_write: %s\n",
               comm, static_cast<int>(gettid()), static_cast<uint64_t>(now.tv_sec),
               static_cast<long>(now.tv_nsec / 1000), marker);
  if (n < 0) return;
  if (static_cast<size_t>(n) >= sizeof(line)) {
    n = sizeof(line) - 1;
    line[n - 1] = '\n';
  }
  (void)!write(fd, line, static_cast<size_t>(n));
}

void writeMarker(int out, const char* marker, const struct timespec& now) {
  const int fd = out >> 1;
  if (out & kFileBit) {
    writeFileLine(fd, marker, now);
  } else {
    (void)!write(fd, marker, strlen(marker));
  }
}

// One thread per second wins the exchange and writes the clock marker; the others go on.
void maybeWriteClockMarker(int out, const struct timespec& now) {
  int64_t last = sClockSecond.load(std::memory_order_relaxed);
  if (last >= now.tv_sec) return;
  if (!sClockSecond.compare_exchange_strong(last, now.tv_sec, std::memory_order_relaxed)) return;
  struct timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  struct tm local;
  const long zone = localtime_r(&real.tv_sec, &local) != nullptr ? local.tm_gmtoff : 0;
  char marker[kMarkerMax];
  snprintf(marker, sizeof(marker), kClockMarkerFormat, static_cast<long long>(real.tv_sec),
           static_cast<long>(real.tv_nsec / 1000), zone);
  writeMarker(out, marker, now);
}

void emit(const char* marker) {
  Optik::Host::TraceHook* hook = sHook.load(std::memory_order_acquire);
  if (hook != nullptr) {
    hook->onMarker(marker);
    return;
  }
  const int out = output();
  if (out < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  maybeWriteClockMarker(out, now);
  writeMarker(out, marker, now);
}

const char* orEmpty(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

extern "C" uint64_t atrace_get_enabled_tags() {
  const uint64_t tags = sTags.load(std::memory_order_relaxed);
  if (__builtin_expect((tags & kTagsNotReady) == 0, 1)) return tags;
  Optik::Host::refreshTraceTags();
  return sTags.load(std::memory_order_relaxed);
}

extern "C" void atrace_begin_body(const char* name) {
  char marker[kMarkerMax];
  snprintf(marker, sizeof(marker), "B|%d|%s", currentPid(), orEmpty(name));
  emit(marker);
}

extern "C" void atrace_end_body() {
  char marker[kMarkerMax];
  snprintf(marker, sizeof(marker), "E|%d", currentPid());
  emit(marker);
}

extern "C" void atrace_async_begin_body(const char* name, int32_t cookie) {
  char marker[kMarkerMax];
  snprintf(marker, sizeof(marker), "S|%d|%s|%" PRId32, currentPid(), orEmpty(name), cookie);
  emit(marker);
}

extern "C" void atrace_async_end_body(const char* name, int32_t cookie) {
  char marker[kMarkerMax];
  snprintf(marker, sizeof(marker), "F|%d|%s|%" PRId32, currentPid(), orEmpty(name), cookie);
  emit(marker);
}

extern "C" void atrace_int_body(const char* name, int32_t value) {
  char marker[kMarkerMax];
  snprintf(marker, sizeof(marker), "C|%d|%s|%" PRId32, currentPid(), orEmpty(name), value);
  emit(marker);
}

namespace Optik {
namespace Host {

void setTraceHook(TraceHook* hook) { sHook.store(hook, std::memory_order_release); }

TraceHook* traceHook() { return sHook.load(std::memory_order_acquire); }

void refreshTraceTags() {
  std::lock_guard<std::mutex> guard(sRefreshLock);
  const int64_t value = Utils::Properties::property_get_int64(kTraceTagsKey, 0);
  // A sequentially consistent store is the writer's full barrier; readers load relaxed.
  sTags.store(static_cast<uint64_t>(value) & ~kTagsNotReady, std::memory_order_seq_cst);
}

void resetTraceOutput() {
  std::lock_guard<std::mutex> guard(sOpenLock);
  const int out = sOutput.exchange(kUnopened, std::memory_order_acq_rel);
  if (out >= 0) close(out >> 1);
  sClockSecond.store(kNoClockSecond, std::memory_order_relaxed);
}

}  // namespace Host
}  // namespace Optik
