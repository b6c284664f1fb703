#include "file/FileJogSeries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "file/FileJogLineFormatter.h"
#include "jogplatform/Kre.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char* kOwnNameStart = "cam_jog_";
constexpr const char* kOwnNameEnd = ".txt";
constexpr size_t kStampLen = 16;  // "YYYY_MMDD_HHMMSS"
constexpr int kSeqWidth = 2;      // "%02d" of the sequence number in a file name
constexpr int64_t kNanosPerSecond = 1000000000;

// Copies at most cap - 1 characters and a NUL.
void copyText(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = src ? strnlen(src, cap - 1) : 0;
  memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
}

struct FileInfo {
  int64_t size;
  int64_t mtimeNs;
  long seq;
  std::string path;

  // Oldest first; within one modification time the lower sequence number first, so a series is
  // deleted in the order it was written even on a file system with coarse times.
  bool operator<(const FileInfo& other) const {
    if (mtimeNs != other.mtimeNs) return mtimeNs < other.mtimeNs;
    if (seq != other.seq) return seq < other.seq;
    return path < other.path;
  }
};

// The sequence number of an own file name: the digits before ".txt".
long seqOfName(const char* name) {
  const char* end = name + strlen(name) - strlen(kOwnNameEnd);
  const char* p = end;
  while (p > name && isdigit(static_cast<unsigned char>(p[-1]))) --p;
  return strtol(p, nullptr, 10);
}

// Matches count digits (exactly) at p; returns the position after them or null.
const char* digits(const char* p, const char* end, size_t count) {
  for (size_t i = 0; i < count; ++i, ++p) {
    if (p >= end || !isdigit(static_cast<unsigned char>(*p))) return nullptr;
  }
  return p;
}

}  // namespace

FileJogSeries::FileJogSeries()
    : pid(static_cast<int32_t>(getpid())),
      fd(-1),
      silent(false),
      seq(1),
      checkStorage(true),
      rotateBytes(kRotateBytes),
      lastError(0),
      openFailing(false) {
  folder[0] = '\0';
  path[0] = '\0';
  seriesStamp[0] = '\0';
  prefix[0] = '\0';
  keptPath[0] = '\0';
}

FileJogSeries::~FileJogSeries() {
  close();
  Optik::Host::clearReportLogFile(path);
}

void FileJogSeries::setFolder(const char* folderPath) {
  copyText(folder, sizeof(folder), folderPath);
}

void FileJogSeries::prepareForSignalHandler() {
  stampText.useFixedOffset();
  checkStorage = false;
}

bool FileJogSeries::fileUnlinked() const {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink == 0;
}

bool FileJogSeries::isOwnFileName(const char* name) {
  // cam_jog_<pid>_<prefix><YYYY_MMDD_HHMMSS>_<seq>.txt, prefix of at most 29 characters.
  const size_t len = strlen(name);
  const size_t startLen = strlen(kOwnNameStart), endLen = strlen(kOwnNameEnd);
  if (len < startLen + 2 + kStampLen + 3 + endLen) return false;
  if (strncmp(name, kOwnNameStart, startLen) != 0) return false;
  if (strcmp(name + len - endLen, kOwnNameEnd) != 0) return false;
  const char* end = name + len - endLen;
  // Sequence number: two or more digits before ".txt".
  const char* seqStart = end;
  while (seqStart > name && isdigit(static_cast<unsigned char>(seqStart[-1]))) --seqStart;
  if (end - seqStart < 2 || seqStart - name < static_cast<ptrdiff_t>(kStampLen + 1)) return false;
  const char* stamp = seqStart - 1 - kStampLen;
  if (seqStart[-1] != '_') return false;
  const char* p = digits(stamp, end, 4);
  if (!p || *p != '_' || !(p = digits(p + 1, end, 4)) || *p != '_' ||
      !(p = digits(p + 1, end, 6))) {
    return false;
  }
  // The pid and the prefix.
  p = name + startLen;
  const char* pidStart = p;
  while (p < stamp && isdigit(static_cast<unsigned char>(*p))) ++p;
  if (p == pidStart || p >= stamp || *p != '_') return false;
  ++p;
  if (stamp - p > static_cast<ptrdiff_t>(kPrefixMax - 1)) return false;
  for (; p < stamp; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  }
  return true;
}

bool FileJogSeries::formatFileName(char* out, size_t cap, const char* folderPath, int32_t pidValue,
                                   const char* namePrefix, const char* stamp, int32_t seqValue) {
  if (cap == 0) return false;
  char pidText[FileJogLineFormatter::kNumberTextMax], seqText[FileJogLineFormatter::kNumberTextMax];
  *FileJogLineFormatter::putDecimal(pidText, pidValue, 0, ' ') = '\0';
  *FileJogLineFormatter::putDecimal(seqText, seqValue, kSeqWidth, '0') = '\0';
  const char* const pieces[] = {folderPath, "/",   kOwnNameStart, pidText, "_",
                                namePrefix, stamp, "_",           seqText, kOwnNameEnd};
  char* p = out;
  for (const char* piece : pieces) {
    const size_t n = strlen(piece);
    if (static_cast<size_t>(out + cap - 1 - p) < n) {  // no room for it and the NUL
      out[0] = '\0';
      return false;
    }
    memcpy(p, piece, n);
    p += n;
  }
  *p = '\0';
  return true;
}

