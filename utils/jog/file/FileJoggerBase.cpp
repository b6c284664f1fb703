#include "file/FileJoggerBase.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "JogInvariant.h"
#include "file/FileJogConstants.h"
#include "file/FileJogWriter.h"
#include "file/LaneMerge.h"
#include "file/LocalTimeFormatter.h"
#include "jog/Jog.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char* kMonoClockProperty = "vendor.debug.camera.jog.monoclock";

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

// Asks for the line in a state that a store can complete in. x86 compilers turn a write
// prefetch into a read prefetch unless the whole build targets a newer processor, and a line
// fetched for reading still has to be taken over by the store; processors without the write
// form treat it as no operation.
inline void prefetchForWrite(const uint8_t* line) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*line));
#else
  __builtin_prefetch(line, 1, 3);
#endif
}

inline void prefetchAhead(const uint8_t* record, size_t size, FileJoggerBase::Buffer* buffer) {
  const size_t from = static_cast<size_t>(record - buffer->data) + kPrefetchAhead;
  const size_t to = std::min(from + size, BUFFER_SIZE);
  for (size_t line = from & ~(kCacheLine - 1); line < to; line += kCacheLine) {
    prefetchForWrite(buffer->data + line);
  }
}

// Lane tickets handed out in turn, at each thread's first record: the first kMaxLanes threads
// that log each get a lane of their own. (Thread IDs modulo the lane count would put threads
// whose IDs differ by a multiple of it on one lane, and IDs of threads started at different
// times are as good as random.)
std::atomic<uint32_t> sNextLaneTicket{0};
constexpr uint32_t kNoTicket = UINT32_MAX;
thread_local uint32_t tLaneTicket = kNoTicket;

inline uint32_t laneTicket() {
  if (tLaneTicket == kNoTicket)
    tLaneTicket = sNextLaneTicket.fetch_add(1, std::memory_order_relaxed);
  return tLaneTicket;
}

inline void copyName(char* dst, const char* src, size_t len) {
  if (len > 0) memcpy(dst, src, len);
  dst[len] = '\0';
}

}  // namespace

static_assert(offsetof(FileJoggerBase::Buffer, data) % kCacheLine == 0,
              "records start on a cache line of their own");

FileJoggerBase::Buffer::Buffer()
    : sealed(0),
      lane(0),
      reserved(0),
      committed(0),
      firstOrder(0),
      cursor(nullptr),
      remaining(BUFFER_SIZE),
      next(nullptr),
      prev(nullptr) {
  cursor.store(data, std::memory_order_relaxed);
}

void FileJoggerBase::Buffer::reset() {
  sealed.store(0, std::memory_order_relaxed);
  reserved.store(0, std::memory_order_relaxed);
  committed.store(0, std::memory_order_relaxed);
  cursor.store(data, std::memory_order_release);
  remaining = BUFFER_SIZE;
}

FileJoggerBase::BufferQueue::~BufferQueue() {
  // The owner frees the buffers (it keeps their count); nothing is left here by then.
}

void FileJoggerBase::BufferQueue::pushBack(Buffer* buffer) {
  buffer->next.store(nullptr, std::memory_order_relaxed);
  buffer->prev = tail;
  // Release: the crash handler that finds the buffer through a link sees it linked completely.
  if (tail != nullptr) {
    tail->next.store(buffer, std::memory_order_release);
  } else {
    head.store(buffer, std::memory_order_release);
  }
  tail = buffer;
  ++count;
  ++laneCounts[buffer->lane % kMaxLanes];
}

void FileJoggerBase::BufferQueue::pushFront(Buffer* buffer) {
  Buffer* first = head.load(std::memory_order_relaxed);
  buffer->prev = nullptr;
  buffer->next.store(first, std::memory_order_relaxed);
  if (first != nullptr) {
    first->prev = buffer;
  } else {
    tail = buffer;
  }
  // Release: a reader that finds the buffer through head sees its link.
  head.store(buffer, std::memory_order_release);
  ++count;
  ++laneCounts[buffer->lane % kMaxLanes];
}

FileJoggerBase::Buffer* FileJoggerBase::BufferQueue::popFront() {
  Buffer* buffer = head.load(std::memory_order_relaxed);
  if (buffer == nullptr) return nullptr;
  // buffer->next stays: a crash handler standing on this buffer can still walk on.
  Buffer* after = buffer->next.load(std::memory_order_relaxed);
  head.store(after, std::memory_order_release);
  if (after != nullptr) {
    after->prev = nullptr;
  } else {
    tail = nullptr;
  }
  --count;
  --laneCounts[buffer->lane % kMaxLanes];
  return buffer;
}

