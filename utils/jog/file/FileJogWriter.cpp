#include "file/FileJogWriter.h"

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

#include "JogDetailsFormat.h"
#include "JogInvariant.h"
#include "file/FileJogConstants.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"
#include "jogplatform/Kre.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char kContinued[] = "-- CONTINUED --\n";
constexpr size_t kChunkBufSize = 256;  // scratch for one line's part of a serial list
constexpr const char* kOwnNameStart = "cam_jog_";
constexpr const char* kOwnNameEnd = ".txt";

// Copies at most cap - 1 characters and a NUL.
void copyText(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = src ? strnlen(src, cap - 1) : 0;
  memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
}

// Writes until len bytes are out or a write fails; returns the bytes written, the reason of a
// failure in *error. A short write is continued.
size_t writeBytes(int fd, const char* data, size_t len, int* error) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

inline bool storageFull(int error) { return error == ENOSPC || error == EDQUOT; }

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

constexpr int64_t kNanosPerSecond = 1000000000;

// The sequence number of an own file name: the digits before ".txt".
long seqOfName(const char* name) {
  const char* end = name + strlen(name) - strlen(kOwnNameEnd);
  const char* p = end;
  while (p > name && isdigit(static_cast<unsigned char>(p[-1]))) --p;
  return strtol(p, nullptr, 10);
}

// A text of a record as it goes into a line: a newline becomes the two characters "\n", so no
// text can start a line of its own. Plain loops, no allocation: the crash handler runs this too.
constexpr size_t kEscapedGrowth = 2;  // an escaped text is at most this many times as long

inline char* putEscaped(char* p, const char* s, size_t n) {
  if (memchr(s, '\n', n) == nullptr) {
    memcpy(p, s, n);
    return p + n;
  }
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '\n') {
      *p++ = '\\';
      *p++ = 'n';
    } else {
      *p++ = s[i];
    }
  }
  return p;
}

// text itself when it has no newline, else its escaped copy in out.
template <size_t N>
const char* escapedText(const char* text, char (&out)[N]) {
  if (text == nullptr) return "";
  if (strchr(text, '\n') == nullptr) return text;
  const size_t n = strnlen(text, (N - 1) / kEscapedGrowth);
  *putEscaped(out, text, n) = '\0';
  return out;
}

using EscapedName = char[kEscapedGrowth * MAX_NAME_LEN + 1];

// Matches count digits (exactly) at p; returns the position after them or null.
const char* digits(const char* p, const char* end, size_t count) {
  for (size_t i = 0; i < count; ++i, ++p) {
    if (p >= end || !isdigit(static_cast<unsigned char>(*p))) return nullptr;
  }
  return p;
}

inline char letterOf(uint8_t detailsType) {
  switch (detailsType) {
    case DETAILS_ERROR:
      return 'E';
    case DETAILS_WARNING:
      return 'W';
    case DETAILS_INFO:
      return 'I';
    case DETAILS_DEBUG:
    case DETAILS_DEBUG_EXTRA:
      return 'D';
    default:
      return 'V';
  }
}

// Hand-made pieces of the lines on the flush thread's hot path (enter/exit, details, the file
// name, the crash header): the same text as the printf formats of those lines for every value of
// their fields, at a fraction of the cost, and usable in the crash handler, where printf is not.
constexpr size_t kFixedLineBound = 128;  // numbers and fixed text of one line, generously
constexpr int kMicrosWidth = 6;          // ".%06ld"
constexpr int kIdWidth = 5;              // "%5d" of the pid and the tid
constexpr int kSeqWidth = 2;             // "%02d" of the sequence number in a file name
constexpr size_t kTagColumn = 8;         // "%-8s" of a tag
constexpr size_t kNumberTextMax = 21;    // "%d" of any 64-bit value

inline char* putText(char* p, const char* s) {
  const size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}

