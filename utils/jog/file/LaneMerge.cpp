#include "file/LaneMerge.h"

#include "file/FileJogRecordCheck.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

// The record was given its serial by an earlier writer.
bool isNumbered(const LogHeader* header, uint32_t size) {
  return size >= kSerialRecordMin &&
         serialWordOf(const_cast<LogHeader*>(header)).load(std::memory_order_relaxed) != 0;
}

}  // namespace

LaneMerge::LaneMerge(Buffer* first, const Buffer* last, size_t maxLinks, bool fromReadOffset)
    : first(first), last(last), linksLeft(maxLinks), fromReadOffset(fromReadOffset) {}

void LaneMerge::endLaneAt(size_t lane, Buffer* stop, size_t stopUsed) {
  if (lane >= FileJoggerBase::kMaxLanes) return;
  cursors[lane].stop = stop;
  cursors[lane].stopUsed = stopUsed;
}

size_t LaneMerge::reachedInStop(size_t lane) const {
  return lane < FileJoggerBase::kMaxLanes ? cursors[lane].reached : 0;
}

void LaneMerge::endInStop(Cursor& cursor) {
  if (cursor.buffer == cursor.stop) cursor.reached = cursor.offset;
}

void LaneMerge::setBufferDone(BufferDone doneCall, void* context) {
  done = doneCall;
  doneContext = context;
}

void LaneMerge::start() {
  started = true;
  // Each lane starts at its oldest queued buffer: one walk finds them all.
  size_t lanesFound = 0;
  Buffer* buffer = first;
  while (buffer != nullptr && lanesFound < FileJoggerBase::kMaxLanes) {
    Cursor& cursor = cursors[buffer->lane % FileJoggerBase::kMaxLanes];
    if (cursor.buffer == nullptr) {
      enter(cursor, buffer, true);
      ++lanesFound;
    }
    if (buffer == last || linksLeft == 0) break;
    buffer = buffer->next.load(std::memory_order_acquire);
    --linksLeft;
  }
  for (size_t lane = 0; lane < FileJoggerBase::kMaxLanes; ++lane) {
    Cursor& cursor = cursors[lane];
    if (cursor.buffer == nullptr && cursor.stop != nullptr) enter(cursor, cursor.stop, false);
    loadHead(cursor, lane);
    if (cursor.head != nullptr) active[activeCount++] = static_cast<uint8_t>(lane);
  }
}

LaneMerge::Buffer* LaneMerge::queuedAfter(const Buffer* buffer, size_t lane) {
  while (buffer != last && linksLeft > 0) {
    buffer = buffer->next.load(std::memory_order_acquire);
    --linksLeft;
    if (buffer == nullptr) return nullptr;
    if (buffer->lane == lane) return const_cast<Buffer*>(buffer);
  }
  return nullptr;
}

void LaneMerge::enter(Cursor& cursor, Buffer* buffer, bool inQueue) {
  cursor.buffer = buffer;
  cursor.lookedUntil = 0;
  size_t used = buffer->used();
  if (buffer == cursor.stop && cursor.stopUsed < used) used = cursor.stopUsed;
  cursor.used = used > BUFFER_SIZE ? 0 : used;
  const uint32_t readOffset = buffer->readOffset.load(std::memory_order_relaxed);
  const size_t from = fromReadOffset ? readOffset : 0;
  cursor.offset = from <= cursor.used ? from : cursor.used;
  cursor.inQueue = inQueue;
  // Dropped between the lane's previous buffer and this one; in merge order they come about
  // where the previous buffer ended. A buffer a flush began before has said them (a crash dump
  // reading it again says them again). They are said once the walk passes the buffer's first
  // record: a flush whose walk of a lane's current buffer ends before it (stamped after the cut,
  // or still being filled) leaves them to the next flush, which starts that buffer from the
  // beginning again.
  cursor.unsaidLost = cursor.offset == 0 ? buffer->lostBefore : 0;
  cursor.unsaidDropped = cursor.offset == 0 ? buffer->droppedBefore : 0;
  cursor.saidBefore = readOffset != 0;
  cursor.readOffset = readOffset;
}

void LaneMerge::sayDrops(Cursor& cursor) {
  lost += cursor.unsaidLost;
  (cursor.saidBefore ? droppedAgain : dropped) += cursor.unsaidDropped;
  cursor.unsaidLost = 0;
  cursor.unsaidDropped = 0;
}

void LaneMerge::leaveBuffer(Cursor& cursor, size_t lane) {
  Buffer* finished = cursor.buffer;
  Buffer* following = nullptr;
  bool followingQueued = false;
  if (cursor.inQueue && finished != cursor.stop) {
    following = queuedAfter(finished, lane);
    followingQueued = following != nullptr;
    // The stop was not met in the queue: it is still a lane's current buffer (or was sealed
    // after the walk passed), and comes last.
    if (following == nullptr) following = cursor.stop;
  }
  // A flush's walk of the stop that passed no record leaves its drops to the next flush.
  if (!fromReadOffset || finished != cursor.stop) sayDrops(cursor);
  endInStop(cursor);
  if (done != nullptr) done(doneContext, finished);
  cursor.buffer = nullptr;
  if (following != nullptr) enter(cursor, following, followingQueued);
}

