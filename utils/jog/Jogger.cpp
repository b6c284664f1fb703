// The exported configuration words, the sink's default operations and the helpers every sink
// shares.
#include "jog/Jogger.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "JogDetailsFormat.h"
#include "jog/JogInitializerImpl.h"
#include "jog/JogDetails.h"
#include "jog/JogFuncLife.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

// Every word below is constant-initialised, so code of other libraries that runs in their own
// static constructors already sees the start-up state; the start-up in Jog.cpp then applies the
// platform default level.
constexpr uint32_t kStartupMode = kModePlatform;
constexpr int32_t kStartupDetailsLevel = DETAILS_INFO;
constexpr uint32_t kFilterMaskBits = 0xFFFFF000u;

constexpr size_t kDetailsLineSize = 1024;  // one formatted details line with its NUL
// The log copy of a longer line: the Android log keeps about 4 KiB of one entry, so a larger
// buffer would only carry text the log drops.
constexpr size_t kLogCopyMax = 4096;

// printIntArray: at most 13 characters per value (a comma and ten digits fit with room), plus
// the terminating NUL, so a group that is started always ends whole.
constexpr size_t kValueChars = 13;
constexpr size_t groupSpace(size_t values) { return values * kValueChars + 1; }

int detailsPriority(DetailsType type) {
  switch (type) {
    case DETAILS_ERROR:
      return ANDROID_LOG_ERROR;
    case DETAILS_WARNING:
      return ANDROID_LOG_WARN;
    case DETAILS_INFO:
      return ANDROID_LOG_INFO;
    case DETAILS_DEBUG:
    case DETAILS_DEBUG_EXTRA:
      return ANDROID_LOG_DEBUG;
    default:
      return ANDROID_LOG_VERBOSE;
  }
}

}  // namespace

ActiveJoggerPointer Jogger::sJogger{&sPlatformJogger};
std::atomic<uint32_t> Jogger::sMode{kStartupMode};
std::atomic<uint32_t> Jogger::sModFilterMask{0};
std::atomic<uint32_t> Jogger::sNormalDetailsMask{kStartupDetailsMask};
std::atomic<int32_t> Jogger::sDetailsLevel{kStartupDetailsLevel};
std::atomic<uint32_t> JogFuncLife::sModFilterMask{0};

thread_local int32_t sTid = -1;

int32_t currentTid() {
  if (sTid < 0) sTid = static_cast<int32_t>(syscall(SYS_gettid));
  return sTid;
}

namespace {

// fork() copies the forking thread's cached ID into the child, where the thread has another.
void resetTidInChild() { sTid = -1; }

const int sTidForkHandler = pthread_atfork(nullptr, nullptr, resetTidInChild);

}  // namespace

void Jogger::onLogSubreqs(uint32_t, const char*, RequestTypeId, uint32_t, RequestTypeId,
                          const uint32_t*, size_t) {}
void Jogger::onLogDetails(uint32_t, const char*, DetailsType, const char*, size_t) {}
void Jogger::onLogValue(uint32_t, const char*, const char*, int32_t) {}
void Jogger::onFlush(int32_t) {}
void Jogger::onInit() {}
void Jogger::onUninit() {}
Jogger::~Jogger() = default;

void Jogger::onLogDetailsArgs(uint32_t moduleId, const char* tag, DetailsType type,
                              const char* format, const uint8_t* args, size_t argBytes) {
  char text[kDetailsLineSize];
  int length = 0;
  formatCapturedDetails(text, sizeof(text), format, args, argBytes, &length);
  if (length < 0) return;
  onLogDetails(moduleId, tag, type, text, static_cast<size_t>(length));
}

void Jogger::addModFilterMask(uint32_t mask) {
  // Unlocked read-modify-write by design: only start-up code adds bits, one caller at a time.
  const uint32_t current = sModFilterMask.load(std::memory_order_relaxed);
  sModFilterMask.store(current | (mask & kFilterMaskBits), std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

Jogger* getDefaultJogger() { return &sPlatformJogger; }

size_t printIntArray(char* buffer, size_t bufferSize, const uint32_t* values, size_t count) {
  if (count == 0) return 0;
  size_t remaining = count;
  char* position = buffer;
  size_t space = bufferSize;
  const uint32_t* v = values;
  while (remaining > 0) {
    int written;
    size_t group;
    if (remaining >= 4 && space >= groupSpace(4)) {
      group = 4;
      written = snprintf(position, space, ",%u,%u,%u,%u", v[0], v[1], v[2], v[3]);
    } else if (remaining >= 3 && space >= groupSpace(3)) {
      group = 3;
      written = snprintf(position, space, ",%u,%u,%u", v[0], v[1], v[2]);
    } else if (remaining >= 2 && space >= groupSpace(2)) {
      group = 2;
      written = snprintf(position, space, ",%u,%u", v[0], v[1]);
    } else if (space >= groupSpace(1)) {
      group = 1;
      written = snprintf(position, space, ",%u", v[0]);
    } else {
      break;
    }
    const size_t advance = written > 0 ? static_cast<size_t>(written) : 0;
    position += advance;
    space -= advance;
    remaining -= group;
    v += group;
  }
  return count - remaining;
}

namespace {

void printLogCopy(const char* tag, DetailsType type, const char* text, const char* func, int line,
                  const char* file) {
  if (type == DETAILS_ERROR) {
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s (%s){#%d:%s}", text, func, line, file);
  } else {
    __android_log_print(detailsPriority(type), tag, "%s", text);
  }
}

// A line too long for the stack buffer is formatted again, whole up to what the log keeps. Out
// of line, so the common path's frame stays as small as the one buffer it needs.
__attribute__((noinline, format(printf, 6, 0))) void printLongLogCopy(
    const char* tag, DetailsType type, const char* func, int line, const char* file,
    const char* format, va_list args) {
  char text[kLogCopyMax];
  if (vsnprintf(text, sizeof(text), format, args) >= 0) {
    printLogCopy(tag, type, text, func, line, file);
  }
}

__attribute__((format(printf, 6, 0))) void printPlatformCopy(const char* tag, DetailsType type,
                                                             const char* func, int line,
                                                             const char* file, const char* format,
                                                             va_list args) {
  char text[kDetailsLineSize];
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(text, sizeof(text), format, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(text)) {
    printLogCopy(tag, type, text, func, line, file);
  } else if (n >= 0) {
    printLongLogCopy(tag, type, func, line, file, format, again);
  }
  va_end(again);
}

}  // namespace

namespace detail {

void logDetailsPlatformCopy(const char* tag, DetailsType type, const char* func, int line,
                            const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printPlatformCopy(tag, type, func, line, file, format, args);
  va_end(args);
}

}  // namespace detail

// The reporting macros inline the same function, so the two gates cannot drift apart.
bool detailsPass(uint32_t moduleId, DetailsType type) {
  return detail::camJogDetailsGate(moduleId, type);
}

void logDetails(uint32_t moduleId, const char* tag, DetailsType type, const char* func, int line,
                const char* file, const char* format, ...) {
  if (!detailsPass(moduleId, type)) return;
  const uint32_t mode = Jogger::sMode.load(std::memory_order_relaxed);

  if (mode & kModePlatform) {
    va_list args;
    va_start(args, format);
    printPlatformCopy(tag, type, func, line, file, format, args);
    va_end(args);
  }

  if (mode & (kModeFile | kModePassive)) {
    char text[kDetailsLineSize] = {};
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) return;
    text[sizeof(text) - 1] = '\0';
    Jogger::active()->onLogDetails(moduleId, tag, type, text, static_cast<size_t>(n));
  }
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