// printf's "%*d" (pad ' ') or "%0*d" (pad '0') of value for any width, "%u" with width 0: the
// sign goes after space padding and before zero padding.
inline char* putDecimal(char* p, int64_t value, int width, char pad) {
  const bool negative = value < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int fill = width - n - (negative ? 1 : 0);
  if (pad == ' ') {
    for (; fill > 0; --fill) *p++ = ' ';
  }
  if (negative) *p++ = '-';
  for (; fill > 0; --fill) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

inline char* putUnsigned(char* p, uint32_t v) { return putDecimal(p, v, 0, ' '); }

// "%x" (lower case, no prefix).
inline char* putHex(char* p, uint64_t v) {
  static const char kHex[] = "0123456789abcdef";
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kHex[v & 0xf];
    v >>= 4;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// ".%06ld %5d %5d ".
inline char* putLineHead(char* p, int64_t us, int32_t pid, int32_t tid) {
  *p++ = '.';
  p = putDecimal(p, us, kMicrosWidth, '0');
  *p++ = ' ';
  p = putDecimal(p, pid, kIdWidth, ' ');
  *p++ = ' ';
  p = putDecimal(p, tid, kIdWidth, ' ');
  *p++ = ' ';
  return p;
}

}  // namespace

FileJogWriter::FileJogWriter()
    : cursor(textBuf),
      pending(0),
      fileBytes(0),
      pid(static_cast<int32_t>(getpid())),
      fd(-1),
      silent(false),
      seq(1),
      checkStorage(true),
      rotateBytes(kRotateBytes),
      fileOffset(0),
      lineOpen(false),
      recordsPending(0),
      recordsWritten(0),
      ledger(&ownLedger),
      saidInText{},
      lastError(0),
      writeFailing(false),
      openFailing(false),
      clockId(CLOCK_REALTIME),
      latestClock(TickClock::calibrate()),
      lineMicros(0) {
  textBuf[0] = '\0';
  folder[0] = '\0';
  keptPath[0] = '\0';
  path[0] = '\0';
  seriesStamp[0] = '\0';
  prefix[0] = '\0';
}

FileJogWriter::~FileJogWriter() {
  close();
  Optik::Host::clearReportLogFile(path);
}

void FileJogWriter::setFolder(const char* folderPath) {
  copyText(folder, sizeof(folder), folderPath);
}

void FileJogWriter::prepareForSignalHandler() {
  timeText.useFixedOffset();
  checkStorage = false;
}

bool FileJogWriter::isOwnFileName(const char* name) {
  // cam_jog_<pid>_<prefix><YYYY_MMDD_HHMMSS>_<seq>.txt, prefix of at most 29 characters.
  const size_t len = strlen(name);
  const size_t startLen = strlen(kOwnNameStart), endLen = strlen(kOwnNameEnd);
  constexpr size_t kStampLen = 16;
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

bool FileJogWriter::fileUnlinked() const {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink == 0;
}

bool FileJogWriter::formatFileName(char* out, size_t cap, const char* folderPath, int32_t pidValue,
                                   const char* namePrefix, const char* stamp, int32_t seqValue) {
  if (cap == 0) return false;
  char pidText[kNumberTextMax], seqText[kNumberTextMax];
  *putDecimal(pidText, pidValue, 0, ' ') = '\0';
  *putDecimal(seqText, seqValue, kSeqWidth, '0') = '\0';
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

bool FileJogWriter::openInFolder() {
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

void FileJogWriter::reportOpenFailure(int error) {
  if (error == EEXIST) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "FileJogWriter: file open failed %s (all %d names tried are taken)", path,
                        kOpenTries);
  } else {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "FileJogWriter: file open failed %s (%s)", path,
                        strerror(error));
  }
}

bool FileJogWriter::open(bool newSeries, const char* newPrefix, bool beSilent) {
  // Opening over an open file would lose its descriptor and the text it has pending.
  JOG_INVARIANT(fd < 0, "FileJogWriter::open with a file open");
  if (newSeries) {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    if (timeText.formatStamp(now.tv_sec, seriesStamp, sizeof(seriesStamp)) == 0) {
      seriesStamp[0] = '\0';
    }
    seq = 1;
    if (newPrefix != nullptr) copyText(prefix, sizeof(prefix), newPrefix);
    silent = beSilent;
  }
  if (checkStorage) reserveSpace(silent);

  fd = -1;
  // Text still held had no file to go to.
  loseText(recordsPending, LossReason::NoFile);
  unsayText();
  recordsPending = 0;
  bool opened = openInFolder();
  if (!opened) {
    // Reported once per episode of failing opens: the owners retry.
    const bool report = !silent && !openFailing;
    if (report) reportOpenFailure(lastError);
    copyText(folder, sizeof(folder), kLastResortFolder);
    opened = openInFolder();
    if (!opened) {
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
  pending = 0;
  fileBytes = 0;
  fileOffset = 0;
  lineOpen = false;
  cursor = textBuf;
  ++seq;
  return true;
}

void FileJogWriter::reserveSpace(bool beSilent) {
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

bool FileJogWriter::writeToFile(const char* data, size_t len) {
  int error = 0;
  if (lineOpen) {
    static const char kNewline = '\n';
    if (writeBytes(fd, &kNewline, 1, &error) != 1) {
      lastError = error;
      return false;
    }
    ++fileOffset;
    lineOpen = false;
  }
  const uint64_t start = fileOffset;
  size_t done = writeBytes(fd, data, len, &error);
  if (done < len && storageFull(error) && checkStorage) {
    reserveSpace(silent);
    done += writeBytes(fd, data + done, len - done, &error);
  }
  if (done == len) {
    fileOffset += len;
    return true;
  }
  lastError = error;
  if (done > 0) {
    // Cut off the part that went out, so the file ends with a whole line. Where the file cannot
    // be cut, the next write ends the broken line first.
    const off_t lineEnd = static_cast<off_t>(start);
    if (ftruncate(fd, lineEnd) == 0 && lseek(fd, lineEnd, SEEK_SET) == lineEnd) {
      fileOffset = start;
    } else {
      fileOffset = start + done;
      lineOpen = data[done - 1] != '\n';
    }
  }
  return false;
}

void FileJogWriter::noteWrite(bool ok) {
  if (!ok) {
    if (!writeFailing && !silent) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "FileJogWriter: write to %s failed (%s)", path,
                          strerror(lastError));
    }
    writeFailing = true;
    return;
  }
  const uint64_t unreported = ledger->unreported();
  if (writeFailing || unreported > 0) {
    // Losses a flush already told (reportUnsaidLosses) are not counted again here.
    if (!silent && unreported > 0) {
      __android_log_print(ANDROID_LOG_WARN, kTag,
                          "FileJogWriter: writing to %s again; %llu records lost", path,
                          static_cast<unsigned long long>(unreported));
    } else if (!silent) {
      __android_log_print(ANDROID_LOG_WARN, kTag, "FileJogWriter: writing to %s again", path);
    }
    ledger->markReported();
    writeFailing = false;
  }
}

void FileJogWriter::writePending(bool wholeLines) {
  size_t len = pending;
  if (wholeLines) {
    // Text with no line end at all (module-list fragments) goes out as it is.
    const void* lastNewline = memrchr(textBuf, '\n', pending);
    if (lastNewline != nullptr) {
      len = static_cast<size_t>(static_cast<const char*>(lastNewline) - textBuf) + 1;
    }
  }
  if (fd < 0) {
    loseText(recordsPending, LossReason::NoFile);
    unsayText();
  } else if (len > 0) {
    const bool ok = writeToFile(textBuf, len);
    if (ok) {
      recordsWritten += recordsPending;
      for (uint64_t& said : saidInText) said = 0;
    } else {
      loseText(recordsPending, LossReason::WriteFailed);
      unsayText();  // the lines that said them are gone too
    }
    noteWrite(ok);
  }
  recordsPending = 0;
  const size_t tail = pending - len;
  if (tail > 0) memmove(textBuf, textBuf + len, tail);
  pending = tail;
  cursor = textBuf + tail;
}

void FileJogWriter::flush(bool sync) {
  writePending(false);
  if (fd >= 0 && sync) fsync(fd);
}

void FileJogWriter::close() {
  if (fd < 0) return;
  writePending(false);
  if (ledger->unsaid() > 0) {
    // A gap at the end of the file is said there, where a reader of the file looks for it.
    sayLossesNow();
    writePending(false);
  }
  ::close(fd);
  fd = -1;
}

void FileJogWriter::loseText(uint64_t count, LossReason reason) {
  if (count == 0) return;
  if (reason == LossReason::WriteFailed) ledger->setWriteError(strerror(lastError));
  ledger->count(reason, count);
}

void FileJogWriter::unsayText() {
  for (size_t i = 0; i < kLossReasons; ++i) {
    ledger->sayAgain(static_cast<LossReason>(i), saidInText[i]);
    saidInText[i] = 0;
  }
}

void FileJogWriter::sayLossesNow() {
  struct timespec now = {0, 0};
  clock_gettime(clockId, &now);
  appendLossLines(now.tv_sec, now.tv_nsec);
}

void FileJogWriter::appendLossLines(int64_t seconds, int64_t nanoseconds) {
  constexpr size_t kLossLineBound =
      LocalTimeFormatter::kLineTimeLen + kFixedLineBound + FileJogLossLedger::kErrorTextMax;
  for (size_t i = 0; i < kLossReasons; ++i) {
    const auto reason = static_cast<LossReason>(i);
    if (kTextBufSize - pending <= kLossLineBound) writePending(true);
    if (fd < 0) return;
    const uint64_t count = ledger->takeUnsaid(reason);
    if (count == 0) continue;
    commitText(timeText.formatLineTime(seconds, cursor, kTextBufSize - pending));
    char* p = cursor;
    char* const start = p;
    p = putLineHead(p, nanoseconds / 1000, pid, currentTid());
    p = putText(p, "W JogFile : ");
    p = putDecimal(p, static_cast<int64_t>(count), 0, ' ');
    p = putText(p, count == 1 ? " record lost (" : " records lost (");
    p = putText(p, ledger->textOf(reason));
    *p++ = ')';
    *p++ = '\n';
    commitText(static_cast<size_t>(p - start));
    saidInText[i] += count;
  }
}

void FileJogWriter::reportUnsaidLosses() {
  const uint64_t unreported = ledger->unreported();
  if (unreported == 0) return;
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "FileJogWriter: %llu records could not be written to %s (%s)",
                      static_cast<unsigned long long>(unreported), path[0] != '\0' ? path : folder,
                      ledger->writingLossText());
  ledger->markReported();
}

void FileJogWriter::keepFile(const char* fullPath) {
  copyText(keptPath, sizeof(keptPath), fullPath != nullptr ? fullPath : "");
}

void FileJogWriter::commitText(size_t n) {
  cursor += n;
  pending += n;
  fileBytes += n;
}

void FileJogWriter::endLine(bool lastOfRecord) {
  if (lastOfRecord) ++recordsPending;
  if (pending >= kWriteThreshold) writePending(true);
  checkRotate();
}

void FileJogWriter::appendFormatV(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  size_t space = kTextBufSize - pending;
  int r = vsnprintf(cursor, space, format, args);
  if (r >= 0 && static_cast<size_t>(r) >= space && pending > 0) {
    // The fragment does not fit behind the pending text: write that text out and format again
    // behind the unfinished line, rather than cutting the line.
    writePending(true);
    space = kTextBufSize - pending;
    r = vsnprintf(cursor, space, format, again);
  }
  va_end(again);
  const size_t n = r < 0 ? 0 : std::min(static_cast<size_t>(r), space - 1);
  commitText(n);
}

void FileJogWriter::appendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendFormatV(format, args);
  va_end(args);
}