bool FileJogSeries::openInFolder() {
  for (int tries = 0; tries < kOpenTries; ++tries) {
    if (!formatFileName(path, sizeof(path), folder, pid, prefix, seriesStamp, seq)) {
      lastError = ENAMETOOLONG;
      return false;
    }
    // O_EXCL: a name that exists belongs to an earlier series of this second (or to someone
    // else); writing into it would mix two logs, so take the next number.
    const int opened = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (opened >= 0) {
      fd = opened;
      return true;
    }
    lastError = errno;
    if (lastError != EEXIST) return false;
    ++seq;
  }
  return false;  // path holds the last name tried
}

void FileJogSeries::reportOpenFailure(int error) {
  if (error == EEXIST) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "FileJogWriter: file open failed %s (all %d names tried are taken)", path,
                        kOpenTries);
  } else {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "FileJogWriter: file open failed %s (%s)", path,
                        strerror(error));
  }
}

void FileJogSeries::startSeries(const char* newPrefix, bool beSilent) {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  if (stampText.formatStamp(now.tv_sec, seriesStamp, sizeof(seriesStamp)) == 0) {
    seriesStamp[0] = '\0';
  }
  seq = 1;
  if (newPrefix != nullptr) copyText(prefix, sizeof(prefix), newPrefix);
  silent = beSilent;
}

bool FileJogSeries::open(bool newSeries, const char* newPrefix, bool beSilent) {
  if (newSeries) startSeries(newPrefix, beSilent);
  if (checkStorage) reserveSpace(silent);
  fd = -1;
  if (!openInFolder()) {
    // Reported once per episode of failing opens: the owners retry.
    const bool report = !silent && !openFailing;
    if (report) reportOpenFailure(lastError);
    copyText(folder, sizeof(folder), kLastResortFolder);
    if (!openInFolder()) {
      fd = -1;
      if (report) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "Unable to open file. Please disable SELinux and restart pictord. !!!");
      }
      openFailing = true;
      return false;
    }
  }
  openFailing = false;
  if (!silent) __android_log_print(ANDROID_LOG_INFO, kTag, "Write jog to %s", path);
  Optik::Host::setReportLogFile(path);  // named in the header of an exception report file
  ++seq;
  return true;
}

void FileJogSeries::close() {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
}

bool FileJogSeries::reclaimAfterFull() {
  if (!checkStorage) return false;
  reserveSpace(silent);
  return true;
}

void FileJogSeries::keepFile(const char* fullPath) {
  copyText(keptPath, sizeof(keptPath), fullPath != nullptr ? fullPath : "");
}

void FileJogSeries::reserveSpace(bool beSilent) {
  char folderSlash[kPathMax + 1];
  snprintf(folderSlash, sizeof(folderSlash), "%s/", folder);
  struct statvfs fs;
  if (statvfs(folderSlash, &fs) != 0) return;
  uint64_t freeBytes = static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bfree);
  if (freeBytes > kMinFreeBytes) return;

  DIR* dir = opendir(folder);
  if (dir == nullptr) {
    if (!beSilent) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "Open folder %s failed", folderSlash);
    }
    return;
  }
  // Only our own log and crash files are candidates: the folder may be shared with other
  // components (the last-resort folder is), and their files are not ours to delete.
  std::vector<FileInfo> files;
  while (struct dirent* entry = readdir(dir)) {
    if (!isOwnFileName(entry->d_name)) continue;
    char entryPath[kPathMax];
    const int n = snprintf(entryPath, sizeof(entryPath), "%s/%s", folder, entry->d_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(entryPath)) continue;
    // The file being written is never a candidate: deleting it frees nothing while it is open.
    if (fd >= 0 && strcmp(entryPath, path) == 0) continue;
    if (strcmp(entryPath, keptPath) == 0) continue;
    struct stat st;
    if (stat(entryPath, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int64_t mtimeNs =
        static_cast<int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;
    files.push_back(FileInfo{static_cast<int64_t>(st.st_size), mtimeNs, seqOfName(entry->d_name),
                             std::string(entryPath)});
  }
  closedir(dir);

  std::sort(files.begin(), files.end());
  for (const FileInfo& file : files) {
    if (unlink(file.path.c_str()) != 0) continue;
    if (!beSilent) {
      __android_log_print(ANDROID_LOG_WARN, kTag, "Storage full. Unlinked: %s", file.path.c_str());
    }
    freeBytes += static_cast<uint64_t>(file.size);
    if (freeBytes > kMinFreeBytes) break;
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
