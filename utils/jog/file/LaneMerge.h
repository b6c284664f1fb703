// Puts the records of a sink's lanes back into one sequence: each lane's buffers, found in the
// queue of sealed buffers (and, for the crash dump, the lane's current buffer after them), are
// read in order, and of the lanes' next records the one with the earliest time stamp comes first
// (the lower lane first on a tie). A lane's records are in time order already: it stamps them
// while it reserves. Records still being filled (kind 0) or damaged are stepped over unread, as
// writeBuffer does.
//
// Losses: records at or before a horizon (the newest record the passive history threw away, the
// start of a limited crash dump, the newest record written and recycled) are stepped over, lost
// unless a flush wrote them already, and a buffer says how many of its lane's records were
// dropped just before it for want of memory. gapBefore() tells the numbering how many serials
// were lost in front of the record handed out; droppedBefore() and passedOverBefore() tell the
// ledger how many records of every kind.
//
// Threading: used by one thread at a time. It reads the queue's links and the buffers without a
// lock; the caller makes sure that no buffer it walks is recycled under it (the flush thread owns
// the buffers of its batch, the crash dump pins the history). No allocation, no lock, no system
// call: the crash handler uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/FileJogRecords.h"
#include "file/FileJoggerBase.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class LaneMerge {
 public:
  using Buffer = FileJoggerBase::Buffer;
  // Called once a lane has handed out the last record of a buffer, before the merge reads on;
  // the buffer is not touched by the merge again.
  using BufferDone = void (*)(void* context, Buffer* buffer);

  // The queue from first on (null: nothing queued), up to last (inclusive; null: to the queue's
  // end), with at most maxLinks links followed in all. fromReadOffset: each buffer from where
  // the last flush stopped in it (readOffset), and a stop buffer only up to its first record
  // still being filled (a flush thread's walk); otherwise from the start, stepping over such
  // records (the crash dump's).
  LaneMerge(Buffer* first, const Buffer* last, size_t maxLinks, bool fromReadOffset = false);
  LaneMerge(const LaneMerge&) = delete;
  LaneMerge& operator=(const LaneMerge&) = delete;

  // The lane's records end with stop: its queued buffers are read up to stop, and stop after
  // them when the queue does not hold it, up to stopUsed bytes (SIZE_MAX: what it holds when
  // the walk comes to it). Before the first next().
  void endLaneAt(size_t lane, Buffer* stop, size_t stopUsed = SIZE_MAX);
  // With fromReadOffset: a stop buffer's walk also ends at its first record stamped after
  // ticks. Before the first next().
  void cutStopsAfter(uint64_t ticks) { stopTicks = ticks; }
  // Where the walk of the lane's stop buffer ended (0 when it never came to it); valid once
  // next() returned null.
  size_t reachedInStop(size_t lane) const;
  // Records stamped at or before horizon are lost, not handed out. Before the first next().
  void skipUpTo(int64_t horizon) { skipHorizon = horizon; }
  // For a walk from the start of the buffers (the crash dump): records a flush wrote that are
  // stamped at or before horizon are passed over (the log file has them), and the rest of
  // them come first, in the order of their serials (up to last, the newest given), before
  // every record no flush wrote. Before the first next().
  void skipWrittenUpTo(int64_t horizon) { writtenHorizon = horizon; }
  void orderWrittenBySerial(uint32_t last) {
    bySerial = last != 0;  // no serial given yet: nothing written has one
    lastSerial = last;
  }
  void setBufferDone(BufferDone done, void* context);

  // The next whole record in order; null when every lane is done. The record stays readable
  // until the next call; its writer may number it in place.
  LogHeader* next();
  // Records with a serial lost just before the record next() handed out last (after it, once
  // next() returned null).
  uint32_t gapBefore() const { return gap; }
  // Records of every kind lost just before it: dropped by their lane for want of memory; and of
  // those, the ones a flush said already (a crash dump reads written buffers again: its file
  // says them again); passed over unwritten (before the horizon, or damaged).
  uint32_t droppedBefore() const { return droppedGap; }
  uint32_t droppedAgainBefore() const { return droppedAgainGap; }
  uint32_t passedOverBefore() const { return passedGap; }
  // Records stepped over so far, written or not.
  uint32_t stepped() const { return steppedCount; }

 private:
  struct Cursor {
    Buffer* buffer = nullptr;   // the buffer read now; null once the lane is done
    size_t offset = 0;          // of the next header in buffer
    size_t used = 0;            // bytes of buffer to read, taken when it was entered
    LogHeader* head = nullptr;  // the lane's next whole record
    int64_t key = 0;            // its time stamp
    Buffer* stop = nullptr;
    size_t stopUsed = SIZE_MAX;
    size_t reached = 0;       // the offset the walk of stop ended at
    bool inQueue = false;     // buffer was reached through the queue, not as the stop
    size_t readOffset = 0;    // of buffer, taken when it was entered
    bool sawWritten = false;  // the lane had a written record with a serial
    // The last look ahead (nextNumberedWritten): what it found holds before lookedUntil.
    size_t lookedUntil = 0;
    bool lookedWritten = false;
    bool pastWritten = false;  // the lane's records from here on were never written
    // The serial order's key of the lane's last written record with a serial.
    int64_t writtenKey = kWrittenBase - (int64_t{1} << 32);
    // The buffer's lostBefore and droppedBefore, until the walk says them; saidBefore: a flush
    // said them already.
    uint32_t unsaidLost = 0;
    uint32_t unsaidDropped = 0;
    bool saidBefore = false;
  };

  void start();
  // The next buffer of the lane after buffer in the queue; null at last, the queue's end or the
  // link bound.
  Buffer* queuedAfter(const Buffer* buffer, size_t lane);
  void enter(Cursor& cursor, Buffer* buffer, bool inQueue);
  // Moves the cursor to its lane's next whole record, leaving finished buffers behind.
  void loadHead(Cursor& cursor, size_t lane);
  void leaveBuffer(Cursor& cursor, size_t lane);
  // The drops before the cursor's buffer go into the gap before the next record handed out.
  void sayDrops(Cursor& cursor);

  // Whether the lane's next record in the buffer that takes a serial has one (a flush wrote
  // it): a details record before it was written too. False when the buffer holds none. For
  // the crash dump's walk only (a flush's walk starts where the written part ends).
  static bool nextNumberedWritten(Cursor& cursor);
  // Marks the lane's walk of its stop buffer over at the cursor's offset.
  void endInStop(Cursor& cursor);

  Cursor cursors[FileJoggerBase::kMaxLanes];
  // The lanes that have a head now, in lane order: next() compares only these.
  uint8_t active[FileJoggerBase::kMaxLanes];
  size_t activeCount = 0;
  Buffer* const first;
  const Buffer* const last;
  size_t linksLeft;
  const bool fromReadOffset;
  uint64_t stopTicks = UINT64_MAX;
  BufferDone done = nullptr;
  void* doneContext = nullptr;
  bool started = false;
  int consumed = -1;  // the lane whose head next() handed out last
  uint32_t steppedCount = 0;
  int64_t skipHorizon = INT64_MIN;
  int64_t writtenHorizon = INT64_MIN;
  bool bySerial = false;
  uint32_t lastSerial = 0;
  // Keys of written records in the serial order: far below any tick or clock reading.
  static constexpr int64_t kWrittenBase = INT64_MIN / 2;
  uint32_t lost = 0;          // lost since the last record handed out
  uint32_t dropped = 0;       // records of every kind dropped by their lane since then
  uint32_t droppedAgain = 0;  // dropped records a flush said already
  uint32_t passed = 0;        // records of every kind passed over unwritten
  uint32_t gap = 0;           // lost before the last record handed out
  uint32_t droppedGap = 0;
  uint32_t droppedAgainGap = 0;
  uint32_t passedGap = 0;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
