// Host unwinders. Each thread is asked through a real-time signal to record its own frames; the
// caller waits a bounded time per thread and symbolises them. Per thread: a header line
// `pid(<pid>) tid(<tid>) "<thread name>"`, then `  #NN pc 0x<hex> <object path> (<function>+<offset>)`
// per frame; a thread that does not answer in time gets one line that says so. No empty lines.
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
