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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "file/FileJogWriter.h"
#include "file/FileJoggerBase.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogger : public FileJoggerBase {
 public:
  FileJogger();
  ~FileJogger() override;

  // Seals the current buffer, wakes the thread and waits at most maxWaitSeconds one-second
  // slices for every sealed buffer to be written and synced; 0 or less returns at once.
  void onFlush(int32_t maxWaitSeconds) override;
  // Opens the first file of a new series, starts the flush thread, installs the crash hook.
  void onInit() override;
  // Removes the hook, drains and joins the thread, closes the file.
  void onUninit() override;

 private:
  void flushThreadEntry();

  std::thread flushThread;
  FileJogWriter writer;
  // Written under bufferLock; atomic because the thread also reads it unlocked for the status
  // line.
  std::atomic<bool> flushRequested;
  std::condition_variable flushDoneCond;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
