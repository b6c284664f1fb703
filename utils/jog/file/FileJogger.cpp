#include "file/FileJogger.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "JogSettings.h"
#include "file/FileJogConstants.h"
#include "file/SpinningLock.h"
#include "jog/Jog.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char* kThreadName = "FileJogger";
constexpr size_t kBuffersPerMb = (1u << 20) / BUFFER_SIZE;
// A closed file's folder is tried again at the flush interval, and at least this often.
constexpr int32_t kOpenRetryMaxMs = 1000;
constexpr auto kTimeTablesEvery = std::chrono::seconds(1);
constexpr int kNiceOfLevel[] = {19, 10, 0, -4};
constexpr int kTopLevel = 3;
constexpr int kStreamLevel = 2;      // the lowest while producers take spares: nice 0
constexpr size_t kBacklogHigh = 10;  // above this: level 3
constexpr size_t kBacklogLow = 4;    // from this: level 2
constexpr int32_t kStatusFlushMs = 500;
constexpr uint32_t kStatusEveryPasses = 4;
constexpr size_t kTimeBufSize = 40;
constexpr size_t kLostTextSize = 32;  // ", <n> lost" of any 64-bit figure
// Spare buffers are kept beyond one per lane that holds a buffer (the last kFairSpares of them
// for lanes that change buffers seldom): the reserve setting's figure at least; with more, the
// surplus is freed when the thread is idle. The figure doubles after a pass in which producers
// dropped for want of a spare, up to a quarter of the bound (kReserveMax without one) or the
// setting's figure if that is more, and halves back to the setting's when the thread is idle.
constexpr size_t kReserveMax = 256;
// While producers take spares, the thread tops them up before they can fall to the low-water
// mark at the rate they were taken, so that in a steady stream no producer finds them low and
// has to wake the thread (a system call on its event path). The rate is measured over windows of
// at least kSpareRateWindow, and the thread looks at most every kSpareLookMin.
constexpr auto kSpareRateWindow = std::chrono::milliseconds(10);
constexpr auto kSpareLookMin = std::chrono::milliseconds(1);
// The thread looks again after this share of the time the spares above the low-water mark last
// at that rate. Producers whose streams run alike change buffers together and take spares in
// bunches, so a window can hold one bunch fewer than the rate gives: measured at 300 000 records
// a second on 6 threads, windows read as little as half the rate, and with a look in half the
// time a producer found the spares low in a quarter of the runs.
constexpr double kSpareLookShare = 0.25;
// A stream that starts (a thread's first record) or pauses is watched this long at every window
// even when no spare was taken in it, so that the rate is measured before the spares run low;
// after that an idle thread sleeps until it is woken or has its periodic work to do.
constexpr auto kSpareWatch = std::chrono::seconds(1);

