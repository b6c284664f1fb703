#include "file/FileJogCrashDump.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "file/FileJogRecordLine.h"
#include "file/FileJogWriter.h"
#include "file/LaneMerge.h"
#include "file/SerialNumbering.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char* kCrashPrefix = "NE_";
constexpr int kOpenRetries = 20;
constexpr long kOpenRetrySliceNs = 1000000;  // 1 ms

// Reserved descriptor of the crash file; -1 when none could be had.
int openSpareFd() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Opens the crash file with the descriptor kept for this moment, so a process that ran out of
// them still gets its file. Another thread may take the freed slot first (the patrol reads
// /proc/stat, for one), so a failed open is tried again a few times. A failed open leaves the
// writer on its last-resort folder: each try starts from the folder of the hook again.
bool openCrashFile(FileJogWriter& writer, std::atomic<int>& spareFd) {
  char folder[FileJogWriter::kPathMax];
  const size_t len = strnlen(writer.getFolder(), sizeof(folder) - 1);
  memcpy(folder, writer.getFolder(), len);
  folder[len] = '\0';
  const int spare = spareFd.exchange(-1);
  if (spare >= 0) close(spare);
  const struct timespec slice = {0, kOpenRetrySliceNs};
  for (int attempt = 0;; ++attempt) {
    if (writer.open(true, kCrashPrefix, true)) return true;
    if (attempt == kOpenRetries) return false;
    nanosleep(&slice, nullptr);
    writer.setFolder(folder);
  }
}

// Bytes of the buffer's records stamped after horizon. A lane's records are in time order, so
// only a buffer that straddles the horizon is walked. Signal-safe.
size_t bytesAfter(const FileJogBuffer* buffer, int64_t horizon) {
  const size_t used = buffer->used();
  if (used == 0 || used > BUFFER_SIZE) return 0;
  if (buffer->lastKey() <= horizon) return 0;
  if (buffer->firstKey() > horizon) return used;
  size_t bytes = 0;
  for (size_t offset = 0; offset + sizeof(LogHeader) <= used;) {
    const auto* header = reinterpret_cast<const LogHeader*>(buffer->data + offset);
    const uint32_t size = LogHeader::sizeOf(header->word.load(std::memory_order_acquire));
    if (size == 0 || size > used - offset) break;
    if (timeKeyOf(header) > horizon) bytes += size;
    offset += size;
  }
  return bytes;
}

}  // namespace

FileJogCrashDump::FileJogCrashDump(const FileJogBufferQueue& filled, FileJogRecorder& recorder,
                                   FileJogHistoryHorizons& horizons,
                                   std::atomic<uint32_t>& serialCounter,
                                   const FileJogBufferPool& pool,
                                   const std::atomic<int32_t>& hookMode)
    : filled(filled),
      recorder(recorder),
      horizons(horizons),
      serialCounter(serialCounter),
      pool(pool),
      hookMode(hookMode) {}

FileJogCrashDump::~FileJogCrashDump() = default;

void FileJogCrashDump::prepare(std::unique_ptr<FileJogWriter> writer) {
  crashWriter = std::move(writer);
  const int spare = spareFd.exchange(openSpareFd());
  if (spare >= 0) close(spare);
}

void FileJogCrashDump::releaseWriter() { crashWriter.reset(); }

void FileJogCrashDump::closeSpareFd() {
  const int spare = spareFd.exchange(-1);
  if (spare >= 0) close(spare);
}

bool FileJogCrashDump::openFile() { return crashWriter && openCrashFile(*crashWriter, spareFd); }

void FileJogCrashDump::keepSpareFd() {
  const int again = spareFd.exchange(openSpareFd());
  if (again >= 0) close(again);
}

template <typename Visit>
void FileJogCrashDump::forEachBufferHeld(Visit visit) const {
  size_t links = 0;
  for (const FileJogBuffer* b = filled.firstUnlocked(); b != nullptr && links < kMaxDumpLinks;
       ++links) {
    visit(b);
    b = b->next.load(std::memory_order_acquire);
  }
  for (size_t lane = 0; lane < recorder.laneCount(); ++lane) visit(recorder.currentOf(lane));
}