FileJoggerBase::Buffer* FileJoggerBase::BufferQueue::popBack() {
  Buffer* buffer = tail;
  if (buffer == nullptr) return nullptr;
  tail = buffer->prev;
  if (tail != nullptr) {
    tail->next.store(nullptr, std::memory_order_release);
  } else {
    head.store(nullptr, std::memory_order_release);
  }
  buffer->prev = nullptr;
  --count;
  --laneCounts[buffer->lane % kMaxLanes];
  return buffer;
}

bool FileJoggerBase::BufferQueue::holds(const Buffer* buffer) const {
  for (const Buffer* b = front(); b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
    if (b == buffer) return true;
  }
  return false;
}

void FileJoggerBase::BufferQueue::erase(Buffer* buffer) {
  // Unlinking a buffer of another list (or of none) would corrupt both lists' links and counts.
  JOG_INVARIANT(holds(buffer), "erase of a buffer that is queued");
  if (buffer == head.load(std::memory_order_relaxed)) {
    popFront();
    return;
  }
  if (buffer == tail) {
    popBack();
    return;
  }
  Buffer* before = buffer->prev;
  Buffer* after = buffer->next.load(std::memory_order_relaxed);
  before->next.store(after, std::memory_order_release);
  after->prev = before;
  buffer->prev = nullptr;
  --count;
  --laneCounts[buffer->lane % kMaxLanes];
}

namespace {

size_t validLaneCount(size_t count) {
  const bool powerOfTwo = count != 0 && (count & (count - 1)) == 0;
  return powerOfTwo && count <= FileJoggerBase::kMaxLanes ? count : 1;
}

}  // namespace

FileJoggerBase::FileJoggerBase(size_t laneCount)
    : clockId(Optik::Utils::Properties::property_get_int32(kMonoClockProperty, 0) == 1
                  ? CLOCK_MONOTONIC
                  : CLOCK_REALTIME),
      laneCount(validLaneCount(laneCount)),
      laneMask(static_cast<uint32_t>(this->laneCount - 1)),
      serialCounter(0),
      running(false),
      neHook(0),
      buffersHeld(0) {
  memset(hookActions, 0, sizeof(hookActions));
  memset(prevActions, 0, sizeof(prevActions));
  // Lanes take a buffer at their first record; a sink of one lane has it from the start.
  if (this->laneCount == 1) {
    std::lock_guard<std::mutex> lock(bufferLock);
    lanes[0].current.store(allocEmptyBuffer(), std::memory_order_release);
  }
}

FileJoggerBase::~FileJoggerBase() {
  // A crash after this sink is gone must not find it.
  FileJoggerBase* self = this;
  sActiveLogger.compare_exchange_strong(self, nullptr);
  sigWriter.reset();
  std::lock_guard<std::mutex> lock(bufferLock);
  while (Buffer* buffer = filled.popFront()) freeBuffer(buffer);
  while (Buffer* buffer = pool.popFront()) freeBuffer(buffer);
  for (Lane& lane : lanes) freeBuffer(lane.current.exchange(nullptr));
}

FileJoggerBase::AllLaneLocks::AllLaneLocks(FileJoggerBase& sink) : sink(sink) {
  for (size_t i = 0; i < sink.laneCount; ++i) sink.lanes[i].lock.lock();
}

FileJoggerBase::AllLaneLocks::~AllLaneLocks() {
  for (size_t i = sink.laneCount; i > 0; --i) sink.lanes[i - 1].lock.unlock();
}

FileJoggerBase::Buffer* FileJoggerBase::allocEmptyBuffer() {
  if (Buffer* reused = pool.popBack()) return reused;
  Buffer* fresh = new (std::nothrow) Buffer();
  if (fresh != nullptr) buffersHeld.fetch_add(1, std::memory_order_relaxed);
  return fresh;
}

void FileJoggerBase::freeBuffer(Buffer* buffer) {
  if (buffer == nullptr) return;
  delete buffer;
  buffersHeld.fetch_sub(1, std::memory_order_relaxed);
}

bool FileJoggerBase::beginHistoryChange() {
  historyChanges.fetch_add(1, std::memory_order_seq_cst);
  if (!dumpRunning.load(std::memory_order_seq_cst)) return true;
  historyChanges.fetch_sub(1, std::memory_order_release);
  return false;
}

