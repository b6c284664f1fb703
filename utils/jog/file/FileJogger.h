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

#include <cstdint>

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
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
