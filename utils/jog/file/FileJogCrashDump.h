// What the crash handler needs to write a crash file, made ready before any crash: the crash
// writer (its folder, clock and ledger set at initHook, so the handler never locks, allocates or
// scans a folder), a descriptor kept spare so that a process out of descriptors still gets its
// file, and the readings of the history in memory that the dump starts from: where a limited
// dump (hook mode 1) begins and which drops no flush has said.
//
// Threading: prepare and closeSpareFd from the thread that installs or removes the hook; the
// rest from the crash handler, which takes no lock and reads the queue and the lanes as they
// are (links bounded by kMaxDumpLinks, since the queue may change under its feet). The spare
// descriptor is taken with an exchange, as the handler and closeSpareFd may race for it.
// Everything the handler calls is signal-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "file/FileJogBufferPool.h"
#include "file/FileJogBufferQueue.h"
#include "file/FileJogHistoryHorizons.h"
#include "file/FileJogRecorder.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogWriter;

class FileJogCrashDump {
 public:
  // Bound on the links followed over the queue, which may change under the handler: each lane
  // walks the queue past the other lanes' buffers.
  static constexpr size_t kMaxDumpLinks = 1u << 20;
  // Mode 1 dumps only the newest records once a lane's current buffer holds this much.
  static constexpr size_t kLimitedDumpBytes = 12800;

  // Reads the sink's queue and the recorder's lanes, numbers on from the sink's serialCounter,
  // and counts in the writer's ledger what the history threw away and the lanes dropped. hookMode
  // is the sink's crash-hook mode (1: a limited dump).
  FileJogCrashDump(const FileJogBufferQueue& filled, FileJogRecorder& recorder,
                   FileJogHistoryHorizons& horizons, std::atomic<uint32_t>& serialCounter,
                   const FileJogBufferPool& pool, const std::atomic<int32_t>& hookMode);
  ~FileJogCrashDump();
  FileJogCrashDump(const FileJogCrashDump&) = delete;
  FileJogCrashDump& operator=(const FileJogCrashDump&) = delete;

  // The crash writer, set up by the caller, and a fresh spare descriptor.
  void prepare(std::unique_ptr<FileJogWriter> writer);
  // The writer the handler writes with; null when the hook was never prepared.
  FileJogWriter* writer() const { return crashWriter.get(); }
  // Gives the writer up (the sink is going).
  void releaseWriter();
  // Closes the spare descriptor (the hook is removed).
  void closeSpareFd();
  // Opens the crash file with the spare descriptor's slot, trying again a few times; false when
  // no file could be opened. Signal-safe.
  bool openFile();
  // Keeps a spare again, for a next crash if the previous action lets the process live on.
  // Signal-safe.
  void keepSpareFd();

  // Writes the crash file's records: every lane's queued and current buffers, merged and
  // numbered (hook mode 1: only the newest, see limitedDumpHorizon), with the losses among and
  // after them. Returns the records stepped over. Signal-safe.
  uint32_t writeHistory(FileJogWriter& writer);

  // Drops carried by buffers in memory that no flush has said: the crash dump says them.
  // Signal-safe.
  uint64_t unsaidDropsInMemory() const;
  // Where hook mode 1 starts once a lane's current buffer holds kLimitedDumpBytes or more: the
  // records after it are one run of the newest of every lane, as many bytes as the fullest
  // current buffer holds at most (one lane: its current buffer); INT64_MIN (everything)
  // otherwise. Signal-safe.
  int64_t limitedDumpHorizon() const;

 private:
  // Calls visit with every buffer in memory: the queued ones (links bounded, read without the
  // lock) and each lane's current one (null when it has none). A current buffer is queued only
  // while its lane changes buffers: visited twice then, at worst. Signal-safe.
  template <typename Visit>
  void forEachBufferHeld(Visit visit) const;
  // Bytes of the queued and current records stamped after horizon; widens [oldest, newest] to
  // the time keys held. Signal-safe.
  size_t historyBytesAfter(int64_t horizon, int64_t* oldest, int64_t* newest) const;

  const FileJogBufferQueue& filled;
  FileJogRecorder& recorder;
  FileJogHistoryHorizons& horizons;
  // The last serial given to a written record, shared with the flush thread's numbering.
  std::atomic<uint32_t>& serialCounter;
  const FileJogBufferPool& pool;
  const std::atomic<int32_t>& hookMode;
  std::unique_ptr<FileJogWriter> crashWriter;
  std::atomic<int> spareFd{-1};
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
