// Timeout handling: the TIMEOUT line and process back trace, the final dump with the
// finalizers, the printers of long texts, the CPU-load sample, the key-module search and the
// exception functions that end a forced stop.
#include "JogGuardTimeout.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <re2/re2.h>

#include "JogGuardLog.h"
#include "JogGuardMonitor.h"
#include "diag/JogRTDiagImpl.h"
#include "jog/JogTable.h"
#include "jogplatform/Backtrace.h"
#include "jogplatform/Kre.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

constexpr const char* kKreModule = "Camera/JogGuard";

namespace {

constexpr size_t kLineSize = 1024;
constexpr size_t kChunkChars = 511;  // one printed line or log entry of a long text
constexpr size_t kCpuReadBytes = 100;
constexpr ssize_t kCpuMinBytes = 11;
constexpr int kFinalizeSettleMs = 200;

bool fileSinkActive() {
  return (Jogger::sMode.load(std::memory_order_relaxed) & (kModeFile | kModePassive)) != 0;
}

// One INFO line of the library's module, without the level and mask gate of logDetails.
void printInfoLine(const char* line) {
  const uint32_t mode = Jogger::sMode.load(std::memory_order_relaxed);
  if ((mode & kModePlatform) != 0) {
    __android_log_print(ANDROID_LOG_INFO, kGuardTag, "%s", line);
  }
  if ((mode & (kModeFile | kModePassive)) != 0) {
    char buffer[kLineSize];
    const int length = snprintf(buffer, sizeof(buffer), "%s", line);
    if (length >= 0) {
      Jogger::active()->onLogDetails(JOG_MODULE_ID, kGuardTag, DETAILS_INFO, buffer,
                                     static_cast<size_t>(length));
    }
  }
}

void printText(const char* text) {
  const char* p = text;
  if (fileSinkActive()) {
    while (JogGuardMonitor::printToFileLog(p, &p)) {
    }
  } else {
    while (JogGuardMonitor::printToPlatformLog(p, &p)) {
    }
  }
}

}  // namespace

void JogGuardMonitor::onTimeout(unsigned int moduleId, int tid, const char* what, int elapsed,
                                std::string* backtrace) {
  Optik::Utils::Kre::triggerTracePause();
  if (tid >= 1) {
    JOG_GUARD_LOG(DETAILS_ERROR, "onTimeout", "TIMEOUT tid=%d %s, executed %d ms. M[%s:%x]", tid,
                  what, elapsed, moduleNameOrUnknown(moduleId), moduleId);
  } else {
    JOG_GUARD_LOG(DETAILS_ERROR, "onTimeout", "TIMEOUT %s, executed %d ms", what, elapsed);
  }
  printBacktracesOfProcess(backtrace);
}

void JogGuardMonitor::finalize() {
  JogRTDiagImpl::sSingleton.dumpToLog(kGuardTag);
  std::list<std::weak_ptr<JogGuard::IFinalizer>> copy;
  {
    std::lock_guard<std::mutex> held(lock);
    copy = finalizers;
  }
  __android_log_print(ANDROID_LOG_INFO, kGuardTag, "Run finalizers");
  const JogGuard::FinalizerCaller caller{JOG_MODULE_ID, kGuardTag};
  for (const std::weak_ptr<JogGuard::IFinalizer>& entry : copy) {
    if (std::shared_ptr<JogGuard::IFinalizer> finalizer = entry.lock()) {
      finalizer->onFinalize(caller);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kFinalizeSettleMs));
  // Without the lock: the patrol holds it again once its wait has ended (through the sink flush
  // and the report), and a dump that completes during the flush still counts. The notification
  // cannot come too early: the copy above needed the lock, which the patrol gives up only by
  // waiting.
  dumpDone.store(true, std::memory_order_release);
  dumpCond.notify_all();
}

void JogGuardMonitor::printBacktraceOfThread(int tid) {
  std::string text;
  Optik::Utils::Backtrace::unwindThreadBT(tid, &text);
  printText(text.c_str());
}

void JogGuardMonitor::printBacktracesOfProcess(std::string* backtrace) {
  if (backtrace == nullptr) {
    return;
  }
  Optik::Utils::Backtrace::unwindCurProcessBT(backtrace);
  printText(backtrace->c_str());
}

void JogGuardMonitor::printLongStringToLog(const std::string& text) { printText(text.c_str()); }

