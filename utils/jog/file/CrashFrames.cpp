#include "file/CrashFrames.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "file/LocalTimeFormatter.h"
#include "jogplatform/SignalBacktrace.h"
#include "jogplatform/SignalSafeLine.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr size_t kThreadNameSize = 16;  // the kernel's limit, NUL included
constexpr int kIdWidth = 5;             // the pid and tid columns of a log line
constexpr int kMicrosWidth = 6;
constexpr const char* kLevelAndTag = " F JogFile : ";
constexpr const char* kOtherFaultMark = "also ";

// Used by the handler only, one dump at a time.
LocalTimeFormatter sCrashTime;

using Line = Optik::Utils::SignalSafeLine;
static_assert(Line::kCapacity <= FileJogWriter::kRawLineMax, "a frame line is written whole");

void writeFrameLine(void* writer, const char* line, size_t length) {
  static_cast<FileJogWriter*>(writer)->writeRawLine(line, length);
}

// The head of a crash log line: the time of now, this process and thread, the level and tag.
void startLine(Line& line) {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  char time[LocalTimeFormatter::kLineTimeLen + 1];
  if (sCrashTime.formatLineTime(now.tv_sec, time, sizeof(time)) == 0) time[0] = '\0';
  line.text(time);
  line.text(".");
  line.number(static_cast<uint64_t>(now.tv_nsec / 1000), 10, kMicrosWidth, '0');
  line.text(" ");
  line.number(static_cast<uint64_t>(getpid()), 10, kIdWidth, ' ');
  line.text(" ");
  line.number(static_cast<uint64_t>(syscall(SYS_gettid)), 10, kIdWidth, ' ');
  line.text(kLevelAndTag);
}

// "<signal> : addr = <address>", the address as the crash file's first line prints it ("%p").
void addSignal(Line& line, const char* signalName, const void* address) {
  line.text(signalName != nullptr ? signalName : "");
  line.text(" : addr = ");
  if (address == nullptr) {
    line.text("(nil)");
  } else {
    line.text("0x");
    line.number(reinterpret_cast<uintptr_t>(address), 16, 1, '0');
  }
}

void addThreadName(Line& line, const char* threadName) {
  line.text(" in thread \"");
  line.text(threadName);
  line.text("\"");
}

// The heading log line of the calling thread's own fault.
void writeHeading(FileJogWriter& writer, const char* signalName, const void* address) {
  char threadName[kThreadNameSize] = "";
  prctl(PR_GET_NAME, threadName, 0, 0, 0);
  threadName[sizeof(threadName) - 1] = '\0';
  Line line;
  startLine(line);
  addSignal(line, signalName, address);
  addThreadName(line, threadName);
  writer.writeRawLine(line.data(), line.size());
}

}  // namespace

void prepareCrashFrames() {
  sCrashTime.useFixedOffset();
  Optik::Utils::Backtrace::prepareSignalBacktrace();
}

void writeCrashFrames(FileJogWriter& writer, const char* signalName, const void* address,
                      void* context) {
  writeHeading(writer, signalName, address);
  if (context == nullptr) return;
  Optik::Utils::Backtrace::writeSignalBacktrace(context, writeFrameLine, &writer);
}

void writeOtherFault(FileJogWriter& writer, const char* signalName, const void* address,
                     int32_t tid, const char* threadName, void* context) {
  Line line;
  startLine(line);
  line.text(kOtherFaultMark);
  addSignal(line, signalName, address);
  line.text(" on tid ");
  line.number(static_cast<uint64_t>(static_cast<uint32_t>(tid)), 10, 1, '0');
  char name[kThreadNameSize];
  const size_t nameLength = strnlen(threadName, sizeof(name) - 1);
  memcpy(name, threadName, nameLength);
  name[nameLength] = '\0';
  addThreadName(line, name);
  writer.writeRawLine(line.data(), line.size());
  if (context == nullptr) return;
  Optik::Utils::Backtrace::writeSignalBacktrace(context, writeFrameLine, &writer);
}

void writeOtherFaultCount(FileJogWriter& writer, size_t count) {
  Line line;
  startLine(line);
  line.text(kOtherFaultMark);
  line.number(count, 10, 1, '0');
  line.text(" more faults of other threads");
  writer.writeRawLine(line.data(), line.size());
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
