// The producer side of the file sinks: the event operations, each of which reserves one record in
// the caller's lane, fills it (an owned lane: with no lock at all; a shared one: outside its
// lock) and commits it, and the recorder's reservation and commit (see FileJogRecorder.h for the
// protocol and its memory ordering). They are one translation unit so that the compiler inlines
// the path from an event operation to its commit, and calls the rest of the reservation
// directly, not through the library's symbol table.
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "file/FileJogConstants.h"
#include "file/FileJogLaneSlots.h"
#include "file/FileJogRecorder.h"
#include "file/FileJoggerBase.h"
#include "file/PrefetchForWrite.h"
#include "file/SpinningLock.h"
#include "file/TickClock.h"
#include "jog/JogDetailsBlob.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

// Characters before the NUL, at most MAX_NAME_LEN; a null text counts as empty.
inline size_t nameLength(const char* text) { return text ? strnlen(text, MAX_NAME_LEN) : 0; }

// Bytes of a serial array of count values. A count no record could hold saturates at a size
// far above any buffer (and far below SIZE_MAX, so the record's size adds up without wrapping)
// instead of being multiplied past size_t.
constexpr size_t kSaturatedArrayBytes = SIZE_MAX / 4;
inline size_t serialArrayBytes(size_t count) {
  return count > kSaturatedArrayBytes / sizeof(uint32_t) ? kSaturatedArrayBytes
                                                         : count * sizeof(uint32_t);
}

// The lines the next records will occupy, fetched for writing while this one is filled: a
// recycled buffer's lines were last read by the flush thread on another core, and a store into
// such a line waits for the line to be taken over. Fetching them this far ahead, one record's
// worth per record, keeps that wait off the event path. Prefetches never fault; the range stops
// at the end of the buffer all the same, so no other memory is touched.
constexpr size_t kPrefetchAhead = 512;

// False once the range reaches the end of the buffer: the lane's change of buffers is near.
inline bool prefetchAhead(const uint8_t* record, size_t size, FileJogBuffer* buffer) {
  const size_t from = static_cast<size_t>(record - buffer->data) + kPrefetchAhead;
  const bool inside = from + size < BUFFER_SIZE;
  const size_t to = inside ? from + size : BUFFER_SIZE;
  for (size_t line = from & ~(kCacheLine - 1); line < to; line += kCacheLine) {
    prefetchForWrite(buffer->data + line);
  }
  return inside;
}

inline void copyName(char* dst, const char* src, size_t len) {
  if (len > 0) memcpy(dst, src, len);
  dst[len] = '\0';
}

}  // namespace

bool FileJogRecorder::allocLogSpace(size_t size, LogHeader** header, Buffer** buffer,
                                    uint32_t* serial) {
  // Rounded without wrapping, so a refused record reports its real rounded size (the producers'
  // sizes saturate far below SIZE_MAX, see serialArrayBytes).
  const size_t rounded = size > SIZE_MAX - kRecordAlign
                             ? SIZE_MAX & ~(kRecordAlign - 1)
                             : (size + kRecordAlign - 1) & ~(kRecordAlign - 1);
  if (rounded > BUFFER_SIZE) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Log size too large: %zu", rounded);
    return false;
  }
  uint32_t slot = FileJogLaneSlots::tThread.slot;
  if (slot == FileJogLaneSlots::kNoSlot) slot = startProducer();
  const uint32_t inUse = laneMask.load(std::memory_order_relaxed) + 1;
  const bool numbered = serial != nullptr;
  if (serial != nullptr) *serial = 0;  // numbered when written
  if (inUse == kMaxLanes && slot < FileJogLaneSlots::kSharedSlot) {
    return reserveOwned(lanes[slot], rounded, header, buffer, numbered);
  }
  return reserveShared(lanes[slot & (inUse - 1)], rounded, header, buffer, numbered);
}