uint64_t FileJogCrashDump::unsaidDropsInMemory() const {
  uint64_t drops = 0;
  forEachBufferHeld([&drops](const FileJogBuffer* b) {
    if (b != nullptr && b->readOffset.load(std::memory_order_relaxed) == 0) {
      drops += b->droppedBefore;
    }
  });
  return drops;
}

uint32_t FileJogCrashDump::writeHistory(FileJogWriter& writer) {
  // Each lane's current buffer of now is the newest of its history to write: buffers sealed
  // after it hold what producers log during the dump; walked, they would keep the walk going for
  // ever. The lanes' records are merged by time and numbered on from the last serial the flush
  // thread gave, keeping the serials of records it has written already.
  writer.sampleClock();  // every record to write is older than this sample
  LaneMerge merge(filled.firstUnlocked(), nullptr, FileJogCrashDump::kMaxDumpLinks);
  for (size_t lane = 0; lane < recorder.laneCount(); ++lane) {
    merge.endLaneAt(lane, recorder.currentOf(lane));
  }
  // One run of the newest records of every lane: it starts after the newest record of the
  // history that is gone from memory, thrown away or written and recycled (the log file has
  // those), and in mode 1 after the start of the limited dump. A record no flush wrote is never
  // left out for being older than what was written: it goes after the written ones.
  merge.skipWrittenUpTo(horizons.writtenHorizon());
  merge.orderWrittenBySerial(serialCounter.load(std::memory_order_acquire));
  int64_t horizon = horizons.discardHorizon();
  LossReason passedReason = LossReason::HistoryDiscarded;
  if (hookMode.load(std::memory_order_relaxed) == 1) {
    const int64_t limited = limitedDumpHorizon();
    if (limited > horizon) {
      horizon = limited;
      passedReason = LossReason::LimitedDump;
    }
  }
  merge.skipUpTo(horizon);
  writer.noteLostBefore(horizons.takeRecordsThrown(), LossReason::HistoryDiscarded);
  SerialNumbering numbering(serialCounter);
  while (LogHeader* record = merge.next()) {
    writer.noteMergeLosses(merge, pool.dropReason(), passedReason);
    numbering.number(record, merge.gapBefore());
    writeRecordLine(writer, record);
  }
  writer.noteMergeLosses(merge, pool.dropReason(), passedReason);
  numbering.finish(merge.gapBefore());
  // Drops after every lane's newest record: said at the end, just before the fault.
  writer.noteLostBefore(recorder.takeUnshownDrops(), pool.dropReason());
  writer.sayLossesNow();
  return merge.stepped();
}

size_t FileJogCrashDump::historyBytesAfter(int64_t horizon, int64_t* oldest,
                                           int64_t* newest) const {
  size_t bytes = 0;
  forEachBufferHeld([&](const FileJogBuffer* b) {
    if (b == nullptr || b->empty()) return;
    bytes += bytesAfter(b, horizon);
    *oldest = std::min(*oldest, b->firstKey());
    *newest = std::max(*newest, b->lastKey());
  });
  return bytes;
}

int64_t FileJogCrashDump::limitedDumpHorizon() const {
  size_t largest = 0;
  for (size_t i = 0; i < recorder.laneCount(); ++i) {
    const FileJogBuffer* cur = recorder.currentOf(i);
    if (cur != nullptr) largest = std::max(largest, cur->used());
  }
  // Little in the current buffers: the queued records give the context.
  if (largest < kLimitedDumpBytes) return INT64_MIN;
  // The earliest horizon that leaves no more of the newest records, from every lane, than the
  // fullest current buffer holds (with one lane: that buffer). The bytes after a horizon shrink
  // as it moves later, so a bisection over the time keys finds it in some forty walks of the
  // buffers' ends.
  int64_t lo = INT64_MAX;
  int64_t hi = INT64_MIN;
  if (historyBytesAfter(INT64_MIN, &lo, &hi) <= largest) return INT64_MIN;
  lo -= 1;  // everything after lo: too much; after hi: nothing
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    int64_t unusedOldest = INT64_MAX;
    int64_t unusedNewest = INT64_MIN;
    if (historyBytesAfter(mid, &unusedOldest, &unusedNewest) > largest) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
