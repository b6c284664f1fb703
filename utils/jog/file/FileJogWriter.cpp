#include "file/FileJogWriter.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "JogDetailsFormat.h"
#include "JogInvariant.h"
#include "file/FileJogConstants.h"
#include "file/LaneMerge.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

constexpr const char kContinued[] = "-- CONTINUED --\n";
constexpr int64_t kNanosPerMicro = 1000;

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

}  // namespace

FileJogWriter::FileJogWriter()
    : cursor(textBuf),
      pending(0),
      fileBytes(0),
      lines(static_cast<int32_t>(getpid())),
      fileOffset(0),
      lineOpen(false),
      recordsPending(0),
      recordsWritten(0),
      ledger(&ownLedger),
      saidInText{},
      lastError(0),
      writeFailing(false),
      clockId(CLOCK_REALTIME),
      latestClock(TickClock::calibrate()) {
  textBuf[0] = '\0';
}

FileJogWriter::~FileJogWriter() { close(); }

void FileJogWriter::prepareForSignalHandler() {
  lines.timeFormatter().useFixedOffset();
  series.prepareForSignalHandler();
}

bool FileJogWriter::open(bool newSeries, const char* newPrefix, bool beSilent) {
  // Opening over an open file would lose its descriptor and the text it has pending.
  JOG_INVARIANT(!series.isOpen(), "FileJogWriter::open with a file open");
  // Text still held had no file to go to.
  loseText(recordsPending, LossReason::NoFile);
  unsayText();
  recordsPending = 0;
  if (!series.open(newSeries, newPrefix, beSilent)) return false;
  pending = 0;
  fileBytes = 0;
  fileOffset = 0;
  lineOpen = false;
  cursor = textBuf;
  return true;
}