namespace {

// Reserves rounded bytes past the buffer's last reservation and stamps the header; the caller is
// the buffer's one writer now (its lane's thread, or a holder of a shared lane's lock), so the
// counts take plain stores, no read-modify-write. A thread's ticks are read after its earlier
// loads (TickClock::now), so of two threads taking turns the later one stamps later.
inline LogHeader* reserveIn(FileJogBuffer* target, size_t rounded, bool numbered) {
  uint8_t* at = target->data + (BUFFER_SIZE - target->remaining);
  LogHeader* reserved = new (at) LogHeader;
  reserved->word.store(LogHeader::makeWord(LOG_TYPE_NONE, static_cast<uint32_t>(rounded)),
                       std::memory_order_relaxed);
  reserved->tid = FileJogLaneSlots::laneTid();
  reserved->ticks = TickClock::now();
  if (numbered) serialWordOf(reserved).store(0, std::memory_order_relaxed);
  target->lastOffset.store(static_cast<uint32_t>(at - target->data), std::memory_order_relaxed);
  target->reserved.store(target->reserved.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
  if (numbered) {
    target->numbered.store(target->numbered.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
  }
  target->remaining -= rounded;
  return reserved;
}

}  // namespace

bool FileJogRecorder::reserveOwned(Lane& lane, size_t rounded, LogHeader** header, Buffer** buffer,
                                   bool numbered) {
  // The caller is the lane's only producer: every word below is its own, and readers only load
  // the buffer's cursor, which the commit publishes.
  Buffer* target = lane.current.load(std::memory_order_relaxed);
  if (target == nullptr || target->remaining < rounded) {
    target = replaceLaneBuffer(lane, true);
    if (target == nullptr) {
      noteDropped(lane, numbered);
      return false;
    }
  }
  // The cursor passes this record only once every record up to it is committed (a record the
  // thread still holds, say while a signal handler of its own logs, keeps the later ones from the
  // readers until it is done).
  LogHeader* reserved = reserveIn(target, rounded, numbered);
  if (!prefetchAhead(reinterpret_cast<uint8_t*>(reserved), rounded, target) &&
      !lane.changeFetched) {
    prefetchChange(lane, target);
    lane.changeFetched = true;
  }
  *header = reserved;
  *buffer = target;
  return true;
}

bool FileJogRecorder::reserveShared(Lane& lane, size_t rounded, LogHeader** header, Buffer** buffer,
                                    bool numbered) {
  LogHeader* reserved;
  Buffer* target;
  {
    std::lock_guard<std::mutex> laneLock(lane.lock);
    target = lane.current.load(std::memory_order_relaxed);
    if (target == nullptr || target->remaining < rounded) {
      target = replaceLaneBuffer(lane, false);
      if (target == nullptr) {
        noteDropped(lane, numbered);
        return false;
      }
    }
    // Stamped under the lane's lock, so the lane's records are in tick order.
    reserved = reserveIn(target, rounded, numbered);
    // Release: a reader without the lock that sees the cursor also sees the header.
    target->cursor.store(reinterpret_cast<uint8_t*>(reserved) + rounded, std::memory_order_release);
  }
  prefetchAhead(reinterpret_cast<uint8_t*>(reserved), rounded, target);
  *header = reserved;
  *buffer = target;
  return true;
}

// Out of line, as prefetchChange: the event operations inline the reservation, and these two are
// called once a thread and once a buffer.
__attribute__((noinline)) uint32_t FileJogRecorder::startProducer() {
  const uint32_t slot = FileJogLaneSlots::chooseSlot();
  supply.producerStarted();
  return slot;
}

// A change of buffers stores into some ten lines that the flush thread touched last: the lock,
// the queue's words and its last buffer's link, the spare's header and first records, the full
// buffer's seal. Taken over one by one under bufferLock they cost the change about a microsecond;
// an owned lane fetches them when its look ahead reaches the end of its buffer, some records
// before the change. The spare is the pool's next one then (another lane may take it first).
__attribute__((noinline)) void FileJogRecorder::prefetchChange(Lane& lane, const Buffer* full) {
  prefetchForWrite(&bufferLock);
  prefetchForWrite(&lane.current);
  prefetchForWrite(&lane.lastChangeTicks);
  __builtin_prefetch(&horizons);
  __builtin_prefetch(TickClock::ticksPerSecondWord());
  prefetchForWrite(&full->sealed);
  prefetchForWrite(&full->prev);
  filled.prefetchForPush(static_cast<size_t>(&lane - lanes));
  pool.prefetchForTake(kPrefetchAhead);
}

FileJogRecorder::Buffer* FileJogRecorder::replaceLaneBuffer(Lane& lane, bool owned) {
  // With no spare it may have and no history to reuse, a lane that has no buffer drops at once,
  // without meeting the other lanes on bufferLock (the pool's count is read without it: a spare
  // that came a moment ago is found by the next record). A busy lane may not have the last
  // kFairSpares: a starved flood asking for them at every record would only keep the lock from
  // the flush thread and from the slow lanes they are kept for.
  if (lane.current.load(std::memory_order_relaxed) == nullptr && !horizons.capped()) {
    const size_t spares = pool.spares();
    if (lane.busy && FileJogBufferPool::keptForOthers(spares)) return nullptr;
    if (spares == 0) {
      // A lane that is not busy asks at each record it drops, a flood does not.
      supply.askForSpares();
      return nullptr;
    }
  }
  const uint64_t now = TickClock::now();
  Buffer* fresh;
  bool low;
  {
    std::unique_lock<std::mutex> lock(bufferLock, std::defer_lock);
    // A lane that lost its buffer to the memory bound drops rather than queue up on the lock:
    // every recycled buffer would draw all such lanes to it at once, and only one can have it.
    if (lane.starved) {
      if (!lock.try_lock()) return nullptr;
    } else {
      lockSpinningFirst(lock);
    }
    fresh = horizons.capped() ? supply.takeOverflowLocked() : nullptr;
    if (fresh == nullptr) fresh = takeSpareLocked(lane, now);
    if (fresh != nullptr) fresh->owned = owned;
    const bool queues = lane.current.load(std::memory_order_relaxed) != nullptr;
    // Without a buffer for the lane the full one is queued all the same, so it is written while
    // memory is found; the lane holds none meanwhile.
    if (fresh != nullptr || queues) sealLaneLocked(lane, fresh);
    lane.starved = fresh == nullptr;
    if (fresh != nullptr) lane.lastChangeTicks = now;
    low = pool.belowLowWater();
  }
  if (low) supply.askForSpares();
  return fresh;
}

FileJogRecorder::Buffer* FileJogRecorder::takeSpareLocked(Lane& lane, uint64_t nowTicks) {
  // Judged by how long the lane's full buffer lasted, not by when the lane last asked: a flood
  // that a busy processor keeps off the core for a while, or that the bound left without a
  // buffer, is still a flood when it asks again.
  if (lane.current.load(std::memory_order_relaxed) != nullptr && lane.lastChangeTicks != 0) {
    lane.busy = nowTicks - lane.lastChangeTicks < TickClock::ticksPerSecond() / kBusyFraction;
  }
  // The passive history needs no share: past its cap every lane reuses its oldest buffer.
  return pool.takeSpareLocked(!horizons.capped() && lane.busy);
}

void FileJoggerBase::askForSpares() {
  // The flush thread keeps the spares: told when they run low (a wake only if it sleeps).
  wakeCond.notify_one();
  if (tidToRaise.load(std::memory_order_relaxed) == 0) return;
  const int32_t flushTid = tidToRaise.exchange(0, std::memory_order_relaxed);
  if (flushTid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(flushTid), kRaisedNice);
}

void FileJoggerBase::producerStarted() {
  startedProducers.fetch_add(1, std::memory_order_relaxed);
  askForSpares();
}

void FileJogRecorder::noteDropped(Lane& lane, bool numbered) {
  if (numbered) lane.lostSerials.fetch_add(1, std::memory_order_relaxed);
  lane.droppedSinceChange.fetch_add(1, std::memory_order_relaxed);
  lane.dropped.fetch_add(1, std::memory_order_relaxed);
}

void FileJogRecorder::commitRecord(LogHeader* header, Buffer* buffer, LogType kind) {
  // The kind is the commit mark for the crash handler, which reads buffers without the lock.
  // The release store of the header word below is all the ordering it needs; no full fence:
  // - The handler on another thread than the producer loads the word with acquire. If it reads
  //   this store's kind, the store synchronizes with that load, so every field and text written
  //   above happens before the handler reads them. A full fence would in addition order these
  //   stores before the producer's later loads, which no reader depends on.
  // - The handler interrupting this very thread sees the thread's own stores in program order,
  //   except for what the compiler moves; a release store keeps every earlier store above it.
  //   So the handler finds either kind 0 (skipped) or the whole record.
  // - The size in the same word was stored at reservation, before the release store of the
  //   buffer's cursor, and the handler loads the cursor with acquire before walking.
  const uint32_t size = LogHeader::sizeOf(header->word.load(std::memory_order_relaxed));
  if (buffer->owned) {
    // Only the lane's thread writes these words. Its records become visible with the cursor
    // past them (release: their bytes before it), once none it reserved is still open, so
    // readers never meet one being filled. committed is stored with release too: the flush
    // thread waits on it for a sealed buffer whose last record was held across the seal.
    const uint32_t done = buffer->committed.load(std::memory_order_relaxed) + 1;
    header->word.store(LogHeader::makeWord(kind, size), std::memory_order_relaxed);
    buffer->committed.store(done, std::memory_order_release);
    if (done == buffer->reserved.load(std::memory_order_relaxed)) {
      buffer->cursor.store(buffer->data + (BUFFER_SIZE - buffer->remaining),
                           std::memory_order_release);
    }
    return;
  }
  // sealed, and with it the final reserved count, is read before the commit: once committed
  // reaches that count the flush thread may recycle (or free) the buffer at any moment. A seal
  // that lands between the two costs the flush thread one 40 ms re-check at most. The acquire
  // pairs with the seal's release store, made under the lane's lock after every reservation.
  const bool wasSealed = (buffer->sealed.load(std::memory_order_acquire) & 1) != 0;
  const uint32_t total = wasSealed ? buffer->reserved.load(std::memory_order_relaxed) : 0;
  header->word.store(LogHeader::makeWord(kind, size), std::memory_order_release);
  if (buffer->committed.fetch_add(1, std::memory_order_release) + 1 == total && wasSealed) {
    flushWake.notify_one();
  }
}

void FileJoggerBase::logEnterExit(LogType kind, uint32_t moduleId, const char* callerName,
                                  RequestTypeId type, uint32_t serial) {
  const size_t nameLen = nameLength(callerName);
  uint32_t logSerial;
  ReservedRecord<LogEnterExit> record(recording, kind,
                                      offsetof(LogEnterExit, callerName) + nameLen + 1, &logSerial);
  if (!record) return;
  record->serial = logSerial;
  record->moduleId = moduleId;
  record->reqSerial = serial;
  record->reqType = static_cast<uint8_t>(type);
  copyName(record->callerName, callerName, nameLen);
}

void FileJoggerBase::onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                uint32_t serial) {
  logEnterExit(LOG_TYPE_ENTER, moduleId, callerName, type, serial);
}

void FileJoggerBase::onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                               uint32_t serial) {
  logEnterExit(LOG_TYPE_EXIT, moduleId, callerName, type, serial);
}