void FileJoggerBase::endHistoryChange() {
  // Release: the handler that sees 0 also sees the buffer and its links as the change left them.
  historyChanges.fetch_sub(1, std::memory_order_release);
}

void FileJoggerBase::refreshCrashTimeOffset(std::unique_lock<std::mutex>& lock) {
  constexpr int64_t kRefreshNs = 1000000000;  // the status interval of the flush threads
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * kRefreshNs + now.tv_nsec;
  if (nowNs < nextOffsetRefreshNs) return;
  nextOffsetRefreshNs = nowNs + kRefreshNs;
  lock.unlock();
  LocalTimeFormatter::refreshFixedOffset();
  lock.lock();
}

void FileJoggerBase::retireQuietLaneLocked(const Lane* ownLane) {
  const Buffer* front = filled.front();
  // A flush pins the queue as it was asked for.
  if (front == nullptr || flushLast != nullptr) return;
  // A lane's current pointer changes only under bufferLock too, so it holds still here; a
  // non-empty buffer's firstOrder was stored before its cursor moved (acquire in empty()).
  Lane* quiet = nullptr;
  uint32_t oldest = front->firstOrder.load(std::memory_order_relaxed);
  for (size_t i = 0; i < laneCount; ++i) {
    const Buffer* cur = lanes[i].current.load(std::memory_order_relaxed);
    // A lane with buffers queued keeps its current one: the lane's records must stay in queue
    // order, and its queued ones are older anyway.
    if (&lanes[i] == ownLane || cur == nullptr || cur->empty() || filled.sizeOfLane(i) != 0) {
      continue;
    }
    const uint32_t order = cur->firstOrder.load(std::memory_order_relaxed);
    if (orderBefore(order, oldest)) {
      quiet = &lanes[i];
      oldest = order;
    }
  }
  // try_lock: the caller holds bufferLock (and maybe its own lane), so waiting here would invert
  // the lock order.
  if (quiet == nullptr || !quiet->lock.try_lock()) return;
  std::lock_guard<std::mutex> laneLock(quiet->lock, std::adopt_lock);
  if (!beginHistoryChange()) return;
  Buffer* retired = quiet->current.load(std::memory_order_relaxed);
  retired->sealed.store(1, std::memory_order_release);
  quiet->current.store(nullptr, std::memory_order_release);
  filled.pushFront(retired);
  endHistoryChange();
}

FileJoggerBase::Buffer* FileJoggerBase::takeOverflowLocked(const Lane* ownLane, bool allLanesHeld) {
  // A flush is writing the history: every queued buffer is still to be written.
  if (historyCap == 0 || flushLast != nullptr || filled.size() <= queueCapLocked()) return nullptr;
  if (!allLanesHeld) retireQuietLaneLocked(ownLane);
  // The oldest buffer that no one is filling: a producer preempted in the middle of a record
  // keeps its buffer busy for as long as it sleeps, and the history must stay bounded meanwhile.
  // Acquire: the last producer of the buffer is done with it before it is reused.
  Buffer* oldest = filled.front();
  while (oldest != nullptr && (oldest == inFlight || oldest->pendingWriters() != 0)) {
    oldest = oldest->next.load(std::memory_order_relaxed);
  }
  if (oldest == nullptr || !beginHistoryChange()) return nullptr;
  filled.erase(oldest);
  oldest->reset();
  endHistoryChange();
  ++overflowDiscards;
  return oldest;
}

void FileJoggerBase::releaseIdleBuffers() {
  std::lock_guard<std::mutex> lock(bufferLock);
  while (Buffer* buffer = pool.popFront()) freeBuffer(buffer);
  inFlight = nullptr;
  Buffer* buffer = filled.front();
  while (buffer != nullptr) {
    Buffer* after = buffer->next.load(std::memory_order_relaxed);
    // Acquire (in pendingWriters): pairs with the release adds of the buffer's producers.
    if (buffer->pendingWriters() == 0) {
      filled.erase(buffer);
      freeBuffer(buffer);
    }
    buffer = after;
  }
}

bool FileJoggerBase::sealLaneLocked(Lane& lane, bool allLanesHeld) {
  Buffer* fresh = takeOverflowLocked(&lane, allLanesHeld);
  if (fresh == nullptr) fresh = allocEmptyBuffer();
  if (fresh == nullptr) return false;
  fresh->lane = static_cast<uint8_t>(&lane - lanes);
  Buffer* sealedBuffer = lane.current.load(std::memory_order_relaxed);
  if (sealedBuffer != nullptr) {
    sealedBuffer->sealed.store(1, std::memory_order_release);
    filled.pushBack(sealedBuffer);
  }
  lane.current.store(fresh, std::memory_order_release);
  return true;
}