void FileJogWriter::appendTime(const LogHeader& header) {
  int64_t seconds;
  int64_t nanoseconds;
  TickClock::toClock(header.ticks, clockId, latestClock, &seconds, &nanoseconds);
  lineMicros = nanoseconds / 1000;
  // Every record line starts here: a gap not yet said goes just before it.
  if (fd >= 0 && ledger->unsaid() > 0) appendLossLines(seconds, nanoseconds);
  size_t space = kTextBufSize - pending;
  if (space < LocalTimeFormatter::kLineTimeLen + 1) {
    writePending(true);
    space = kTextBufSize - pending;
  }
  commitText(timeText.formatLineTime(seconds, cursor, space));
}

void FileJogWriter::checkRotate() {
  // Without a file there is nothing to rotate: the owner opens the next one.
  if (fd >= 0 && fileBytes > rotateBytes) rotate();
}

void FileJogWriter::rotate() {
  close();
  open(false, "", false);
  if (fd >= 0) writeToFile(kContinued, sizeof(kContinued) - 1);
}

char* FileJogWriter::reserveText(size_t bound) {
  if (kTextBufSize - pending <= bound) writePending(true);
  return cursor;
}

void FileJogWriter::onLogEnterExit(const LogEnterExit* r, char sign) {
  appendTime(r->header);
  const char* typeName = requestNameOrUnknown(static_cast<RequestTypeId>(r->reqType));
  const char* moduleName = moduleNameOrUnknown(r->moduleId);
  const size_t callerLen = strnlen(r->callerName, MAX_NAME_LEN);
  char* p = reserveText(kFixedLineBound + strlen(typeName) + strlen(moduleName) +
                        kEscapedGrowth * callerLen);
  char* const start = p;
  p = putLineHead(p, lineMicros, pid, r->header.tid);
  p = putText(p, "D Jog     : R ");
  p = putText(p, typeName);
  *p++ = ':';
  p = putUnsigned(p, r->reqSerial);
  p = putText(p, " M[");
  p = putText(p, moduleName);
  *p++ = ':';
  p = putHex(p, r->moduleId);
  *p++ = ']';
  *p++ = ' ';
  *p++ = sign;
  p = putText(p, "  :");
  p = putEscaped(p, r->callerName, callerLen);
  *p++ = ' ';
  *p++ = '#';
  p = putUnsigned(p, r->serial);
  *p++ = '\n';
  commitText(static_cast<size_t>(p - start));
  endLine(true);
}

