// The files of one writer: a series of log files named
// "<folder>/cam_jog_<pid>_<prefix><stamp>_<seq>.txt", the one open now, when the next one is due
// (rotation), and the storage the folder keeps free.
//
// A file is always new: an existing name is never reused, the next sequence number is taken
// instead. When the folder cannot take a file, the series moves for good to the last-resort
// folder; a failing open is reported once per episode (the owners retry). Reclaiming storage
// deletes this library's oldest log and crash files of the folder, never other files, never the
// open one, never the one kept by keepFile.
//
// Threading: no lock; used by the thread of its writer. Operations the crash handler reaches say
// what they do there ("Signal-safe" / "Not signal-safe"), as FileJogWriter's do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/FileJogConstants.h"
#include "file/LocalTimeFormatter.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogSeries {
 public:
  static constexpr uint64_t kRotateBytes = 188743680;   // a file is closed past this size
  static constexpr uint64_t kMinFreeBytes = 293601280;  // storage kept free in the folder
  static constexpr size_t kPathMax = 512;               // full path, NUL included
  static constexpr size_t kStampMax = 40;
  static constexpr size_t kPrefixMax = 30;  // NUL included
  static constexpr int kOpenTries = 100;    // names tried when a file name is taken

  FileJogSeries();
  ~FileJogSeries();
  FileJogSeries(const FileJogSeries&) = delete;
  FileJogSeries& operator=(const FileJogSeries&) = delete;

  // The folder of the next open; set by the owner before the first open.
  void setFolder(const char* folderPath);
  const char* getFolder() const { return folder; }
  // Full path of the file opened last ("" before the first open).
  const char* getPath() const { return path; }
  int descriptor() const { return fd; }
  bool isOpen() const { return fd >= 0; }
  bool isSilent() const { return silent; }
  // True when the open file has been unlinked (its folder or the file itself was deleted).
  bool fileUnlinked() const;

  // For the crash handler: the stamp with the zone offset of now (localtime_r may lock), and no
  // storage check on open (it allocates and scans the folder). Not signal-safe itself.
  void prepareForSignalHandler();

  // Opens the next file of the series; true when a file is open afterwards. newSeries starts a
  // new series (stamp of now, sequence 1, the prefix and silent flag); otherwise the current one
  // continues and prefix and silent are ignored. Logs "Write jog to <path>" unless silent.
  // Signal-safe once prepared and silent: no storage check, no Android log line.
  bool open(bool newSeries, const char* newPrefix, bool beSilent);
  // Closes the open file; the series goes on at the next open(false). Signal-safe.
  void close();

  // A file of fileBytes bytes is due to be closed for the next one.
  bool rotationDue(uint64_t fileBytes) const { return fileBytes > rotateBytes; }
  // Tests shorten the rotation size.
  void setRotateBytes(uint64_t bytes) { rotateBytes = bytes; }

  // Deletes this library's oldest log and crash files of the folder while free space is at or
  // below kMinFreeBytes. Not signal-safe: it allocates and scans the folder.
  void reserveSpace(bool beSilent);
  // After a write found the file system full: reclaims storage as the series would on open, when
  // it checks storage at all; true when it tried. Signal-safe once prepared (it does nothing).
  bool reclaimAfterFull();
  // The reclaim of storage keeps this file (of this series' folder) until it is called again
  // with another one or null: a partial passive flush stays until a newer complete one exists.
  void keepFile(const char* fullPath);

  // True when name (no folder) is one of the files this library writes.
  static bool isOwnFileName(const char* name);
  // The path of file seq of a series, "<folder>/cam_jog_<pid>_<prefix><stamp>_<seq>.txt" with
  // seq in two digits at least, into out; false (out empty) when it needs more than cap bytes.
  // Signal-safe: formatted by hand.
  static bool formatFileName(char* out, size_t cap, const char* folderPath, int32_t pidValue,
                             const char* namePrefix, const char* stamp, int32_t seqValue);

 private:
  void startSeries(const char* newPrefix, bool beSilent);
  // Opens the series' next free name in folder; false on any error but a taken name, errno in
  // lastError (EEXIST when every name tried was taken).
  bool openInFolder();
  void reportOpenFailure(int error);

  int32_t pid;
  int32_t fd;
  char folder[kPathMax];
  char path[kPathMax];
  char seriesStamp[kStampMax];
  char prefix[kPrefixMax];
  bool silent;
  int32_t seq;
  bool checkStorage;
  uint64_t rotateBytes;
  char keptPath[kPathMax];
  int lastError;
  bool openFailing;  // an episode of failing opens is under way (reported once)
  LocalTimeFormatter stampText;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
