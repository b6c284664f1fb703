// The passive ring-buffer sink (mode 8, and the file half of mode 24): events become binary
// records (FileJoggerBase, in up to kMaxLanes lanes, as many as a quarter of the history allows)
// that stay in memory, at most maxKb KiB of them, the full buffer with the oldest records thrown
// away when more are queued. Only onFlush (or the crash hook) writes the history, each flush as a
// new series of files: the buffers queued when it was asked for, merged into time order and
// numbered, none of which is reused until they are written (later events wait for the next
// flush). Its thread,
// "PassiveJogger", idles at nice 19 and runs at -4 while it serves a flush.
//
// Threading: event operations from any thread. onInit, onUninit and the destructor from one
// controlling thread; onFlush from any thread. bufferLock guards filled, pool and
// flushRequested, each lane's lock its current buffer; the thread holds no lock while formatting
// or writing. The writer is used only by the flush thread (and closed by the destructor after the
// join).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "file/FlushThreadJogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class PassiveJogger : public FlushThreadJogger {
 public:
  PassiveJogger();
  ~PassiveJogger() override;

  // Starts the thread and installs the crash hook; no file is opened here.
  void onInit() override;
  // Removes the hook and stops the thread without writing the history.
  void onUninit() override;

 private:
  void flushThreadEntry() override;

  // Retained history in KiB (at least 2048), read from "vendor.debug.camera.jog.maxkb" at onInit;
  // the thread only reads it.
  int32_t historyKb = 0;

  // One choice of the thread, trimming the history to its cap and stocking spares on the way:
  // the flush being served (its queued buffers' records all committed); false when the sink is
  // stopped. bufferLock held by lock, released while waiting.
  bool takeNextLocked(std::unique_lock<std::mutex>& lock, Cut* cut);
  // Maps one spare while the history is below its bound; true when it did. Same lock rule.
  bool stockHistorySpares(std::unique_lock<std::mutex>& lock);
  // Writes a flush's records into its series, opening it first; false without a file.
  bool writeFlush(const Cut& cut);
  void onBufferWritten(size_t buffersLeft) override;
  // "Passive log flushed.", or what the flush could not write: "Passive log flush incomplete: N of
  // M records written (reason)", and its file kept from the reclaim of the next flushes.
  void reportFlushOutcome();
  // Records of the cut not written yet. bufferLock held.
  uint64_t recordsOfCutLocked(const Cut& cut) const;
  size_t sparesToKeepLocked() const override;
  void reportDiscard();

  // The flush thread's own, set when it starts.
  int tid = 0;
  bool boosted = false;            // at kFlushNice while it serves a flush
  uint64_t flushWrittenStart = 0;  // the writer's counts when the flush being written began
  uint64_t flushLostStart = 0;
  int32_t discards = 0;
  int32_t maxQueue = 0;  // the history cap, as the start line shows it
  int32_t shownKb = 0;   // historyKb in whole buffers
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