void FileJoggerBase::onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                  const uint32_t* serials, size_t count) {
  const size_t nameLen = nameLength(callerName);
  const size_t arrayBytes = serialArrayBytes(count);
  uint32_t logSerial;
  ReservedRecord<LogDiscard> record(recording, LOG_TYPE_DISCARD,
                                    offsetof(LogDiscard, serials) + arrayBytes + nameLen + 1,
                                    &logSerial);
  if (!record) return;
  record->serial = logSerial;
  record->moduleId = moduleId;
  record->reqType = static_cast<uint32_t>(type);
  record->count = static_cast<uint32_t>(count);
  if (count > 0) memcpy(record->serials, serials, arrayBytes);
  char* tail = reinterpret_cast<char*>(record->serials + count);
  copyName(tail, callerName, nameLen);
  record->callerName = tail;
}

void FileJoggerBase::onLogSubreqs(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                  uint32_t serial, RequestTypeId subType,
                                  const uint32_t* subSerials, size_t count) {
  const size_t nameLen = nameLength(callerName);
  const size_t arrayBytes = serialArrayBytes(count);
  uint32_t logSerial;
  ReservedRecord<LogSubreqs> record(recording, LOG_TYPE_SUBREQS,
                                    offsetof(LogSubreqs, subSerials) + arrayBytes + nameLen + 1,
                                    &logSerial);
  if (!record) return;
  record->serial = logSerial;
  record->moduleId = moduleId;
  record->reqType = static_cast<uint32_t>(type);
  record->reqSerial = serial;
  record->subType = static_cast<uint32_t>(subType);
  record->count = static_cast<uint32_t>(count);
  if (count > 0) memcpy(record->subSerials, subSerials, arrayBytes);
  char* tail = reinterpret_cast<char*>(record->subSerials + count);
  copyName(tail, callerName, nameLen);
  record->callerName = tail;
}