void FileJogWriter::onLogEnter(const LogEnterExit* record) { onLogEnterExit(record, '+'); }
void FileJogWriter::onLogExit(const LogEnterExit* record) { onLogEnterExit(record, '-'); }

void FileJogWriter::onLogDiscard(const LogDiscard* r) {
  if (r->count == 0) return;
  const char* typeName = requestNameOrUnknown(static_cast<RequestTypeId>(r->reqType));
  const char* moduleName = moduleNameOrUnknown(r->moduleId);
  EscapedName escapedCaller;
  const char* caller = escapedText(r->callerName, escapedCaller);
  if (r->count == 1) {
    appendTime(r->header);
    appendFormat(".%06ld %5d %5d D Jog     : R %s:%u M[%s:%x] - (discard)  :%s #%u\n", lineMicros,
                 pid, r->header.tid, typeName, r->serials[0], moduleName, r->moduleId, caller,
                 r->serial);
    endLine(true);
    return;
  }
  forEachSerialChunk<kChunkBufSize>(r->serials, r->count, [&](const char* chunk, size_t left) {
    appendTime(r->header);
    appendFormat(".%06ld %5d %5d D Jog     : R %s:%s M[%s:%x] - (discard) cont:%d  :%s #%u\n",
                 lineMicros, pid, r->header.tid, typeName, chunk, moduleName, r->moduleId,
                 static_cast<int>(left), caller, r->serial);
    endLine(left == 0);
  });
}