bool JogGuardMonitor::printToFileLog(const char* text, const char** next) {
  // An empty line ends the text.
  if (text == nullptr || text[0] == '\0' || text[0] == '\n') {
    return false;
  }
  size_t n = 0;
  while (n < kChunkChars && text[n] != '\0' && text[n] != '\n') {
    ++n;
  }
  char line[kChunkChars + 1];
  std::memcpy(line, text, n);
  line[n] = '\0';
  printInfoLine(line);
  if (n < kChunkChars && text[n] == '\0') {
    *next = text + n;
    return false;
  }
  if (n < kChunkChars) {  // a newline at n
    *next = text + n + 1;
    return true;
  }
  // A longer line continues in the next call. A line of exactly 511 characters has its newline
  // right here: step over it, or the next call would take it for an empty line and stop.
  const bool newlineFollows = text[kChunkChars] == '\n';
  *next = text + kChunkChars + (newlineFollows ? 1 : 0);
  return newlineFollows ? (*next)[0] != '\0' : text[kChunkChars] != '\0';
}

bool JogGuardMonitor::printToPlatformLog(const char* text, const char** next) {
  if (text == nullptr || text[0] == '\0') {
    return false;
  }
  size_t lastNewline = 0;
  bool sawNewline = false;
  size_t n = 0;
  while (n < kChunkChars && text[n] != '\0') {
    if (text[n] == '\n') {
      lastNewline = n;
      sawNewline = true;
    }
    ++n;
  }
  if (text[n] == '\0') {  // the rest fits in one entry
    __android_log_print(ANDROID_LOG_INFO, kGuardTag, "%s", text);
    *next = text + n;
    return false;
  }
  if (sawNewline && lastNewline >= 1) {
    __android_log_print(ANDROID_LOG_INFO, kGuardTag, "%.*s", static_cast<int>(lastNewline), text);
    *next = text + lastNewline + 1;
    return true;
  }
  __android_log_print(ANDROID_LOG_INFO, kGuardTag, "%.*s", static_cast<int>(kChunkChars), text);
  *next = text + kChunkChars;
  return true;
}