// The fields a plain and an extended function-life record share; fillRest adds what only its
// kind has, before the record is committed.
template <typename Record, typename FillRest>
void FileJoggerBase::logFuncLife(LogType kind, uint32_t moduleId, const char* tag, const char* name,
                                 FuncLifeTag lifeTag, FillRest fillRest) {
  const size_t tagLen = nameLength(tag);
  const size_t nameLen = nameLength(name);
  uint32_t logSerial;
  ReservedRecord<Record> record(recording, kind, offsetof(Record, tag) + tagLen + 1 + nameLen + 1,
                                &logSerial);
  if (!record) return;
  record->serial = logSerial;
  record->moduleId = moduleId;
  record->lifeTag = static_cast<uint8_t>(lifeTag);
  copyName(record->tag, tag, tagLen);
  char* tail = record->tag + tagLen + 1;
  copyName(tail, name, nameLen);
  record->funcName = tail;
  fillRest(*record);
}

void FileJoggerBase::onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                                   FuncLifeTag lifeTag) {
  logFuncLife<LogFunc>(LOG_TYPE_FUNC, moduleId, tag, name, lifeTag, [](LogFunc&) {});
}

void FileJoggerBase::onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name,
                                      FuncLifeTag lifeTag, int64_t arg1, int64_t arg2,
                                      int64_t arg3) {
  logFuncLife<LogFuncExt>(LOG_TYPE_FUNC_EXT, moduleId, tag, name, lifeTag, [&](LogFuncExt& record) {
    record.arg1 = arg1;
    record.arg2 = arg2;
    record.arg3 = arg3;
  });
}

