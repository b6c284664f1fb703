// The continuous file sink (mode 2, and the file half of mode 18): events become binary records
// (FileJoggerBase, in kMaxLanes lanes) and one background thread, "FileJogger", writes them batch
// by batch, the lanes merged into time order and numbered, as text into rotating log files. The
// thread runs at nice 19 and raises itself while a backlog waits. The buffers held are bounded by
// "vendor.debug.camera.jog.contmaxmb" (MiB; 0: no bound): past it events are dropped, counted and
// reported once per episode, and the serials show the gap.
//
// Threading: event operations from any thread. onInit, onUninit and the destructor from one
// controlling thread; onFlush from any thread. bufferLock guards filled, pool and
// flushRequested, each lane's lock its current buffer; the flush thread holds no lock while
// formatting or writing. The writer is used only by the flush thread while it runs (opened
// before it starts, closed after the join). onUninit may run twice (initializer, then
// destructor); the second run does nothing.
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

  // One choice of the thread: the whole queue and the lanes' current buffers as they are now
  // taken as a batch, the queued buffers' records all committed; false when the sink is stopped
  // and nothing is left. bufferLock held by lock, released while waiting.
  bool takeBatchLocked(std::unique_lock<std::mutex>& lock, Cut* batch);
  // Writes the batch's records merged into time order and numbered to the file (or counts them
  // lost), recycling each queued buffer once it is written, and reports the progress.
  void writeBatch(const Cut& batch);
  size_t sparesToKeepLocked() const override;
  void logStatus(size_t behind);
  // Waits for the flush interval, a full buffer, a flush or the stop, trying a closed file's
  // folder again every second meanwhile. bufferLock held by lock, released while waiting.
  void waitForWorkLocked(std::unique_lock<std::mutex>& lock);
  // How often a closed file's folder is tried again: the flush interval, at most a second.
  int32_t openRetryMs() const;
  // Backlog or flush: the priority goes up. bufferLock held.
  void raiseForBacklogLocked();
  // Priority level 0 (idle, nice 19) to 3 (backlog or flush, nice -4).
  void setLevel(int newLevel);
  // One WARN line for an episode of dropped events, once it is over (or at the stop).
  void reportDrops(bool stopping);
  // Spares mapped ahead for the lanes: producers never map buffers themselves.
  void stockSpares();
  // A flush is asked for while records an earlier pass lost are not yet reported: it needs a
  // pass of its own, whatever there is to write. bufferLock held.
  bool flushOwesLossesLocked() const;
  // The spares to keep, after a pass (idle: none to write).
  void adaptReserve(bool idle);
  // How long the spares above the low-water mark last at the rate producers took them lately:
  // the thread looks at them again in a share of that time (kSpareLookShare). The longest wait
  // when none were taken.
  // bufferLock held.
  std::chrono::steady_clock::duration spareLookIntervalLocked(
      std::chrono::steady_clock::time_point now);

  // The flush thread's own; all but nextOpenTry set anew when it starts.
  std::chrono::steady_clock::time_point nextOpenTry{};
  int tid = 0;
  int level = 0;
  int32_t flushMs = 0;
  uint64_t writtenAtStart = 0;  // the writer's counts when the thread started
  uint64_t lostAtStart = 0;
  uint32_t passes = 0;
  uint64_t dropsReported = 0;  // droppedCount() at the last episode's line
  uint64_t dropsSeen = 0;      // droppedCount() at the last pass
  int32_t budgetMb = 0;        // the memory bound in force (0: none)
  size_t reserveFloor = 0;     // spares beyond one per lane when idle: the reserve setting's
  size_t reserveTarget = 0;    // spares beyond one per lane now (see kReserveMax)
  uint64_t dropsAtLastStock = 0;
  // The rate producers take spares at, measured over windows of at least kSpareRateWindow.
  uint64_t handedOutAtLook = 0;
  std::chrono::steady_clock::time_point lookedAt{};
  double sparesPerSecond = 0;
  uint32_t startedAtLook = 0;  // producersStarted() at the last look
  std::chrono::steady_clock::time_point watchUntil{};
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
