// Helpers shared by the file-logging suites: reading the folder and files a sink wrote, and a
// probe sink that exposes the record buffers of FileJoggerBase.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/FileJogWriter.h"
#include "file/FileJoggerBase.h"

namespace FileJogTest {

// Properties the file sinks read, as the suites set them.
constexpr const char* kFolderKey = "vendor.debug.camera.jog.folder";
constexpr const char* kHookKey = "vendor.debug.camera.jog.hookne";
constexpr const char* kMaxKbKey = "vendor.debug.camera.jog.maxkb";
constexpr const char* kModeKey = "vendor.debug.camera.jog.mode";
constexpr const char* kFlushMsKey = "vendor.debug.camera.jog.flushms";
// An enter record with a 34-character caller name takes 64 bytes: 4096 fill one buffer.
constexpr const char* kName34 = "abcdefghijklmnopqrstuvwxyz01234567";
constexpr size_t kRecordsPerBuffer = 4096;

// Polls done every 5 ms; false when it is still not true after the given seconds.
inline bool waitFor(const std::function<bool()>& done, int seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
// A tmpfs mounted on an existing folder for the scope (root only); mounted tells whether it is.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& where, const char* options) : path(where) {
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    error = errno;
  }
  ~ScopedTmpfs() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  // Remounts with other options (for example "ro" or "rw"); true on success.
  bool remount(unsigned long flags, const char* options) {
    return mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | flags, options) == 0;
  }
  bool mounted;
  int error;

 private:
  std::string path;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Regular files of the folder, sorted by name.
inline std::vector<std::string> listFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      struct stat st;
      const std::string full = folder + "/" + entry->d_name;
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names of the folder that contain part.
inline std::vector<std::string> filesWith(const std::string& folder, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& name : listFiles(folder)) {
    if (name.find(part) != std::string::npos) out.push_back(name);
  }
  return out;
}

// The text of every log file of the folder (not crash files), in name order, without the
// "-- CONTINUED --" line that starts a file opened by rotation.
inline std::string readLogFiles(const std::string& folder) {
  static const std::string kContinued = "-- CONTINUED --\n";
  std::string text;
  for (const std::string& name : filesWith(folder, "cam_jog_")) {
    if (name.find("_NE_") != std::string::npos) continue;
    const std::string part = readFile(folder + "/" + name);
    text +=
        part.compare(0, kContinued.size(), kContinued) == 0 ? part.substr(kContinued.size()) : part;
  }
  return text;
}

// A crash file without the faulting thread's back trace at its end (the heading line of level F
// under "JogFile" and the frames): its header line and records.
inline std::string crashRecordPart(const std::string& text) {
  const size_t heading = text.find(" F JogFile : SIG");
  if (heading == std::string::npos) return text;
  const size_t lineStart = text.rfind('\n', heading);
  return lineStart == std::string::npos ? std::string() : text.substr(0, lineStart + 1);
}

// A file sink's loss line, "... W JogFile : <n> record(s) lost (<reason>)": true with its count,
// and its reason when asked for, for such a line; false for any other.
constexpr const char* kDroppedReason = "dropped, the sink's buffers were full";
constexpr const char* kNoSpareReason = "dropped, no spare buffer was ready";
// Records a producer dropped: past the bound, or in a burst that outran the spares.
inline bool isProducerDrop(const std::string& reason) {
  return reason == kDroppedReason || reason == kNoSpareReason;
}
inline bool parseLossLine(const std::string& line, uint64_t* count, std::string* reason = nullptr) {
  static const std::string kSays = " W JogFile : ";
  static const std::string kLost = " lost (";
  const size_t at = line.find(kSays);
  const size_t open = at == std::string::npos ? at : line.find(kLost, at);
  if (open == std::string::npos) return false;
  const char* digits = line.c_str() + at + kSays.size();
  char* end = nullptr;
  const unsigned long long n = strtoull(digits, &end, 10);
  if (end == digits) return false;
  *count = n;
  if (reason != nullptr) {
    const size_t from = open + kLost.size();
    const size_t close = line.rfind(')');
    *reason = line.substr(
        from, close != std::string::npos && close > from ? close - from : std::string::npos);
  }
  return true;
}

// The part of a record line after its time ("MM-DD HH:MM:SS").
inline std::string afterTime(const std::string& line) {
  return line.size() > 14 ? line.substr(14) : std::string();
}

// FileJoggerBase with its buffers in reach, for tests of the producer side and the text form.
class RecordProbe : public Optik::Utils::Jog::File::FileJoggerBase {
 public:
  // Spares mapped at construction: producers never map, and a probe has no thread that would.
  static constexpr size_t kSpares = 4;
  RecordProbe() { pool().stock(kSpares); }

  using FileJoggerBase::Buffer;

  bool allocLogSpace(size_t size, Optik::Utils::Jog::File::LogHeader** header, Buffer** buffer,
                     uint32_t* serial) {
    return recorder().allocLogSpace(size, header, buffer, serial);
  }
  void commitRecord(Optik::Utils::Jog::File::LogHeader* header, Buffer* buffer,
                    Optik::Utils::Jog::File::LogType kind) {
    recorder().commitRecord(header, buffer, kind);
  }

  size_t filledCount() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return queue().size();
  }
  size_t poolCount() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return pool().spares();
  }
  size_t currentUsed() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return recorder().currentOf(0)->used();
  }
  Buffer* currentBuffer() { return recorder().currentOf(0); }
  int clock() const { return clockId(); }
  // Writes every buffer (filled, then current) merged and numbered into writer, as the crash
  // handler does; returns the records stepped over.
  uint32_t writeAll(Optik::Utils::Jog::File::FileJogWriter& writer) {
    return crashDumper().writeHistory(writer);
  }
  // Sealed buffers back to the pool and the current one emptied, as a flush thread would.
  void recycleAll() {
    std::lock_guard<std::mutex> lock(bufferLock());
    while (Buffer* b = queue().popFront()) {
      b->reset();
      pool().putLocked(b);
    }
    recorder().currentOf(0)->reset();
  }
  // The spare the next buffer change takes.
  Buffer* nextSpare() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return pool().nextSpareLocked();
  }
};

}  // namespace FileJogTest