bool FileJogWriter::writeToFile(const char* data, size_t len) {
  const int fd = series.descriptor();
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
  if (done < len && storageFull(error) && series.reclaimAfterFull()) {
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
    if (!writeFailing && !series.isSilent()) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "FileJogWriter: write to %s failed (%s)",
                          series.getPath(), strerror(lastError));
    }
    writeFailing = true;
    return;
  }
  const uint64_t unreported = ledger->unreported();
  if (writeFailing || unreported > 0) {
    // Losses a flush already told (reportUnsaidLosses) are not counted again here.
    if (!series.isSilent() && unreported > 0) {
      __android_log_print(ANDROID_LOG_WARN, kTag,
                          "FileJogWriter: writing to %s again; %llu records lost", series.getPath(),
                          static_cast<unsigned long long>(unreported));
    } else if (!series.isSilent()) {
      __android_log_print(ANDROID_LOG_WARN, kTag, "FileJogWriter: writing to %s again",
                          series.getPath());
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
  if (!series.isOpen()) {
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
  if (series.isOpen() && sync) fsync(series.descriptor());
}

void FileJogWriter::close() {
  if (!series.isOpen()) return;
  writePending(false);
  if (ledger->unsaid() > 0) {
    // A gap at the end of the file is said there, where a reader of the file looks for it.
    sayLossesNow();
    writePending(false);
  }
  series.close();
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
  appendLossLines(LineTime{now.tv_sec, now.tv_nsec / kNanosPerMicro});
}

void FileJogWriter::appendLossLines(const LineTime& time) {
  const int32_t tid = currentTid();
  for (size_t i = 0; i < kLossReasons; ++i) {
    const auto reason = static_cast<LossReason>(i);
    // Room first: a write it takes may fail and count more losses, which this line then says.
    reserveText(FileJogLineFormatter::lossLineBound(ledger->textOf(reason)));
    if (!series.isOpen()) return;
    const uint64_t count = ledger->takeUnsaid(reason);
    if (count == 0) continue;
    appendLine(time, false, [&](char* out, size_t cap) {
      return lines.lossLine(out, cap, time, tid, count, ledger->textOf(reason));
    });
    saidInText[i] += count;
  }
}

void FileJogWriter::reportUnsaidLosses() {
  const uint64_t unreported = ledger->unreported();
  if (unreported == 0) return;
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "FileJogWriter: %llu records could not be written to %s (%s)",
                      static_cast<unsigned long long>(unreported),
                      series.getPath()[0] != '\0' ? series.getPath() : series.getFolder(),
                      ledger->writingLossText());
  ledger->markReported();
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

FileJogWriter::LineTime FileJogWriter::lineTimeOf(const LogHeader& header) const {
  int64_t seconds;
  int64_t nanoseconds;
  TickClock::toClock(header.ticks, clockId, latestClock, &seconds, &nanoseconds);
  return LineTime{seconds, nanoseconds / kNanosPerMicro};
}

template <typename Put>
void FileJogWriter::appendLine(const LineTime& time, bool record, Put put) {
  // Every record line starts here: a gap not yet said goes just before it.
  if (record && series.isOpen() && ledger->unsaid() > 0) appendLossLines(time);
  size_t n = put(cursor, kTextBufSize - pending);
  if (n == 0 && pending > 0) {
    writePending(true);
    n = put(cursor, kTextBufSize - pending);
  }
  commitText(n);
}

void FileJogWriter::checkRotate() {
  // Without a file there is nothing to rotate: the owner opens the next one.
  if (series.isOpen() && series.rotationDue(fileBytes)) rotate();
}

void FileJogWriter::rotate() {
  close();
  open(false, "", false);
  if (series.isOpen()) writeToFile(kContinued, sizeof(kContinued) - 1);
}

char* FileJogWriter::reserveText(size_t bound) {
  if (kTextBufSize - pending <= bound) writePending(true);
  return cursor;
}

void FileJogWriter::onLogEnterExit(const LogEnterExit* r, char sign) {
  const LineTime time = lineTimeOf(r->header);
  appendLine(time, true,
             [&](char* out, size_t cap) { return lines.enterExit(out, cap, time, *r, sign); });
  endLine(true);
}

void FileJogWriter::onLogEnter(const LogEnterExit* record) { onLogEnterExit(record, '+'); }
void FileJogWriter::onLogExit(const LogEnterExit* record) { onLogEnterExit(record, '-'); }

template <typename PutChunk>
void FileJogWriter::appendSerialLines(const LogHeader& header, const uint32_t* serials,
                                      uint32_t count, PutChunk putChunk) {
  if (count == 0) return;
  const LineTime time = lineTimeOf(header);
  // A record's only serial prints as one chunk would, without the chunk's "cont".
  const bool single = count == 1;
  forEachSerialChunk<FileJogLineFormatter::kSerialChunkSize>(
      serials, count, [&](const char* chunk, size_t left) {
        const int cont = single ? FileJogLineFormatter::kSingleSerial : static_cast<int>(left);
        appendLine(time, true,
                   [&](char* out, size_t cap) { return putChunk(out, cap, time, chunk, cont); });
        endLine(left == 0);
      });
}

void FileJogWriter::onLogDiscard(const LogDiscard* r) {
  appendSerialLines(r->header, r->serials, r->count,
                    [&](char* out, size_t cap, const LineTime& time, const char* chunk, int cont) {
                      return lines.discard(out, cap, time, *r, chunk, cont);
                    });
}

void FileJogWriter::onLogSubreqs(const LogSubreqs* r) {
  appendSerialLines(r->header, r->subSerials, r->count,
                    [&](char* out, size_t cap, const LineTime& time, const char* chunk, int cont) {
                      return lines.subreqs(out, cap, time, *r, chunk, cont);
                    });
}

void FileJogWriter::onLogFunc(const LogFunc* r) {
  const LineTime time = lineTimeOf(r->header);
  appendLine(time, true, [&](char* out, size_t cap) { return lines.funcLife(out, cap, time, *r); });
  endLine(true);
}

void FileJogWriter::onLogFuncExt(const LogFuncExt* r) {
  const LineTime time = lineTimeOf(r->header);
  appendLine(time, true, [&](char* out, size_t cap) { return lines.funcLife(out, cap, time, *r); });
  endLine(true);
}

void FileJogWriter::onLogDetails(const LogDetails* r) {
  appendDetailsLine(r->header, r->detailsType, r->tag, r->text,
                    strnlen(r->text, MAX_DETAILS_BYTES - 1));
}

void FileJogWriter::onLogDetailsArgs(const LogDetailsArgs* r) {
  // Found as the record check found it: the tag's NUL lies inside the record.
  const char* format = r->tag + strlen(r->tag) + 1;
  const auto* args = reinterpret_cast<const uint8_t*>(format + r->formatLen + 1);
  char text[MAX_DETAILS_BYTES];
  const size_t textLen = formatCapturedDetails(text, sizeof(text), format, args, r->argBytes);
  appendDetailsLine(r->header, r->detailsType, r->tag, text, textLen);
}

void FileJogWriter::appendDetailsLine(const LogHeader& header, uint8_t detailsType, const char* tag,
                                      const char* text, size_t textLen) {
  const LineTime time = lineTimeOf(header);
  appendLine(time, true, [&](char* out, size_t cap) {
    return lines.details(out, cap, time, header.tid, detailsType, tag, text, textLen);
  });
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
  const LineTime noTime = {0, 0};
  appendLine(noTime, false, [&](char* out, size_t cap) {
    return FileJogLineFormatter::crashHeader(out, cap, signalName, address);
  });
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

void FileJogWriter::noteMergeLosses(const LaneMerge& merge, LossReason dropReason,
                                    LossReason passedReason) {
  noteLostBefore(merge.droppedBefore(), dropReason);
  losses().sayAgain(dropReason, merge.droppedAgainBefore());
  noteLostBefore(merge.passedOverBefore(), passedReason);
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