// Whether choosing the folder again can give the configured folder: it exists, or its parent
// does so that it can be created. Otherwise the choice would only fall back once more and repeat
// its own error line at every retry.
bool configuredFolderReachable() {
  char configured[PROPERTY_VALUE_MAX];
  readLogFolder(configured, false);
  struct stat st;
  if (stat(configured, &st) == 0) return true;
  char* slash = strrchr(configured, '/');
  if (slash == nullptr) return false;
  if (slash == configured) return true;  // directly below the root
  *slash = '\0';
  return stat(configured, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool FileJogger::keepFileOpen(int32_t retryMs) {
  const auto now = std::chrono::steady_clock::now();
  bool chooseFolder = true;
  if (writer.isOpen()) {
    if (!writer.fileUnlinked()) return true;
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "File Jogger: %s was deleted, starting a new series", writer.getPath());
    writer.close();
  } else {
    if (retryMs > 0 && now < nextOpenTry) return false;
    chooseFolder = configuredFolderReachable();
  }
  nextOpenTry = now + std::chrono::milliseconds(retryMs);
  if (chooseFolder) {
    // The folder may have been created, or deleted, since the last choice.
    chooseWriterFolder();
  }
  return writer.open(true, "", false);
}

FileJogger::FileJogger() : FlushThreadJogger("File Jogger", kMaxLanes) {
  budgetMb = readContinuousMaxMb();
  pool().setBudget(static_cast<size_t>(budgetMb) * kBuffersPerMb);
  reserveFloor = static_cast<size_t>(readContinuousReserveMb(budgetMb)) * kBuffersPerMb;
  reserveTarget = reserveFloor;
  // Producers never map: the first records, before the thread runs (or without one), take
  // these.
  stockSpares();
}

FileJogger::~FileJogger() { onUninit(); }

void FileJogger::onInit() {
  if (flushThreadActive()) return;
  chooseWriterFolder();
  writer.open(true, "", false);  // a failure is reported by the writer; the sink runs anyway
  // The status line counts from here: a producer may drop before the thread first runs.
  writtenAtStart = writer.writtenCount();
  lossLedger().countProducerDrops(droppedCount());
  lostAtStart = lossLedger().lostWithDrops();
  startFlushThread();
}

void FileJogger::onUninit() {
  stopFlushThread();
  writer.close();  // the thread that used it is joined
  releaseIdleBuffers();
}

void FileJogger::setLevel(int newLevel) {
  level = newLevel;
  setNice(tid, kNiceOfLevel[level]);
  flushTidToRaise().store(level < kTopLevel ? tid : 0, std::memory_order_relaxed);
}

bool FileJogger::takeBatchLocked(std::unique_lock<std::mutex>& lock, Cut* batch) {
  for (;;) {
    refreshTimeTables(lock);
    if (!running().load(std::memory_order_acquire) && queue().empty() && !lanesHaveNewLocked()) {
      return false;
    }
    if (queue().empty()) {
      // Nothing queued: the lanes' current buffers go after the interval (or a full buffer, a
      // flush or the stop, whichever wakes the thread first). The thread lowers itself only
      // once producers stop taking spares: lowered beside busy threads it would not get to top
      // them up, and a producer would have to raise it (a system call on its event path).
      if (level > kStreamLevel || (level > 0 && sparesPerSecond <= 0)) setLevel(level - 1);
      if (!lanesHaveNewLocked() && !flushOwesLossesLocked()) releaseFlushWaitersLocked();
      if (running().load(std::memory_order_acquire)) waitForWorkLocked(lock);
      if (queue().empty()) {
        // Idle: the spares a burst left behind go back to the system.
        lock.unlock();
        adaptReserve(true);
        trimPool();
        stockSpares();
        lockSpinningFirst(lock);
      }
    }
    // The cut: the queue and every lane's committed records as they are now. A record committed
    // later goes with the next batch.
    snapshotLocked(batch);
    batch->flushSeq = flushAsked;
    bool any = batch->first != nullptr;
    for (size_t i = 0; i < recorder().laneCount() && !any; ++i)
      any = batch->stops[i].buffer != nullptr;
    if (!any) {
      // With nothing to write, a flush is served here, unless losses an earlier pass counted
      // are still unsaid: writeBatch says them (and syncs) before it lets the waiters go.
      if (flushOwesLossesLocked()) return true;
      releaseFlushWaitersLocked(batch->flushSeq);
      continue;
    }
    for (const Buffer* b = batch->first; b != nullptr;
         b = b->next.load(std::memory_order_relaxed)) {
      // Looked at again after each wait: the queue may grow long behind a slow writer.
      raiseForBacklogLocked();
      waitForWriters(lock, b);
      if (b == batch->last) break;
    }
    raiseForBacklogLocked();
    return true;
  }
}

bool FileJogger::flushOwesLossesLocked() const {
  return flushAsked > flushServed && lossLedger().unreported() > 0;
}

int32_t FileJogger::openRetryMs() const {
  return flushMs > 0 ? std::min(flushMs, kOpenRetryMaxMs) : kOpenRetryMaxMs;
}

void FileJogger::waitForWorkLocked(std::unique_lock<std::mutex>& lock) {
  if (flushMs <= 0) {
    // As soon as possible: the processor is given up once, then the thread writes again.
    lock.unlock();
    std::this_thread::yield();
    lockSpinningFirst(lock);
    refreshTimeTables(lock);
    return;
  }
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(flushMs);
  for (;;) {
    // Without a file the folder is tried again every second: the interval paces writing, not
    // the retry, so a folder that comes back is used before the records in memory are due.
    // And the time tables are refreshed every second whatever the interval.
    // The retry is due at nextOpenTry whatever woke the thread meanwhile: counted from an early
    // wake instead, it would come up to a retry interval late.
    const auto now = std::chrono::steady_clock::now();
    auto wake = writer.isOpen() ? due : std::min(due, std::max(now, nextOpenTry));
    wake = std::min(wake, now + kTimeTablesEvery);
    wake = std::min(wake, now + spareLookIntervalLocked(now));
    flushWake().wait_until(lock, wake);
    refreshTimeTables(lock);
    // Topped up before the thread goes to write as well: in a stream that fills a buffer between
    // two looks there is always a buffer queued, and the spares would stay wherever the first
    // buffers left them (each written one comes back as one spare), below the low-water mark.
    if (pool().spares() < sparesToKeepLocked()) {
      lock.unlock();
      stockSpares();
      lockSpinningFirst(lock);
    }
    if (!queue().empty() || !running().load(std::memory_order_acquire) ||
        flushRequested.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= due) {
      return;
    }
    if (!writer.isOpen()) {
      lock.unlock();
      keepFileOpen(openRetryMs());
      lockSpinningFirst(lock);
    }
  }
}

std::chrono::steady_clock::duration FileJogger::spareLookIntervalLocked(
    std::chrono::steady_clock::time_point now) {
  const uint32_t started = producersStarted();
  if (started != startedAtLook) {
    // A window that began before the stream, maybe a second ago, would rate its start as slow
    // and the next look would come late: a new window starts here.
    startedAtLook = started;
    watchUntil = now + kSpareWatch;
    handedOutAtLook = pool().handedOutLocked();
    lookedAt = now;
    sparesPerSecond = 0;
  }
  const auto since = now - lookedAt;
  if (since >= kSpareRateWindow) {
    const uint64_t handedOut = pool().handedOutLocked();
    sparesPerSecond = static_cast<double>(handedOut - handedOutAtLook) /
                      std::chrono::duration<double>(since).count();
    handedOutAtLook = handedOut;
    lookedAt = now;
    if (sparesPerSecond > 0) watchUntil = now + kSpareWatch;
  }
  if (sparesPerSecond <= 0) {
    return now < watchUntil ? kSpareRateWindow : std::chrono::hours(1);
  }
  const size_t spares = pool().spares();
  const size_t low = pool().lowWaterSpares();
  const double lastsSeconds =
      spares > low ? static_cast<double>(spares - low) / sparesPerSecond : 0;
  const auto share = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(lastsSeconds * kSpareLookShare));
  return std::max<std::chrono::steady_clock::duration>(kSpareLookMin, share);
}

