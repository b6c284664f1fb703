// Host unwinders. Each thread is asked through a real-time signal to record its own frames; the
// caller waits a bounded time per thread and symbolises them (see Symbolizer.h). Per thread: a
// header line `pid(<pid>) tid(<tid>) "<thread name>"`, then
// `  #NN pc 0x<hex> <object path> (<function>+<offset>)` per frame, followed by ` <file>:<line>`
// when known; a thread that does not answer in time gets one line that says so. No empty lines.
//
// The signal interrupts what the sampled thread was doing: its handler is installed with
// SA_RESTART, so restartable calls go on, but sleeps and waits that the kernel never restarts
// (nanosleep, poll, select, epoll_wait, ...) return EINTR in that thread.
#pragma once

#include <string>

namespace Optik {
namespace Utils {
namespace Backtrace {

bool unwindThreadBT(int tid, std::string* out);
// Every thread of /proc/self/task.
bool unwindCurProcessBT(std::string* out);

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
