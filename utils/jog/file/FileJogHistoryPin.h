// What keeps a file sink's queued history still while a flush or a crash dump writes it: no
// queued buffer is reused or moved meanwhile, producers take new ones (memory passes the cap by
// what they write meanwhile), so the history that existed when the writing began comes out whole
// and in order.
// - A flush pins it under bufferLock (pinFlushLocked): the newest buffer that flush writes; none
//   when no flush is running.
// - A crash dump cannot lock. The handler marks the dump running, then waits (bounded) until no
//   change is under way; a changer counts itself in, then loads the dump mark, and backs off when
//   it is set. Both sides use seq_cst on the two words, so either the changer sees the dump or
//   the handler sees the change and waits for its release decrement. A store then a load of
//   another word is the one order here that neither processor keeps by itself: x86 pays a
//   locked instruction for the seq_cst store, arm64 its store-release and load-acquire pair
//   (which are sequentially consistent there). A numbering flush thread also stops between
//   records while a dump runs.
//
// Threading: the flush pin under the sink's bufferLock; beginChange / endChange by the threads
// that change the queue (under bufferLock, one at a time); beginDump / endDump by the crash
// handler only, which takes no lock. Signal-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "file/FileJogBuffer.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogHistoryPin {
 public:
  // The newest queued buffer the running flush writes (null: no flush pins the history).
  // bufferLock held.
  FileJogBuffer* flushLastLocked() const { return flushLast; }
  bool flushPinnedLocked() const { return flushLast != nullptr; }
  // A flush pins the queue up to last (null: an empty queue pins nothing). bufferLock held.
  void pinFlushLocked(FileJogBuffer* last) { flushLast = last; }
  void unpinFlushLocked() { flushLast = nullptr; }
  // The buffer was written and leaves the queue: if it was the flush's last, the flush no longer
  // pins anything. bufferLock held.
  void noteRecycledLocked(const FileJogBuffer* buffer) {
    if (buffer == flushLast) flushLast = nullptr;
  }

  // A queued buffer's contents or links are about to change (reused, recycled); false while a
  // crash dump walks the history, and then nothing may change. Pair a true with endChange once
  // the change is complete.
  bool beginChange();
  void endChange();

  // The crash handler on thread tid pins the history, then waits (bounded) for a change that
  // another thread began before the pin to be complete; its own would never end.
  void beginDump(int32_t tid);
  void endDump() { dumping.store(false, std::memory_order_release); }
  // seq_cst, as the handler's store: a crash dump numbering the same records must not meet a
  // flush thread numbering them too (see SerialNumbering).
  bool dumpRunning() const { return dumping.load(std::memory_order_seq_cst); }

 private:
  FileJogBuffer* flushLast = nullptr;
  std::atomic<bool> dumping{false};
  // Changes under way: 0 or 1 (they are made under bufferLock), briefly 2 while a changer that
  // found a dump backs off.
  std::atomic<int32_t> changesUnderWay{0};
  // The thread of the change under way: the handler waits for any other thread's change, which a
  // preempted thread can hold for long, but not for its own.
  std::atomic<int32_t> changer{0};
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