void FileJogger::raiseForBacklogLocked() {
  const size_t n = queue().size();
  if (level >= kTopLevel) return;
  // A producer that found the spares low raised the thread already (askForSpares).
  if (flushTidToRaise().load(std::memory_order_relaxed) == 0) level = kTopLevel;
  if (level >= kTopLevel) return;
  // Spares running low are a backlog too: producers drop once they are gone.
  const bool sparesLow = pool().belowLowWater();
  if (flushRequested.load(std::memory_order_relaxed) || n > kBacklogHigh || sparesLow) {
    setLevel(kTopLevel);
  } else if (n >= kBacklogLow && level < 2) {
    setLevel(2);
  }
}

size_t FileJogger::sparesToKeepLocked() const { return reserveTarget + lanesWithBuffersLocked(); }

void FileJogger::adaptReserve(bool idle) {
  const uint64_t dropped = droppedCount();
  if (idle) {
    reserveTarget = std::max(reserveFloor, reserveTarget / 2);
  } else if (dropped != dropsAtLastStock) {
    const size_t budget = pool().budgetBuffers();
    const size_t most = std::max(reserveFloor, budget != 0 ? budget / 4 : kReserveMax);
    reserveTarget = std::min(most, reserveTarget * 2);
  }
  dropsAtLastStock = dropped;
}

void FileJogger::writeBatch(const Cut& batch) {
  // Without a file the writer drops the text and counts the records as lost. The last batches
  // before the stop try the folder whatever the retry interval: there is no later chance.
  const bool fileOpen = keepFileOpen(running().load(std::memory_order_acquire) ? openRetryMs() : 0);
  writeCut(batch);
  size_t behind;
  bool servesFlush;
  {
    const auto lock = takeSpinningFirst(bufferLock());
    behind = queue().size();
    servesFlush = batch.flushSeq > flushServed;
  }
  // A flush waited for (the unload hook's, the watchdog's) ends with its records synced and
  // every loss told.
  if (!fileOpen) {
    writer.flush(false);
    if (servesFlush) writer.reportUnsaidLosses();
  } else {
    if (behind == 0 || servesFlush) writer.flush(true);
    if (servesFlush) writer.reportUnsaidLosses();
  }
  // The status line goes before the waiters are let go: a caller of onFlush sees it said.
  if (fileOpen && (passes % kStatusEveryPasses == 0 ||
                   (behind == 0 && (flushMs >= kStatusFlushMs || servesFlush)))) {
    logStatus(behind);
  }
  if (servesFlush) {
    const auto lock = takeSpinningFirst(bufferLock());
    releaseFlushWaitersLocked(batch.flushSeq);
  }
}

