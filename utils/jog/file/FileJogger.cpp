#include "file/FileJogger.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "file/FileJogConstants.h"
#include "jog/Jog.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char* kThreadName = "FileJogger";
constexpr const char* kFlushMsProperty = "vendor.debug.camera.jog.flushms";
constexpr const char* kFolderProperty = "vendor.debug.camera.jog.folder";
constexpr const char* kDefaultFolder = "/sdcard/cam_jog";
constexpr int32_t kDefaultFlushMs = 1000;
constexpr int kNiceOfLevel[] = {19, 10, 0, -4};
constexpr int kTopLevel = 3;
constexpr size_t kBacklogHigh = 10;  // above this: level 3
constexpr size_t kBacklogLow = 4;    // from this: level 2
constexpr int32_t kStatusFlushMs = 500;
constexpr uint32_t kStatusEveryPasses = 4;
constexpr size_t kTimeBufSize = 40;
constexpr size_t kPoolKeep = 2;  // more spare buffers than this: one is freed

// Whether choosing the folder again can give the configured folder: it exists, or its parent
// does so that it can be created. Otherwise the choice would only fall back once more and repeat
// its own error line at every retry.
bool configuredFolderReachable() {
  char configured[PROPERTY_VALUE_MAX];
  property_get(kFolderProperty, configured, kDefaultFolder);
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
    if (now < nextOpenTry) return false;
    chooseFolder = configuredFolderReachable();
  }
  nextOpenTry = now + std::chrono::milliseconds(retryMs);
  if (chooseFolder) {
    // The folder may have been created, or deleted, since the last choice.
    chooseWriterFolder();
  }
  return writer.open(true, "", false);
}

FileJogger::FileJogger() : FlushThreadJogger("File Jogger") {}

FileJogger::~FileJogger() { onUninit(); }

void FileJogger::onInit() {
  if (flushThreadActive()) return;
  chooseWriterFolder();
  writer.open(true, "", false);  // a failure is reported by the writer; the sink runs anyway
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
}

FileJoggerBase::Buffer* FileJogger::takeNextLocked(std::unique_lock<std::mutex>& lock,
                                                   size_t* behind) {
  for (;;) {
    refreshCrashTimeOffset(lock);
    const Buffer* cur = current.load(std::memory_order_relaxed);
    const bool currentEmpty = cur == nullptr || cur->empty();
    if (!running.load(std::memory_order_acquire) && filled.empty() && currentEmpty) return nullptr;
    if (!filled.empty()) {
      // Backlog: raise the priority.
      const size_t n = filled.size();
      if (level < kTopLevel) {
        if (flushRequested.load(std::memory_order_relaxed) || n > kBacklogHigh) {
          setLevel(kTopLevel);
        } else if (n >= kBacklogLow && level < 2) {
          setLevel(2);
        }
      }
      Buffer* front = filled.front();
      waitForWriters(lock, front);
      *behind = filled.size() - 1;
      return front;
    }
    // Nothing queued.
    if (level > 0) setLevel(level - 1);
    releaseFlushWaitersLocked();
    if (running.load(std::memory_order_acquire)) {
      wakeCond.wait_for(lock, std::chrono::milliseconds(flushMs));
      if (!filled.empty()) continue;
    }
    // Seal the partly filled current buffer.
    cur = current.load(std::memory_order_relaxed);
    if (cur == nullptr || cur->empty()) continue;
    if (!sealCurrentLocked()) {
      wakeCond.wait_for(lock, kWriterSlice);
      continue;
    }
    Buffer* sealedBuffer = filled.back();
    if (sealedBuffer->writers.load(std::memory_order_acquire) == 0 && filled.size() == 1) {
      *behind = 0;
      return sealedBuffer;
    }
    wakeCond.wait_for(lock, kWriterSlice);
  }
}

void FileJogger::writeTaken(const Buffer* taken, size_t behind) {
  // Without a file the writer drops the text and counts the records as lost.
  const bool fileOpen = keepFileOpen(flushMs);
  const uint32_t stepped = sigWriteBuffer(writer, taken);
  if (!fileOpen) {
    writer.flush(false);
    return;
  }
  recordsWritten += stepped;
  if (behind == 0) writer.flush(true);
  if (passes % kStatusEveryPasses == 0 ||
      (behind == 0 &&
       (flushMs >= kStatusFlushMs || flushRequested.load(std::memory_order_relaxed)))) {
    logStatus(behind);
  }
}

void FileJogger::logStatus(size_t behind) {
  if (clockId == CLOCK_REALTIME) {
    logWriteStatus(recordsWritten, behind);
    return;
  }
  char mono[kTimeBufSize];
  char real[kTimeBufSize];
  __android_log_print(
      ANDROID_LOG_DEBUG, kTag,
      "File Jogger: %u logs written, %zu buffers queueing; mono = %s, real = %s (%s)",
      recordsWritten, behind, getTimeStamp(CLOCK_MONOTONIC, mono, sizeof(mono)),
      getTimeStamp(CLOCK_REALTIME, real, sizeof(real)), writer.getPath());
}

void FileJogger::flushThreadEntry() {
  tid = nameFlushThread(kThreadName);
  level = 0;
  setNice(tid, kNiceOfLevel[0]);
  // 0 or less would make the thread spin: it means the default.
  const int32_t configuredMs =
      Optik::Utils::Properties::property_get_int32(kFlushMsProperty, kDefaultFlushMs);
  flushMs = configuredMs > 0 ? configuredMs : kDefaultFlushMs;
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "File Jogger is running; flushInterval = %d ms, neHook = %d", flushMs,
                      neHook.load(std::memory_order_relaxed));
  recordsWritten = 0;
  passes = 0;

  for (;;) {
    ++passes;
    std::unique_lock<std::mutex> lock(bufferLock);
    size_t behind = 0;
    Buffer* taken = takeNextLocked(lock, &behind);
    if (taken == nullptr) break;
    lock.unlock();
    writeTaken(taken, behind);
    lock.lock();
    // A crash dump may be walking the queue from this buffer on: recycling it (which clears its
    // records and its link to the next buffer) waits until the dump is over, or the dump would
    // lose every later buffer that is not written yet.
    beginHistoryChangeWaiting(lock);
    taken->reset();
    if (pool.size() > kPoolKeep) freeBuffer(pool.popFront());
    pool.pushBack(filled.popFront());
    endHistoryChange();
  }

  {
    // Stop: the last pass released the lock on its way out.
    std::lock_guard<std::mutex> lock(bufferLock);
    releaseFlushWaitersLocked();
  }
  __android_log_print(ANDROID_LOG_INFO, kTag, "File Jogger stopped");
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