void FileJogWriter::onLogSubreqs(const LogSubreqs* r) {
  if (r->count == 0) return;
  const char* typeName = requestNameOrUnknown(static_cast<RequestTypeId>(r->reqType));
  const char* subName = requestNameOrUnknown(static_cast<RequestTypeId>(r->subType));
  const char* moduleName = moduleNameOrUnknown(r->moduleId);
  EscapedName escapedCaller;
  const char* caller = escapedText(r->callerName, escapedCaller);
  if (r->count == 1) {
    appendTime(r->header);
    appendFormat(".%06ld %5d %5d D Jog     : R %s:%u -> R %s:%u genOn M[%s:%x]  :%s #%u\n",
                 lineMicros, pid, r->header.tid, typeName, r->reqSerial, subName, r->subSerials[0],
                 moduleName, r->moduleId, caller, r->serial);
    endLine(true);
    return;
  }
  forEachSerialChunk<kChunkBufSize>(r->subSerials, r->count, [&](const char* chunk, size_t left) {
    appendTime(r->header);
    appendFormat(".%06ld %5d %5d D Jog     : R %s:%u -> R %s:%s genOn M[%s:%x] cont:%d  :%s #%u\n",
                 lineMicros, pid, r->header.tid, typeName, r->reqSerial, subName, chunk, moduleName,
                 r->moduleId, static_cast<int>(left), caller, r->serial);
    endLine(left == 0);
  });
}

void FileJogWriter::onLogFunc(const LogFunc* r) {
  const char sign = isFuncLifeExit(r->lifeTag) ? '-' : '+';
  EscapedName escapedTag, escapedName;
  const char* tag = escapedText(r->tag, escapedTag);
  const char* name = escapedText(r->funcName, escapedName);
  appendTime(r->header);
  if (isFuncLifeModuleQualified(r->lifeTag)) {
    appendFormat(".%06ld %5d %5d %c %-8s: [%s/%s] %c  Jog#%u\n", lineMicros, pid, r->header.tid,
                 'D', tag, moduleNameOrUnknown(r->moduleId), name, sign, r->serial);
  } else {
    appendFormat(".%06ld %5d %5d %c %-8s: [%s] %c  Jog#%u\n", lineMicros, pid, r->header.tid, 'D',
                 tag, name, sign, r->serial);
  }
  endLine(true);
}

