// The faulting thread's frames in the crash file, after the records: where the process broke,
// in the form an offline symbolizer reads (see jogplatform/SignalBacktrace.h for the lines).
//
// Threading: prepareCrashFrames runs where initHook runs; writeCrashFrames only in the crash
// handler, with the crash writer that only the handler uses.
#pragma once

#include "file/FileJogWriter.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// What the unwind must not do inside the handler. Not signal-safe.
void prepareCrashFrames();
// Writes the frames of the thread that context (the handler's third argument) interrupted.
// Signal-safe once prepared; a null context writes nothing.
void writeCrashFrames(FileJogWriter& writer, void* context);

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
