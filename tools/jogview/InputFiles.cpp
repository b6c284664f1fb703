/*
 * Turns the paths given by the user into a list of input files in reading order. Folders are
 * expanded one level deep, and each regular file gets an entry filled from its status, its name
 * and its first bytes. The name is parsed before the kind is chosen, because a process id found
 * there counts as evidence for a log. Duplicates are dropped and the list is sorted only after the
 * last argument, so the order of the arguments decides which path of a file stays.
 */
#include "InputFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>
#include <tuple>

#include "LogLine.h"

namespace JogView {
namespace {

constexpr size_t kSniffBytes = 4096;  // enough for a trace header and a few lines

// Doubles as the bounds check for its callers: a range that runs past the end gives false. After
// true, the character just behind the range may be read as well, since at worst it is the string's
// terminating null.
bool allDigits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file that cannot be opened or read gives an empty head, just like an empty file; classify then
// has only the name to go by.
std::string sniff(const std::string& path) {
  std::string head;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return head;
  head.resize(kSniffBytes);
  const ssize_t n = read(fd, &head[0], head.size());
  close(fd);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

// "MM-DD HH:MM:SS.mmm " opens a system-log line; the library's files print microseconds.
// logcat heads its buffers with "--------- beginning of main" lines.
bool isSystemLog(const std::string& head) {
  size_t at = 0;
  while (head.compare(at, 10, "--------- ") == 0) {
    at = head.find('\n', at);
    if (at == std::string::npos) return false;
    // At most head.size() here, which compare still accepts as a start; npos would make it throw,
    // hence the return above.
    ++at;
  }
  // The length comes first because the characters are then indexed directly. In "03-07
  // 12:34:56.789 " the dot is at 14 and the closing blank at 18; with microseconds a digit stands
  // at 18, so the library's own lines fail here.
  return head.size() >= at + 19 && allDigits(head, at, 2) && head[at + 2] == '-' &&
         allDigits(head, at + 3, 2) && head[at + 5] == ' ' && head[at + 14] == '.' &&
         allDigits(head, at + 15, 3) && head[at + 18] == ' ';
}

// The first match wins, so the order of the tests matters. A crash file's name also yields a
// process id, and the log test accepts any file with one, so the crash test has to come before it.
// An empty file whose name tells nothing counts as a log, not as unknown.
InputKind classify(const InputFile& file, const std::string& head) {
  const std::string name = baseNameOf(file.path);
  if (head.compare(0, 8, "# tracer") == 0 ||
      head.find("tracing_mark_write: ") != std::string::npos) {
    return InputKind::Trace;
  }
  if (name.rfind("kre_", 0) == 0 || head.compare(0, 8, "Module: ") == 0) return InputKind::Report;
  const std::string firstLine = head.substr(0, head.find('\n'));
  LogLine line;
  parseLogLine(firstLine, &line);
  if (name.find("_NE_") != std::string::npos || line.kind == LineKind::CrashHeader) {
    return InputKind::Crash;
  }
  if (line.kind != LineKind::Malformed || head.empty() || file.pid != 0 || isSystemLog(head)) {
    return InputKind::Log;
  }
  return InputKind::Unknown;
}

void addFile(const std::string& path, const struct stat& st, size_t given,
             std::vector<InputFile>* out) {
  InputFile file;
  file.path = path;
  file.bytes = static_cast<uint64_t>(st.st_size);
  file.given = given;
  file.device = static_cast<uint64_t>(st.st_dev);
  file.inode = static_cast<uint64_t>(st.st_ino);
  // On false the entry is left as it was, so pid, stamp and seq stay 0 and only the year is filled
  // in, from the modification time in local time, or 1970 if that cannot be converted.
  if (!parseLogFileName(baseNameOf(path), &file)) {
    struct tm local;
    const time_t mtime = st.st_mtime;
    file.year = localtime_r(&mtime, &local) != nullptr ? local.tm_year + 1900 : 1970;
  }
  const std::string head = sniff(path);
  file.kind = classify(file, head);
  file.systemLog = file.kind == InputKind::Log && isSystemLog(head);
  out->push_back(std::move(file));
}

// The sort in collectInputs relies on these values: ranks below 2 are grouped by process, the
// others follow after all of them. A new kind needs a rank on the right side of that border.
int kindRank(InputKind kind) {
  switch (kind) {
    case InputKind::Log:
      return 0;
    case InputKind::Crash:
      return 1;
    case InputKind::Trace:
      return 2;
    case InputKind::Report:
      return 3;
    case InputKind::Unknown:
      return 4;
  }
  return 4;
}

}  // namespace

const char* inputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Log:
      return "log";
    case InputKind::Crash:
      return "crash";
    case InputKind::Trace:
      return "trace";
    case InputKind::Report:
      return "exception report";
    case InputKind::Unknown:
      return "unknown";
  }
  return "unknown";
}

