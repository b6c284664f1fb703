// The faulting thread's back trace in the crash file, after the records: where the process
// broke. A log line of level F under the tag "JogFile" names the signal, the fault address and
// the thread (pid and tid in the line's columns, so log viewers place it with the process's
// lines), then one line per frame as jogplatform/SignalBacktrace.h writes them:
//   MM-DD HH:MM:SS.uuuuuu   pid   tid F JogFile : SIGSEGV : addr = 0x10 in thread "<name>"
//     #00 pc 0x<offset> <module> (<function>+<offset>) (BuildId: <hex>)
// A fault of another thread that waited for the crash file follows as a line of its own after
// those frames, in the columns of the thread that writes the file:
//   MM-DD HH:MM:SS.uuuuuu   pid   tid F JogFile : also SIGBUS : addr = 0x7f00 on tid 4072 in ...
// (the line goes on: in thread "<name>"), the other thread's frames after it,
// and, past the ones named, "also <n> more faults of other threads".
//
// Threading: prepareCrashFrames runs where initHook runs; the writes only in the crash handler
// (one dump at a time), with the crash writer that only the handler uses.
#pragma once

#include <cstddef>
#include <cstdint>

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
// The fault of thread tid (named threadName), which waits in the handler, and its back trace
// from context (its handler's third argument; its stack stays put while it waits). Signal-safe
// once prepared.
void writeOtherFault(FileJogWriter& writer, const char* signalName, const void* address,
                     int32_t tid, const char* threadName, void* context);
// The faults of other threads past those named one by one. Signal-safe once prepared.
void writeOtherFaultCount(FileJogWriter& writer, size_t count);

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