namespace {

// a + b, held at the int64 range: the fields of a damaged or hostile /proc/stat line may be
// anything up to the range's ends.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

void JogGuardMonitor::parseCpuLoading(char* buffer, size_t length, CpuLoading* sample) {
  sample->busy = 0;
  sample->idle = 0;
  if (length < static_cast<size_t>(kCpuMinBytes)) {
    return;
  }
  buffer[length - 1] = '\0';
  // The label, then user, nice, system, idle, iowait, irq, softirq. strtoll, unlike a scanf
  // conversion, has a defined result for a number out of range: the nearest end of the range.
  const char* p = buffer;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
  constexpr int kFields = 7;
  constexpr int kIdleField = 3;
  int64_t busy = 0;
  int64_t idle = 0;
  for (int i = 0; i < kFields; ++i) {
    char* end;
    const long long value = strtoll(p, &end, 10);
    if (end == p) return;
    p = end;
    if (i == kIdleField) {
      idle = value;
    } else {
      busy = saturatingAdd(busy, value);
    }
  }
  sample->busy = busy;
  sample->idle = idle;
}

bool JogGuardMonitor::getCpuLoading(CpuLoading* sample) {
  sample->busy = 0;
  sample->idle = 0;
  if (!fileSinkActive()) {
    return false;
  }
  const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char buffer[kCpuReadBytes + 1];
  const ssize_t got = read(fd, buffer, kCpuReadBytes);
  close(fd);
  if (got > 0) {
    parseCpuLoading(buffer, static_cast<size_t>(got), sample);
  }
  return true;
}

bool getFirstMatch(const re2::RE2& regex, std::string::const_iterator first,
                   std::string::const_iterator end, std::string* group) {
  if (group == nullptr || regex.NumberOfCapturingGroups() < 1) {
    return false;
  }
  const re2::StringPiece text =
      first == end ? re2::StringPiece() : re2::StringPiece(&*first, end - first);
  re2::StringPiece match[2];
  if (!regex.Match(text, 0, text.size(), re2::RE2::UNANCHORED, match, 2)) {
    return false;
  }
  *group =
      match[1].data() != nullptr ? std::string(match[1].data(), match[1].size()) : std::string();
  return true;
}

namespace {

// Bytes are characters, as they were for the standard library's engine: \w is the ASCII word
// class and a byte above 0x7f is no word character, whatever the text's encoding. The default
// leftmost-first semantics give the same match and capture as a backtracking engine would.
re2::RE2::Options keyModuleOptions() {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  return options;
}

}  // namespace

bool getTopCamModuleName(int tid, const std::string& backtrace, std::string* name) {
  if (name == nullptr) {
    return false;
  }
  char marker[64];
  if (snprintf(marker, sizeof(marker), "tid(%d)", tid) < 0) {
    return false;
  }
  const size_t start = backtrace.find(marker);
  if (start == std::string::npos) {
    return false;
  }
  // The thread's part ends where the next thread's header begins.
  const size_t stop = backtrace.find("pid(", start);
  const std::string::const_iterator first = backtrace.begin() + start;
  const std::string::const_iterator end =
      stop == std::string::npos ? backtrace.end() : backtrace.begin() + stop;
  // Linear in the text and free of recursion: a back trace of template-heavy code must not
  // overflow the stack on the forced-stop path. Compiled once; matching is thread-safe.
  static const re2::RE2 nodeMethod("(\\w+Node)(\\w+)?::\\w+\\(", keyModuleOptions());
  if (getFirstMatch(nodeMethod, first, end, name)) {
    return true;
  }
  static const re2::RE2 camLibrary("/([\\w\\.]+?(cam|3a)[\\w\\.]+?\\.so)[^\\w\\.]",
                                   keyModuleOptions());
  return getFirstMatch(camLibrary, first, end, name);
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

using Optik::Utils::Jog::GuardFrame;
using Optik::Utils::Jog::kKreModule;
using Optik::Utils::Jog::moduleNameOrUnknown;

namespace {

[[noreturn]] void killSelf() {
  raise(SIGKILL);
  for (;;) {
    pause();
  }
}

}  // namespace

extern "C" void FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(const GuardFrame* frame,
                                                           const std::string* backtrace) {
  const char* name = moduleNameOrUnknown(frame->moduleId);
  std::string key;
  if (frame->moduleId == Optik::Utils::Jog::kDeviceLayerModuleId) {
    if (backtrace != nullptr &&
        Optik::Utils::Jog::getTopCamModuleName(static_cast<int>(frame->tid), *backtrace, &key)) {
      Optik::Utils::Kre::triggerKreException(
          kKreModule, nullptr, "%s/%s TIMEOUT\nCRDISPATCH_KEY:%s function TIMEOUT, key module: %s",
          name, frame->funcName, name, key.c_str());
    } else {
      Optik::Utils::Kre::triggerKreException(kKreModule, nullptr, "%s/%s TIMEOUT", name,
                                             frame->funcName);
    }
  } else if (frame->dispatchKey != nullptr) {
    Optik::Utils::Kre::triggerKreException(kKreModule, nullptr, "%s/%s TIMEOUT\nCRDISPATCH_KEY:%s",
                                           name, frame->funcName, frame->dispatchKey);
  } else {
    Optik::Utils::Kre::triggerKreException(kKreModule, nullptr,
                                           "%s/%s TIMEOUT\nCRDISPATCH_KEY:%s function TIMEOUT",
                                           name, frame->funcName, name);
  }
  killSelf();
}

extern "C" void REQUEST_TIMEOUT_PleaseCheckLogToFindOwner(unsigned int suspect) {
  if (suspect != 0) {
    Optik::Utils::Kre::triggerKreException(
        kKreModule, nullptr,
        "Request TIMEOUT\nCRDISPATCH_KEY:Camera request TIMEOUT, key module: %s",
        moduleNameOrUnknown(suspect));
  } else {
    Optik::Utils::Kre::triggerKreException(kKreModule, nullptr, "Request TIMEOUT");
  }
  killSelf();
}

extern "C" void TIMEBOMB_TIMEOUT_PleaseCheckLogToFindOwner(unsigned int moduleId,
                                                           const char* dispatchKey) {
  Optik::Utils::Kre::triggerKreException(
      kKreModule, nullptr, "%s TimeBomb TIMEOUT\nCRDISPATCH_KEY:%s", moduleNameOrUnknown(moduleId),
      dispatchKey != nullptr ? dispatchKey : "");
  killSelf();
}