// Writes to out only once the whole name has matched. For example,
// cam_jog_1234_2024_0307_123456_2.txt gives pid 1234, year 2024, month 3, stamp 20240307123456 and
// seq 2.
bool parseLogFileName(const std::string& name, InputFile* out) {
  static const std::string kPrefix = "cam_jog_";
  if (name.rfind(kPrefix, 0) != 0) return false;
  size_t p = kPrefix.size();
  size_t digits = 0;
  while (allDigits(name, p + digits, 1)) ++digits;
  // Nine digits stay below 2^32, so neither stoul nor the cast to 32 bits can overflow; the same
  // limit holds for the sequence number below.
  if (digits == 0 || digits > 9 || name[p + digits] != '_') return false;
  const uint32_t pid = static_cast<uint32_t>(std::stoul(name.substr(p, digits)));
  p += digits + 1;
  if (name.compare(p, 3, "NE_") == 0) p += 3;
  // <YYYY>_<MMDD>_<HHMMSS>_<seq>.txt
  if (!allDigits(name, p, 4) || name[p + 4] != '_' || !allDigits(name, p + 5, 4) ||
      name[p + 9] != '_' || !allDigits(name, p + 10, 6) || name[p + 16] != '_') {
    return false;
  }
  // The fields have fixed widths, so comparing the joined numbers compares the times.
  const std::string stamp = name.substr(p, 4) + name.substr(p + 5, 4) + name.substr(p + 10, 6);
  size_t seqDigits = 0;
  while (allDigits(name, p + 17 + seqDigits, 1)) ++seqDigits;
  // Comparing up to npos takes in the whole rest of the name, so nothing may follow the extension.
  if (seqDigits == 0 || seqDigits > 9 ||
      name.compare(p + 17 + seqDigits, std::string::npos, ".txt") != 0) {
    return false;
  }
  out->pid = pid;
  out->year = std::stoi(name.substr(p, 4));
  out->stampMonth = std::stoi(name.substr(p + 5, 2));
  out->stamp = std::stoull(stamp);
  out->seq = static_cast<uint32_t>(std::stoul(name.substr(p + 17, seqDigits)));
  return true;
}

std::vector<InputFile> collectInputs(const std::vector<std::string>& args,
                                     std::vector<std::string>* errors) {
  std::vector<InputFile> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    struct stat st;
    if (stat(arg.c_str(), &st) != 0) {
      errors->push_back(arg + ": " + strerror(errno));
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      addFile(arg, st, i, &files);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      errors->push_back(arg + ": not a file or folder");
      continue;
    }
    DIR* dir = opendir(arg.c_str());
    if (dir == nullptr) {
      errors->push_back(arg + ": " + strerror(errno));
      continue;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    // readdir promises no order; sorting makes runs repeatable, and the stable sort at the end
    // keeps this order for files that tie on every key.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // Calling back() is fine because arg is not empty here: stat fails on an empty path.
      const std::string path = arg + (arg.back() == '/' ? "" : "/") + name;
      struct stat entrySt;
      // Leaves out "." and "..", subfolders and entries that cannot be examined, without an error;
      // only the arguments themselves are reported.
      if (stat(path.c_str(), &entrySt) != 0 || !S_ISREG(entrySt.st_mode)) continue;
      addFile(path, entrySt, i, &files);
    }
  }
  // The first naming of a file wins; its later namings would read every line again.
  std::set<std::pair<uint64_t, uint64_t>> seen;
  // Has to run before the sort, while the files are still in the order they were named.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&seen](const InputFile& f) {
                               return !seen.insert({f.device, f.inode}).second;
                             }),
              files.end());
  // The leading bool puts logs and crash files first. Among them pid is compared before the rank,
  // so a process's crash files follow its own logs: log 10, crash 10, log 20. Files without a pid
  // in their name have 0 and lead their group.
  std::stable_sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) {
    return std::make_tuple(kindRank(a.kind) >= 2, a.pid, kindRank(a.kind), a.stamp, a.seq,
                           a.given) <
           std::make_tuple(kindRank(b.kind) >= 2, b.pid, kindRank(b.kind), b.stamp, b.seq, b.given);
  });
  return files;
}

}  // namespace JogView