bool FileJoggerBase::sealAllLanesLocked() {
  bool all = true;
  for (size_t i = 0; i < laneCount; ++i) {
    const Buffer* cur = lanes[i].current.load(std::memory_order_relaxed);
    if (cur != nullptr && !cur->empty() && !sealLaneLocked(lanes[i], true)) all = false;
  }
  return all;
}

void FileJoggerBase::useLanes(size_t count) {
  laneMask.store(static_cast<uint32_t>(std::min(validLaneCount(count), laneCount) - 1),
                 std::memory_order_relaxed);
}

size_t FileJoggerBase::lanesWithBuffersLocked() const {
  size_t count = 0;
  for (size_t i = 0; i < laneCount; ++i) {
    if (lanes[i].current.load(std::memory_order_relaxed) != nullptr) ++count;
  }
  return count;
}

size_t FileJoggerBase::queueCapLocked() const {
  const size_t withBuffers = lanesWithBuffersLocked();
  const size_t extraLanes = withBuffers > 1 ? withBuffers - 1 : 0;
  return historyCap > extraLanes + 1 ? historyCap - extraLanes : 1;
}

bool FileJoggerBase::lanesEmpty() const {
  for (size_t i = 0; i < laneCount; ++i) {
    const Buffer* cur = lanes[i].current.load(std::memory_order_acquire);
    if (cur != nullptr && !cur->empty()) return false;
  }
  return true;
}

