// Turns binary records into text lines shaped like Android log lines, collects the text in a
// 24 KiB buffer and writes it to the current log file of its series (FileJogSeries: naming,
// rotation past 180 MiB, storage reclaim). The lines' text comes from FileJogLineFormatter.
//
// Faults: a text in a record never breaks a line (a newline in it is written as the two
// characters "\n"); the file only ever receives whole lines (a write that fails part way is cut
// back to the line end before it); records whose text could not reach a file are counted and
// reported when writing works again, in the Android log and in the file itself: a line
// "<n> records lost (<reason>)" (level W, tag JogFile) for each reason with records unsaid in its
// ledger (FileJogLossLedger), just before the first record after the gap, or at the end of a file
// closed with a gap not yet said. A failing open or write is reported once per episode.
//
// Threading: no lock. One thread uses a writer at a time: the flush thread of its sink, or the
// crash handler for the writer prepared by prepareForSignalHandler(). Each operation the crash
// handler reaches says what it does there: "Signal-safe" ones call only what POSIX lists as
// async-signal-safe (or plain memory work); "Not signal-safe" names what it calls that is not.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "file/FileJogConstants.h"
#include "file/FileJogLineFormatter.h"
#include "file/FileJogLossLedger.h"
#include "file/FileJogRecords.h"
#include "file/FileJogSeries.h"
#include "file/TickClock.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class LaneMerge;

class FileJogWriter {
 public:
  static constexpr size_t kTextBufSize = 24576;     // text collected before a write
  static constexpr size_t kWriteThreshold = 23452;  // pending bytes that trigger a write
  static constexpr uint64_t kRotateBytes = FileJogSeries::kRotateBytes;
  static constexpr uint64_t kMinFreeBytes = FileJogSeries::kMinFreeBytes;
  static constexpr size_t kPathMax = FileJogSeries::kPathMax;
  static constexpr size_t kPrefixMax = FileJogSeries::kPrefixMax;
  static constexpr int kOpenTries = FileJogSeries::kOpenTries;
  static constexpr const char* kLastResortFolder = File::kLastResortFolder;

  FileJogWriter();
  ~FileJogWriter();
  FileJogWriter(const FileJogWriter&) = delete;
  FileJogWriter& operator=(const FileJogWriter&) = delete;

  // The folder of the next open; set by the owner before the first open.
  void setFolder(const char* folderPath) { series.setFolder(folderPath); }
  const char* getFolder() const { return series.getFolder(); }
  // Full path of the file opened last ("" before the first open).
  const char* getPath() const { return series.getPath(); }
  bool isOpen() const { return series.isOpen(); }
  // True when the open file has been unlinked (its folder or the file itself was deleted).
  bool fileUnlinked() const { return series.fileUnlinked(); }

  // For the crash handler: convert times with the zone offset of now (localtime_r may lock) and
  // skip the storage check on open (it allocates and scans the folder). Not signal-safe itself.
  void prepareForSignalHandler();
  // The clock the lines show (CLOCK_REALTIME unless set; CLOCK_MONOTONIC otherwise), set by the
  // owning sink before the first record.
  void setClock(int lineClockId) { clockId = lineClockId; }
  // A fresh sample of the clocks for the records about to be written (all committed before the
  // call, give or take the ones that land while it runs). calibrateClock also adds a point to
  // the tick table when one is due: not signal-safe; the crash handler calls sampleClock.
  void calibrateClock() { latestClock = TickClock::calibrate(); }
  void sampleClock() { latestClock = TickClock::sample(); }
  const TickClock::Sample& clockSample() const { return latestClock; }
  // Tests shorten the rotation size.
  void setRotateBytes(uint64_t bytes) { series.setRotateBytes(bytes); }

  // The account the writer counts its losses in and says in its file: its own unless the sink
  // shares one between its writers (the flush thread's and the crash handler's). Set before the
  // first record.
  void setLedger(FileJogLossLedger* sinkLedger) { ledger = sinkLedger; }
  FileJogLossLedger& losses() { return *ledger; }
  // Records that reached a file, and records the writers of the ledger lost on the way (no file,
  // a failed write), since they were made.
  uint64_t writtenCount() const { return recordsWritten; }
  uint64_t lostCount() const { return ledger->lostWriting(); }
  // Why records were lost last.
  const char* lossReason() const { return ledger->writingLossText(); }
  // Records lost before they reached the writer (dropped by their sink, thrown away); the file
  // says so just before the next record written.
  void noteLostBefore(uint64_t count, LossReason reason) { ledger->count(reason, count); }
  // Says the ledger's unsaid losses now, in lines stamped with the current time: the crash file's
  // losses found at the crash, just before its fault line. Signal-safe.
  void sayLossesNow();
  // One ERROR for losses the log has not told yet (with no file to say them in, or at the end):
  // "FileJogWriter: <n> records could not be written to <file> (<reason>)". Not signal-safe.
  void reportUnsaidLosses();
  // The reclaim of storage keeps this file (of this writer's folder) until it is called again
  // with another one or null: a partial passive flush stays until a newer complete one exists.
  void keepFile(const char* fullPath) { series.keepFile(fullPath); }

  // Opens the next log file; true when a file is open afterwards. Call only with no file open
  // (checked in debug builds). newSeries starts a new series (stamp of now, sequence 1, the
  // prefix and silent flag); otherwise the current series continues and prefix and silent are
  // ignored. Signal-safe once prepared and silent: no storage check, no Android log line.
  bool open(bool newSeries, const char* newPrefix, bool beSilent);
  // Deletes this library's oldest log and crash files of the folder while free space is at or
  // below kMinFreeBytes; other files are never touched.
  void reserveSpace(bool beSilent) { series.reserveSpace(beSilent); }
  // Writes the pending text; with sync also forces the file to storage.
  void flush(bool sync);
  // Writes the pending text and closes the file; the series goes on at the next open(false).
  // Signal-safe once prepared: write, ftruncate, lseek, close; no storage check.
  void close();

