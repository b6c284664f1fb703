#include "file/CrashFrames.h"

#include "jogplatform/SignalBacktrace.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

void writeFrameLine(void* writer, const char* line, size_t length) {
  static_cast<FileJogWriter*>(writer)->writeRawLine(line, length);
}

}  // namespace

void prepareCrashFrames() { Optik::Utils::Backtrace::prepareSignalBacktrace(); }

void writeCrashFrames(FileJogWriter& writer, void* context) {
  if (context == nullptr) return;
  Optik::Utils::Backtrace::writeSignalBacktrace(context, writeFrameLine, &writer);
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