void LaneMerge::loadHead(Cursor& cursor, size_t lane) {
  cursor.head = nullptr;
  while (cursor.buffer != nullptr) {
    while (cursor.offset + sizeof(LogHeader) <= cursor.used) {
      const auto* header = reinterpret_cast<const LogHeader*>(cursor.buffer->data + cursor.offset);
      const uint32_t word = header->word.load(std::memory_order_acquire);
      const uint32_t size = LogHeader::sizeOf(word);
      // Any other size means damaged bytes, and no later header of the buffer could be found.
      if (size == 0 || size > cursor.used - cursor.offset || size % kRecordAlign != 0) break;
      const uint32_t kind = LogHeader::kindOf(word);
      if (fromReadOffset && cursor.buffer == cursor.stop && header->ticks > stopTicks) {
        // Stamped after the cut: the next one writes it, after every record of the other lanes
        // that this one left out.
        cursor.used = cursor.offset;
        break;
      }
      if (kind == LOG_TYPE_NONE && fromReadOffset && cursor.buffer == cursor.stop &&
          cursor.buffer->uncommittedRecords() != 0) {
        // Maybe still being filled in a shared lane's current buffer: the lane's walk ends here,
        // and the next flush goes on from this record. (With no writer pending, every record
        // below the cursor the cut loaded is committed, and a kind 0 was left unfilled.)
        cursor.used = cursor.offset;
        break;
      }
      ++steppedCount;
      const size_t at = cursor.offset;
      cursor.offset += size;
      sayDrops(cursor);
      const bool numbered = takesSerial(kind);
      const int64_t key = timeKeyOf(header);
      // A lane is written in its order: past its first record that takes a serial and has none,
      // nothing of it is. Details take none: between written records they count as written.
      bool written = at < cursor.readOffset;
      if (!written && numbered && kind != LOG_TYPE_NONE) {
        written = isNumbered(header, size);
        if (!written) cursor.pastWritten = true;
      } else if (!written && !cursor.pastWritten && !fromReadOffset &&
                 (bySerial || key <= writtenHorizon)) {
        written = cursor.sawWritten || nextNumberedWritten(cursor);
      }
      if (written && numbered) cursor.sawWritten = true;
      // A committed record that is damaged is lost like one thrown away; one still being
      // filled (kind 0) was never logged. One a flush wrote is in the log file: no loss, and
      // drops said before it lie before the walk's span.
      const bool whole = isWholeRecord(header, size);
      if (written && whole && key <= writtenHorizon) {
        droppedAgain = 0;
        continue;
      }
      if (!whole || key <= skipHorizon) {
        if (written) {
          droppedAgain = 0;
        } else if (kind != LOG_TYPE_NONE) {
          if (numbered) ++lost;
          ++passed;
        }
        continue;
      }
      cursor.head = const_cast<LogHeader*>(header);
      cursor.key = key;
      if (bySerial && written) {
        // In the log file's order: by serial (a record committed just after its lane was looked
        // at went with the next batch, after later records of other lanes), a written details
        // record with the one before it; every written record before every unwritten one.
        if (numbered && isNumbered(header, size)) {
          const uint32_t serial =
              serialWordOf(const_cast<LogHeader*>(header)).load(std::memory_order_relaxed);
          cursor.writtenKey = kWrittenBase + static_cast<int32_t>(serial - lastSerial);
        }
        cursor.key = cursor.writtenKey;
      }
      return;
    }
    leaveBuffer(cursor, lane);
  }
}

bool LaneMerge::nextNumberedWritten(Cursor& cursor) {
  // One look ahead serves every details record up to the record it found.
  if (cursor.offset < cursor.lookedUntil) return cursor.lookedWritten;
  size_t offset = cursor.offset;
  bool written = false;
  while (offset + sizeof(LogHeader) <= cursor.used) {
    const auto* header = reinterpret_cast<const LogHeader*>(cursor.buffer->data + offset);
    const uint32_t word = header->word.load(std::memory_order_acquire);
    const uint32_t size = LogHeader::sizeOf(word);
    if (size == 0 || size > cursor.used - offset || size % kRecordAlign != 0) break;
    const uint32_t kind = LogHeader::kindOf(word);
    if (kind != LOG_TYPE_NONE && takesSerial(kind)) {
      written = isNumbered(header, size);
      break;
    }
    offset += size;
  }
  cursor.lookedUntil = offset + 1;  // past the buffer's end when nothing was found
  cursor.lookedWritten = written;
  return written;
}

LogHeader* LaneMerge::next() {
  if (!started) start();
  if (consumed >= 0) loadHead(cursors[consumed], static_cast<size_t>(consumed));
  if (consumed >= 0 && cursors[consumed].head == nullptr) {
    size_t i = 0;
    while (i < activeCount && active[i] != consumed) ++i;
    for (; i + 1 < activeCount; ++i) active[i] = active[i + 1];
    if (activeCount > 0) --activeCount;
  }
  int best = -1;
  // Strictly earlier only: on a tie the lower lane stays first.
  for (size_t i = 0; i < activeCount; ++i) {
    const int lane = active[i];
    if (best < 0 || cursors[lane].key < cursors[best].key) best = lane;
  }
  consumed = best;
  gap = lost;
  droppedGap = dropped;
  droppedAgainGap = droppedAgain;
  passedGap = passed;
  lost = 0;
  dropped = 0;
  droppedAgain = 0;
  passed = 0;
  return best >= 0 ? cursors[best].head : nullptr;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