bool FileJoggerBase::allocLogSpace(size_t size, LogHeader** header, Buffer** buffer,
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
  const int32_t tid = currentTid();
  Lane& lane = laneOf(laneTicket());
  LogHeader* reserved;
  Buffer* target;
  {
    std::lock_guard<std::mutex> laneLock(lane.lock);
    target = lane.current.load(std::memory_order_relaxed);
    if (target == nullptr || target->remaining < rounded) {
      // The free tail stays empty; the record starts a fresh buffer. Dropped only when no
      // memory is left for one.
      std::lock_guard<std::mutex> lock(bufferLock);
      if (!sealLaneLocked(lane)) return false;
      // A lane's first buffer queues nothing: no reason to wake the flush thread early.
      if (target != nullptr) wakeCond.notify_one();
      target = lane.current.load(std::memory_order_relaxed);
    }
    uint8_t* at = target->cursor.load(std::memory_order_relaxed);
    reserved = new (at) LogHeader;
    reserved->word.store(LogHeader::makeWord(LOG_TYPE_NONE, static_cast<uint32_t>(rounded)),
                         std::memory_order_relaxed);
    // Taken under the lane's lock, so the lane's order words never decrease: a later record of
    // the lane reads or takes the counter after this one did.
    uint32_t order;
    if (serial != nullptr) {
      order = serialCounter.fetch_add(1, std::memory_order_relaxed) + 1;
      *serial = order;
    } else {
      order = serialCounter.load(std::memory_order_relaxed);
    }
    if (rounded >= kOrderedRecordMin) *reinterpret_cast<uint32_t*>(reserved + 1) = order;
    if (at == target->data) target->firstOrder.store(order, std::memory_order_relaxed);
    target->reserved.store(target->reserved.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    // Release: a reader without the lock that sees the cursor also sees the kind-0 header and
    // the buffer's firstOrder.
    target->cursor.store(at + rounded, std::memory_order_release);
    target->remaining -= rounded;
  }
  prefetchAhead(reinterpret_cast<uint8_t*>(reserved), rounded, target);
  reserved->tid = tid;
  struct timespec now = {0, 0};
  clock_gettime(clockId, &now);
  reserved->seconds = now.tv_sec;
  reserved->nanoseconds = now.tv_nsec;
  *header = reserved;
  *buffer = target;
  return true;
}

void FileJoggerBase::commitRecord(LogHeader* header, Buffer* buffer, LogType kind) {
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
  // sealed, and with it the final reserved count, is read before the commit: once committed
  // reaches that count the flush thread may recycle (or free) the buffer at any moment. A seal
  // that lands between the two costs the flush thread one 40 ms re-check at most. The acquire
  // pairs with the seal's release store, made under the lane's lock after every reservation.
  const bool wasSealed = (buffer->sealed.load(std::memory_order_acquire) & 1) != 0;
  const uint32_t total = wasSealed ? buffer->reserved.load(std::memory_order_relaxed) : 0;
  header->word.store(LogHeader::makeWord(kind, size), std::memory_order_release);
  if (buffer->committed.fetch_add(1, std::memory_order_release) + 1 == total && wasSealed) {
    wakeCond.notify_one();
  }
}

void FileJoggerBase::logEnterExit(LogType kind, uint32_t moduleId, const char* callerName,
                                  RequestTypeId type, uint32_t serial) {
  const size_t nameLen = nameLength(callerName);
  uint32_t logSerial;
  ReservedRecord<LogEnterExit> record(*this, kind, offsetof(LogEnterExit, callerName) + nameLen + 1,
                                      &logSerial);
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
  ReservedRecord<LogDiscard> record(*this, LOG_TYPE_DISCARD,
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
  ReservedRecord<LogSubreqs> record(*this, LOG_TYPE_SUBREQS,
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
  ReservedRecord<Record> record(*this, kind, offsetof(Record, tag) + tagLen + 1 + nameLen + 1,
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

void FileJoggerBase::onLogDetails(uint32_t moduleId, const char* tag, DetailsType type,
                                  const char* text, size_t length) {
  const size_t tagLen = nameLength(tag);
  // Bound of the copy: length + 1 bytes, at most MAX_DETAILS_BYTES, the last of them a NUL.
  // Stop at the caller's NUL as well: length is the formatted length and may exceed the text
  // that really lies behind the pointer.
  const size_t bound = length >= MAX_DETAILS_BYTES ? MAX_DETAILS_BYTES : length + 1;
  const size_t textLen = text ? strnlen(text, bound - 1) : 0;
  ReservedRecord<LogDetails> record(*this, LOG_TYPE_DETAILS,
                                    offsetof(LogDetails, tag) + tagLen + 1 + textLen + 1, nullptr);
  if (!record) return;
  record->moduleId = moduleId;
  record->detailsType = static_cast<uint8_t>(type);
  copyName(record->tag, tag, tagLen);
  char* tail = record->tag + tagLen + 1;
  copyName(tail, text, textLen);
  record->text = tail;
}

char* FileJoggerBase::getTimeStamp(int clockId, char* buf, size_t len) {
  if (buf == nullptr || len == 0) return buf;
  struct timespec now = {0, 0};
  clock_gettime(clockId, &now);
  struct tm tm;
  if (localtime_r(&now.tv_sec, &tm) == nullptr) memset(&tm, 0, sizeof(tm));
  const size_t n = strftime(buf, len, "%m-%d %H:%M:%S", &tm);
  if (snprintf(buf + n, len - n, ".%06ld", static_cast<long>(now.tv_nsec / 1000)) < 0) {
    buf[n] = '\0';
  }
  return buf;
}

void FileJoggerBase::getFolderPath(char* buf, size_t len) { FileJogger_getFolderPath(buf, len); }

uint32_t FileJoggerBase::sigWriteBuffer(FileJogWriter& writer, const Buffer* buffer) {
  if (buffer == nullptr) return 0;
  // The merge of this one buffer: its records in buffer order, the same walk as the crash
  // handler's. It only reads the buffer (no done call), hence the cast.
  LaneMerge merge(const_cast<Buffer*>(buffer), buffer, 0);
  while (const LogHeader* record = merge.next()) sigWriteRecord(writer, record);
  return merge.stepped();
}

void FileJoggerBase::sigWriteRecord(FileJogWriter& writer, const LogHeader* header) {
  switch (LogHeader::kindOf(header->word.load(std::memory_order_relaxed))) {
    case LOG_TYPE_ENTER:
      writer.onLogEnter(reinterpret_cast<const LogEnterExit*>(header));
      break;
    case LOG_TYPE_EXIT:
      writer.onLogExit(reinterpret_cast<const LogEnterExit*>(header));
      break;
    case LOG_TYPE_DISCARD:
      writer.onLogDiscard(reinterpret_cast<const LogDiscard*>(header));
      break;
    case LOG_TYPE_SUBREQS:
      writer.onLogSubreqs(reinterpret_cast<const LogSubreqs*>(header));
      break;
    case LOG_TYPE_FUNC:
      writer.onLogFunc(reinterpret_cast<const LogFunc*>(header));
      break;
    case LOG_TYPE_FUNC_EXT:
      writer.onLogFuncExt(reinterpret_cast<const LogFuncExt*>(header));
      break;
    case LOG_TYPE_DETAILS:
      writer.onLogDetails(reinterpret_cast<const LogDetails*>(header));
      break;
    default:
      break;
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