void FileJogger::stockSpares() {
  size_t target;
  {
    const auto lock = takeSpinningFirst(bufferLock());
    target = sparesToKeepLocked();
    // Producers wake the thread once half the spares are gone, so the rest covers its wake-up.
    pool().setLowWater(target / 2);
  }
  pool().stock(target);
}

void FileJogger::reportDrops(bool stopping) {
  lossLedger().countProducerDrops(droppedCount());
  const uint64_t dropped = lossLedger().droppedByProducers();
  const bool ongoing = dropped != dropsSeen;
  dropsSeen = dropped;
  if (dropped == dropsReported || (ongoing && !stopping)) return;
  const LossReason reason = dropReason();
  if (reason == LossReason::NoMemory) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "File Jogger: %llu events dropped, no memory could be had for buffers; "
                        "%llu dropped in all",
                        static_cast<unsigned long long>(dropped - dropsReported),
                        static_cast<unsigned long long>(dropped));
  } else if (reason == LossReason::NoSpare) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "File Jogger: %llu events dropped, a burst outran the %d MB of spare "
                        "buffers mapped ahead (vendor.debug.camera.jog.contreservemb); %llu "
                        "dropped in all",
                        static_cast<unsigned long long>(dropped - dropsReported),
                        static_cast<int>(reserveFloor / kBuffersPerMb),
                        static_cast<unsigned long long>(dropped));
  } else {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "File Jogger: %llu events dropped, the buffers reached their bound of %d "
                        "MB (vendor.debug.camera.jog.contmaxmb); %llu dropped in all",
                        static_cast<unsigned long long>(dropped - dropsReported), budgetMb,
                        static_cast<unsigned long long>(dropped));
  }
  dropsReported = dropped;
}

void FileJogger::logStatus(size_t behind) {
  // What reached the file; what did not has its own figure.
  const uint32_t recordsWritten = static_cast<uint32_t>(writer.writtenCount() - writtenAtStart);
  lossLedger().countProducerDrops(droppedCount());
  const uint64_t lost = lossLedger().lostWithDrops() - lostAtStart;
  if (lost == 0 && clockId() == CLOCK_REALTIME) {
    logWriteStatus(recordsWritten, behind);
    return;
  }
  // With a loss the line gives its figure; with the monotonic clock it keeps the mono and real
  // times, the one map of the file's times to wall time.
  char lostText[kLostTextSize] = "";
  if (lost != 0) {
    snprintf(lostText, sizeof(lostText), ", %llu lost", static_cast<unsigned long long>(lost));
  }
  if (clockId() == CLOCK_REALTIME) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "File Jogger: %u logs written, %zu buffers queueing%s (%s)", recordsWritten,
                        behind, lostText, writer.getPath());
    return;
  }
  char mono[kTimeBufSize];
  char real[kTimeBufSize];
  __android_log_print(
      ANDROID_LOG_DEBUG, kTag,
      "File Jogger: %u logs written, %zu buffers queueing%s; mono = %s, real = %s (%s)",
      recordsWritten, behind, lostText, getTimeStamp(CLOCK_MONOTONIC, mono, sizeof(mono)),
      getTimeStamp(CLOCK_REALTIME, real, sizeof(real)), writer.getPath());
}

void FileJogger::flushThreadEntry() {
  tid = nameFlushThread(kThreadName);
  setLevel(0);
  flushMs = readFlushMs();
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "File Jogger is running; flushInterval = %d ms, neHook = %d", flushMs,
                      hookModeAtStart);
  passes = 0;
  stockSpares();

  for (;;) {
    ++passes;
    Cut batch;
    {
      auto lock = takeSpinningFirst(bufferLock());
      if (!takeBatchLocked(lock, &batch)) break;
    }
    writeBatch(batch);
    reportDrops(false);
    adaptReserve(false);
    stockSpares();
  }
  flushTidToRaise().store(0, std::memory_order_relaxed);  // no producer renices a thread gone
  reportDrops(true);
  // Drops of a lane that logged nothing after them show as no gap: the file's last line says
  // them (written when the file is closed).
  writer.noteLostBefore(recorder().takeUnshownDrops(), dropReason());
  writer.reportUnsaidLosses();
  // The last status line has the run's figures: what reached the file and what did not.
  if (writer.isOpen()) {
    writer.flush(true);
    logStatus(0);
  }

  {
    // Stop: the last pass released the lock on its way out.
    const auto lock = takeSpinningFirst(bufferLock());
    releaseFlushWaitersLocked();
  }
  __android_log_print(ANDROID_LOG_INFO, kTag, "File Jogger stopped");
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
