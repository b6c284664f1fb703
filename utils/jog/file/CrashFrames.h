// The faulting thread's back trace in the crash file, after the records: where the process
// broke. A log line of level F under the tag "JogFile" names the signal, the fault address and
// the thread (pid and tid in the line's columns, so log viewers place it with the process's
// lines), then one line per frame as jogplatform/SignalBacktrace.h writes them:
//   MM-DD HH:MM:SS.uuuuuu   pid   tid F JogFile : SIGSEGV : addr = 0x10 in thread "<name>"
//     #00 pc 0x<offset> <module> (<function>+<offset>) (BuildId: <hex>)
//
// Threading: prepareCrashFrames runs where initHook runs; writeCrashFrames only in the crash
// handler (one dump at a time), with the crash writer that only the handler uses.
#pragma once

#include "file/FileJogWriter.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// What the unwind and the line time must not do inside the handler. Not signal-safe.
void prepareCrashFrames();
// Writes the back trace of the thread that context (the handler's third argument) interrupted.
// Signal-safe once prepared: formatted by hand, times with the fixed UTC offset.
void writeCrashFrames(FileJogWriter& writer, const char* signalName, const void* address,
                      void* context);

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
