// The frames of the thread that a signal interrupted, unwound inside the handler from the
// signal's context: what a crash handler records of where the process faulted. One line per
// frame (no line end):
//   `  #NN pc 0x<offset> <module path> (<function>+<offset>) (BuildId: <hex>)`
// The offset is the address in the module's own ELF address space (the load bias taken off), so
// it can be looked up offline in the module or in its debug file. Frame 0 is the interrupted
// instruction, the others are return addresses. The function part appears when the module
// exports the function (its dynamic symbol starts where the function's unwind information says
// the function starts); the full symbol table is not in memory, and naming from it is left to
// an offline symbolizer. The build id appears when the module carries one.
//
// Signal-safety: after prepareSignalBacktrace() the unwind allocates nothing, opens no file and
// takes no lock of ours. It uses libunwind's local unwinder (signal-safe by its documentation,
// its cache off), the loader's lock-free _dl_find_object for the module, reads of the module's
// mapped ELF headers and dynamic symbols, and formatting by hand into a stack buffer. The
// unwinder finds the unwind tables through dl_iterate_phdr, whose loader lock is recursive: a
// thread that faults inside the loader still gets its frames.
#pragma once

#include <cstddef>

namespace Optik {
namespace Utils {
namespace Backtrace {

// Receives one frame line of length bytes (no line end) and the caller's arg.
using FrameLineSink = void (*)(void* arg, const char* line, size_t length);

// Everything the unwind must not do in a handler: the unwinder's first use, the program's own
// path (the loader does not name the main program). Not signal-safe; call before installing
// the handler. Calling it again is harmless.
void prepareSignalBacktrace();

// Unwinds from context (the third argument of an SA_SIGINFO handler) and hands each frame line
// to sink; returns the number of frames. At most kMaxSignalFrames frames.
constexpr int kMaxSignalFrames = 64;
int writeSignalBacktrace(void* context, FrameLineSink sink, void* arg);

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
