// The continuous file sink (mode 2, and the file half of mode 18): events become binary records
// (FileJoggerBase) and one background thread, "FileJogger", writes them buffer by buffer as text
// into rotating log files. The thread runs at nice 19 and raises itself while a backlog waits.
//
// Threading: event operations from any thread. onInit, onUninit and the destructor from one
// controlling thread; onFlush from any thread. bufferLock guards filled, pool, the current buffer
// and flushRequested; the flush thread never holds it while formatting or writing. The writer is
// used only by the flush thread while it runs (opened before it starts, closed after the join).
// onUninit may run twice (initializer, then destructor); the second run does nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "file/FlushThreadJogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogger : public FlushThreadJogger {
 public:
  FileJogger();
  ~FileJogger() override;

  // Opens the first file of a new series, starts the flush thread, installs the crash hook.
  void onInit() override;
  // Removes the hook, drains and joins the thread, closes the file.
  void onUninit() override;

 private:
  void flushThreadEntry() override;
  // True when the writer has a file that still has a name. Without one (a failed open, or the
  // file or its folder deleted) a new series is opened at once after a delete, and otherwise
  // tried again once per retryMs; the writer reports each episode once. Flush thread only.
  bool keepFileOpen(int32_t retryMs);

  // One choice of the thread: the buffer to write next, all its records committed, and in behind
  // the number queued after it; null when the sink is stopped and nothing is left. bufferLock
  // held by lock, released while waiting.
  Buffer* takeNextLocked(std::unique_lock<std::mutex>& lock, size_t* behind);
  // Writes the taken buffer to the file (or counts it lost) and reports the progress.
  void writeTaken(const Buffer* taken, size_t behind);
  void logStatus(size_t behind);
  // Priority level 0 (idle, nice 19) to 3 (backlog or flush, nice -4).
  void setLevel(int newLevel);

  // The flush thread's own; all but nextOpenTry set anew when it starts.
  std::chrono::steady_clock::time_point nextOpenTry{};
  int tid = 0;
  int level = 0;
  int32_t flushMs = 0;
  uint32_t recordsWritten = 0;
  uint32_t passes = 0;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