  // Signal-safe once prepared: formatted by hand, and a write past the threshold as in close().
  void onLogEnter(const LogEnterExit* record);
  void onLogExit(const LogEnterExit* record);
  void onLogDetails(const LogDetails* record);
  void onLogFunc(const LogFunc* record);
  void onLogFuncExt(const LogFuncExt* record);
  // Formats the captured arguments first (JogDetailsFormat: signal-safe), then the same line as
  // onLogDetails.
  void onLogDetailsArgs(const LogDetailsArgs* record);
  // Not signal-safe: the serial lists are printed with printIntArray (snprintf), which POSIX
  // does not list; the crash handler calls them all the same, for want of another way.
  void onLogDiscard(const LogDiscard* record);
  void onLogSubreqs(const LogSubreqs* record);
  // Counts in the ledger the losses the merge met just before the record it handed out last (or
  // after the last one): the lanes' drops, for dropReason, and what it passed over, for
  // passedReason. Signal-safe.
  void noteMergeLosses(const LaneMerge& merge, LossReason dropReason, LossReason passedReason);

  // Appends " M[name]" for each module; no time prefix, no line end, no rotation check.
  void writeModuleList(const uint32_t* moduleIds, int count);
  // Appends one formatted text (no time prefix), then the rotation check. Not signal-safe:
  // vsnprintf.
  void writeString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends the crash file's first line, "<signalName> : addr = <address as %p prints it>\n"
  // (no time prefix), then the rotation check. Signal-safe: formatted by hand.
  void writeCrashHeader(const char* signalName, const void* address);

  // The series' file names (FileJogSeries), here for the sinks and tools that know the writer.
  static bool isOwnFileName(const char* name) { return FileJogSeries::isOwnFileName(name); }
  static bool formatFileName(char* out, size_t cap, const char* folderPath, int32_t pidValue,
                             const char* namePrefix, const char* stamp, int32_t seqValue) {
    return FileJogSeries::formatFileName(out, cap, folderPath, pidValue, namePrefix, stamp,
                                         seqValue);
  }

 private:
  using LineTime = FileJogLineFormatter::LineTime;

  // The time of a record's lines on the sink's clock.
  LineTime lineTimeOf(const LogHeader& header) const;
  // Appends one line that put formats (put(out, cap) returns its length, 0 when cap is too
  // small), making room first when it does not fit behind the pending text; a record line
  // (record true) has the unsaid losses said just before it.
  template <typename Put>
  void appendLine(const LineTime& time, bool record, Put put);
  // The lines of a discard or sub-request record, one per chunk of its serial list (none for an
  // empty list): putChunk(out, cap, time, chunkText, cont) formats one like a line's put.
  template <typename PutChunk>
  void appendSerialLines(const LogHeader& header, const uint32_t* serials, uint32_t count,
                         PutChunk putChunk);
  // Appends a line for each reason with records unsaid in the ledger. Only with a file.
  void appendLossLines(const LineTime& time);
  // Records whose text had no file to reach, or whose write failed (lastError).
  void loseText(uint64_t count, LossReason reason);
  // The loss lines in textBuf did not reach the file: what they said is unsaid again.
  void unsayText();
  // After the rest of a line: counts the record when the line is its last, writes the text out
  // past the threshold, then the rotation check.
  void endLine(bool lastOfRecord);
  void appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void appendFormatV(const char* format, va_list args);
  void commitText(size_t n);
  // Writes the pending text and empties the buffer; with wholeLines the unfinished line at its
  // end stays in the buffer, so the file never holds part of a line that a later write completes.
  void writePending(bool wholeLines);
  // Writes len bytes to the file, reclaiming storage once when the file system is full; on a
  // failure the file is cut back to where this write started. False on failure, errno in
  // lastError.
  bool writeToFile(const char* data, size_t len);
  // Episode bookkeeping after a write of pending text (ok) or its failure.
  void noteWrite(bool ok);
  void checkRotate();
  void rotate();
  void onLogEnterExit(const LogEnterExit* record, char sign);
  void appendDetailsLine(const LogHeader& header, uint8_t detailsType, const char* tag,
                         const char* text, size_t textLen);
  // Room for a fragment of at most bound bytes at cursor, writing the pending text out first
  // when it would not fit; returns the cursor.
  char* reserveText(size_t bound);

  char* cursor;
  uint64_t pending;
  uint64_t fileBytes;
  char textBuf[kTextBufSize];
  FileJogSeries series;
  FileJogLineFormatter lines;

  uint64_t fileOffset;      // bytes the current file holds
  bool lineOpen;            // the file ends inside a line that could not be cut back
  uint64_t recordsPending;  // records whose last line is in textBuf
  uint64_t recordsWritten;
  FileJogLossLedger ownLedger;
  FileJogLossLedger* ledger;
  uint64_t saidInText[kLossReasons];  // said in a loss line still in textBuf, not yet written
  int lastError;
  bool writeFailing;  // an episode of failing writes is under way (reported once)
  int clockId;
  TickClock::Sample latestClock;

 public:
  // Appends text as one line of its own (no time prefix; a line end added, one inside the text
  // left as it is; at most kRawLineMax bytes), then the rotation check. Signal-safe once
  // prepared: copied as it stands.
  static constexpr size_t kRawLineMax = 1024;
  void writeRawLine(const char* text, size_t length);
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
