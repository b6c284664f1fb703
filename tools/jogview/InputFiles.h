// The files jogview reads: the arguments (files, or folders whose files are taken), each
// classified by its name and first line, and put in reading order: per process the log files of
// each series by start stamp and sequence number, then its crash files, then trace files and
// exception reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace JogView {

enum class InputKind : uint8_t { Log, Crash, Trace, Report, Unknown };

struct InputFile {
  std::string path;
  InputKind kind = InputKind::Unknown;
  uint64_t bytes = 0;
  // From a name of the form cam_jog_<pid>_[NE_]<YYYY>_<MMDD>_<HHMMSS>_<seq>.txt; 0 when absent.
  uint32_t pid = 0;
  int year = 0;        // the year of the series stamp, else of the file's modification time
  int stampMonth = 0;  // 1..12 when the name has a stamp
  uint64_t stamp = 0;  // YYYYMMDDHHMMSS
  uint32_t seq = 0;
  // A log in the system log's own layout (milliseconds: standard error, logcat), which may hold
  // the continuous sink's status lines that map a monotonic log file to wall time.
  bool systemLog = false;
  size_t given = 0;                // position among the arguments, the last tie-break
  uint64_t device = 0, inode = 0;  // the file itself, however its path names it
};

// Expands and classifies the arguments and sorts them into reading order. A file named more than
// once (a folder and a file in it, two paths to one file) is read once. A path that cannot be
// read is reported in errors and left out.
std::vector<InputFile> collectInputs(const std::vector<std::string>& args,
                                     std::vector<std::string>* errors);

// Parses a log or crash file name; false when it is not of the library's form.
bool parseLogFileName(const std::string& baseName, InputFile* out);

const char* inputKindName(InputKind kind);

}  // namespace JogView