void FileJoggerBase::onLogDetailsArgs(uint32_t moduleId, const char* tag, DetailsType type,
                                      const char* format, const uint8_t* args, size_t argBytes) {
  const size_t formatLen =
      format != nullptr ? strnlen(format, kMaxDetailsFormatLen + 1) : kMaxDetailsFormatLen + 1;
  if (formatLen > kMaxDetailsFormatLen || argBytes > kDetailsArgsMaxBytes) {
    Jogger::onLogDetailsArgs(moduleId, tag, type, format, args, argBytes);  // formatted now
    return;
  }
  const size_t tagLen = nameLength(tag);
  ReservedRecord<LogDetailsArgs> record(
      recording, LOG_TYPE_DETAILS_ARGS,
      offsetof(LogDetailsArgs, tag) + tagLen + 1 + formatLen + 1 + argBytes, nullptr);
  if (!record) return;
  record->moduleId = moduleId;
  record->argBytes = static_cast<uint16_t>(argBytes);
  record->formatLen = static_cast<uint16_t>(formatLen);
  record->detailsType = static_cast<uint8_t>(type);
  copyName(record->tag, tag, tagLen);
  char* copy = record->tag + tagLen + 1;
  copyName(copy, format, formatLen);
  if (argBytes > 0) memcpy(copy + formatLen + 1, args, argBytes);
}

void FileJoggerBase::onLogDetails(uint32_t moduleId, const char* tag, DetailsType type,
                                  const char* text, size_t length) {
  const size_t tagLen = nameLength(tag);
  // Bound of the copy: length + 1 bytes, at most MAX_DETAILS_BYTES, the last of them a NUL.
  // Stop at the caller's NUL as well: length is the formatted length and may exceed the text
  // that really lies behind the pointer.
  const size_t bound = length >= MAX_DETAILS_BYTES ? MAX_DETAILS_BYTES : length + 1;
  const size_t textLen = text ? strnlen(text, bound - 1) : 0;
  ReservedRecord<LogDetails> record(recording, LOG_TYPE_DETAILS,
                                    offsetof(LogDetails, tag) + tagLen + 1 + textLen + 1, nullptr);
  if (!record) return;
  record->moduleId = moduleId;
  record->detailsType = static_cast<uint8_t>(type);
  copyName(record->tag, tag, tagLen);
  char* tail = record->tag + tagLen + 1;
  copyName(tail, text, textLen);
  record->text = tail;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