void FileJogWriter::onLogFuncExt(const LogFuncExt* r) {
  const char sign = isFuncLifeExit(r->lifeTag) ? '-' : '+';
  EscapedName escapedTag, escapedName;
  const char* tag = escapedText(r->tag, escapedTag);
  const char* name = escapedText(r->funcName, escapedName);
  appendTime(r->header);
  if (isFuncLifeModuleQualified(r->lifeTag)) {
    appendFormat(".%06ld %5d %5d %c %-8s: [%s/%s] %c (0x%lx,0x%lx,0x%lx) Jog#%u\n", lineMicros, pid,
                 r->header.tid, 'D', tag, moduleNameOrUnknown(r->moduleId), name, sign,
                 static_cast<unsigned long>(r->arg1), static_cast<unsigned long>(r->arg2),
                 static_cast<unsigned long>(r->arg3), r->serial);
  } else {
    appendFormat(".%06ld %5d %5d %c %-8s: [%s] %c (0x%lx,0x%lx,0x%lx) Jog#%u\n", lineMicros, pid,
                 r->header.tid, 'D', tag, name, sign, static_cast<unsigned long>(r->arg1),
                 static_cast<unsigned long>(r->arg2), static_cast<unsigned long>(r->arg3),
                 r->serial);
  }
  endLine(true);
}

void FileJogWriter::onLogDetails(const LogDetails* r) {
  appendTime(r->header);
  appendDetailsLine(r->header, r->detailsType, r->tag, r->text,
                    strnlen(r->text, MAX_DETAILS_BYTES - 1));
}

void FileJogWriter::onLogDetailsArgs(const LogDetailsArgs* r) {
  appendTime(r->header);
  // Found as the record check found it: the tag's NUL lies inside the record.
  const char* format = r->tag + strlen(r->tag) + 1;
  const auto* args = reinterpret_cast<const uint8_t*>(format + r->formatLen + 1);
  char text[MAX_DETAILS_BYTES];
  const size_t textLen = formatCapturedDetails(text, sizeof(text), format, args, r->argBytes);
  appendDetailsLine(r->header, r->detailsType, r->tag, text, textLen);
}

void FileJogWriter::appendDetailsLine(const LogHeader& header, uint8_t detailsType, const char* tag,
                                      const char* text, size_t textLen) {
  const size_t tagLen = strnlen(tag, MAX_NAME_LEN);
  char* p = reserveText(kFixedLineBound + kEscapedGrowth * (tagLen + textLen));
  char* const start = p;
  p = putLineHead(p, lineMicros, pid, header.tid);
  *p++ = letterOf(detailsType);
  *p++ = ' ';
  char* const tagStart = p;
  p = putEscaped(p, tag, tagLen);
  for (size_t pad = static_cast<size_t>(p - tagStart); pad < kTagColumn; ++pad) *p++ = ' ';
  *p++ = ':';
  *p++ = ' ';
  p = putEscaped(p, text, textLen);
  *p++ = '\n';
  commitText(static_cast<size_t>(p - start));
  endLine(true);
}

void FileJogWriter::writeModuleList(const uint32_t* moduleIds, int count) {
  int i = 0;
  for (; count - i >= 3; i += 3) {
    appendFormat(" M[%s] M[%s] M[%s]", moduleNameOrUnknown(moduleIds[i]),
                 moduleNameOrUnknown(moduleIds[i + 1]), moduleNameOrUnknown(moduleIds[i + 2]));
  }
  if (count - i == 2) {
    appendFormat(" M[%s] M[%s]", moduleNameOrUnknown(moduleIds[i]),
                 moduleNameOrUnknown(moduleIds[i + 1]));
  } else if (count - i == 1) {
    appendFormat(" M[%s]", moduleNameOrUnknown(moduleIds[i]));
  }
}

void FileJogWriter::writeString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendFormatV(format, args);
  va_end(args);
  endLine(false);
}

void FileJogWriter::writeCrashHeader(const char* signalName, const void* address) {
  const char* const name = signalName ? signalName : "";
  const size_t nameLen = strnlen(name, MAX_NAME_LEN);
  char* p = reserveText(kFixedLineBound + nameLen);
  char* const start = p;
  memcpy(p, name, nameLen);
  p = putText(p + nameLen, " : addr = ");
  // "%p" as the C library here prints it: "(nil)" for a null pointer, else 0x and hex digits.
  p = address == nullptr ? putText(p, "(nil)")
                         : putHex(putText(p, "0x"), reinterpret_cast<uintptr_t>(address));
  *p++ = '\n';
  commitText(static_cast<size_t>(p - start));
  endLine(false);
}

void FileJogWriter::writeRawLine(const char* text, size_t length) {
  if (length > kRawLineMax) length = kRawLineMax;
  char* const p = reserveText(length + 1);
  memcpy(p, text, length);
  p[length] = '\n';
  commitText(length + 1);
  endLine(false);
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
