#include "Summary.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "jog/Jogger.h"

namespace JogSim {
namespace {

using Optik::Utils::Jog::kModeFile;
using Optik::Utils::Jog::kModePassive;
using Optik::Utils::Jog::kModePlatform;
using Optik::Utils::Jog::kModeTrace;

constexpr int kLogHeadLines = 12;
constexpr int kCrashHeadLines = 6;  // a crash file starts with its header
constexpr int kReportLines = 6;     // a report's lines after its header

std::string sizeText(long long bytes) {
  char text[32];
  if (bytes >= 10 * 1024) {
    snprintf(text, sizeof text, "%lld KiB", bytes / 1024);
  } else {
    snprintf(text, sizeof text, "%lld bytes", bytes);
  }
  return text;
}

void printHead(const std::string& path, int lines, const char* indent) {
  std::ifstream in(path);
  std::string line;
  for (int i = 0; i < lines && std::getline(in, line); ++i) printf("%s%s\n", indent, line.c_str());
}

// One line per file; with headLines > 0 the first lines of each follow it, indented.
void printFiles(const char* label, const std::vector<OutputFile>& files, int headLines) {
  for (const OutputFile& f : files) {
    printf("  %-13s%s (%s)\n", label, f.path.c_str(), sizeText(f.bytes).c_str());
    if (headLines > 0) printHead(f.path, headLines, "                 | ");
    label = "";
  }
}

// The viewer as the user can run it: the one built or installed beside this program (a build
// folder, an install prefix's bin), else the name for a search of PATH.
std::string jogviewCommand() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "jogview";
  self[n] = '\0';
  std::string beside(self);
  const size_t slash = beside.rfind('/');
  if (slash == std::string::npos) return "jogview";
  beside.resize(slash + 1);
  beside += "jogview";
  return access(beside.c_str(), X_OK) == 0 ? beside : "jogview";
}

// The text a shell reads back as the one word text (paths in the jogview command).
std::string shellWord(const std::string& text) {
  static const char* const kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:@%";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

std::vector<OutputFile> listOutputs(const std::string& folder, const std::string& prefix) {
  std::vector<OutputFile> files;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    OutputFile f;
    f.path = folder + "/" + name;
    struct stat st;
    if (stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    f.bytes = st.st_size;
    f.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    files.push_back(f);
  }
  closedir(dir);
  std::sort(files.begin(), files.end(), [](const OutputFile& a, const OutputFile& b) {
    return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.path < b.path;
  });
  return files;
}

namespace {

// What a run left, by the pid of the process that ran the library.
struct RunOutputs {
  std::vector<OutputFile> logs, crashes, reports;
  std::string traceFile;  // empty when markers went to tracefs
  bool traceWritten = false;
  std::string folderProblem, reportsProblem;  // why a folder cannot be used; empty when it can
};

// Empty when folder is a folder this process can write in, else why not.
std::string folderProblem(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) return strerror(errno);
  return {};
}

RunOutputs findOutputs(const HostSetup& setup, const PipelineEnd& end, unsigned installedMode) {
  RunOutputs out;
  const std::string pid = std::to_string(end.pid);
  for (const OutputFile& f : listOutputs(setup.folderPath, "cam_jog_" + pid + "_")) {
    if (f.path.find("_NE_") == std::string::npos) out.logs.push_back(f);
  }
  out.crashes = listOutputs(setup.folderPath, "cam_jog_" + pid + "_NE_");
  out.reports = listOutputs(setup.kreDir, "kre_" + pid + "_");
  out.traceFile = traceFileOf(setup, end.pid);
  struct stat st;
  out.traceWritten = (installedMode & kModeTrace) != 0 && !out.traceFile.empty() &&
                     stat(out.traceFile.c_str(), &st) == 0;
  out.folderProblem = folderProblem(setup.folderPath);
  out.reportsProblem = folderProblem(setup.kreDir);
  return out;
}

void printRun(const PipelineEnd& end, const RunStatus& status) {
  const Counters& c = status.counters;
  const double seconds = status.elapsedSeconds();
  const unsigned done = c.done.load();
  const unsigned installedMode = status.installedMode.load();
  printf("\njogsim: %u of %u requests done in %.1f s (%.1f req/s): %u discarded, %u captures\n",
         done, c.issued.load(), seconds, seconds > 0 ? done / seconds : 0.0, c.discarded.load(),
         c.captures.load());
  printf("  pipeline     process %d %s\n", static_cast<int>(end.pid), describeEnd(end).c_str());
  if (installedMode != 0) {
    printf("  mode         %s\n", describeMode(installedMode).c_str());
  } else {
    printf("  mode         none: the pipeline process ended before the library started\n");
  }
  printf("  events       %llu reported to the library's sink\n",
         static_cast<unsigned long long>(c.events.load()));
}

// An exception report opens with its header (time, process, thread, log file, path): the lines
// after it, the title and the dispatch key, are what it says.
void printReports(const std::vector<OutputFile>& reports) {
  static const char* const kHeaderKeys[] = {
      "Time: ", "Process: ", "Thread: ", "Log file: ", "Path: "};
  const char* label = "reports";
  for (const OutputFile& f : reports) {
    printf("  %-13s%s (%s)\n", label, f.path.c_str(), sizeText(f.bytes).c_str());
    label = "";
    std::ifstream in(f.path);
    std::string line;
    for (int shown = 0; shown < kReportLines && std::getline(in, line);) {
      bool header = line.empty();
      for (const char* key : kHeaderKeys) header = header || line.rfind(key, 0) == 0;
      if (header) continue;
      printf("                 | %s\n", line.c_str());
      ++shown;
    }
  }
}

void printOutputs(const HostSetup& setup, const RunOutputs& out, unsigned installedMode) {
  printf("  log folder   %s%s\n", setup.folderPath.c_str(),
         out.folderProblem.empty() ? "" : (": cannot be used (" + out.folderProblem + ")").c_str());
  if (!out.logs.empty()) {
    printFiles("log files", out.logs, 0);
  } else if (installedMode & (kModeFile | kModePassive)) {
    printf("  log files    none written\n");
  }
  if (installedMode & kModePlatform) {
    printf("  log          events went to the platform log on standard error\n");
  }
  printFiles("crash files", out.crashes, kCrashHeadLines);
  if (installedMode & kModeTrace) {
    if (!out.traceFile.empty()) {
      printf("  trace file   %s (systrace text)%s\n", out.traceFile.c_str(),
             out.traceWritten ? "" : ": not written");
    } else {
      printf("  trace        ftrace markers (tracefs trace_marker)\n");
    }
  }
  if (!out.reports.empty()) {
    printReports(out.reports);
  } else if (!out.reportsProblem.empty()) {
    printf("  reports      none can be written: %s cannot be used (%s)\n", setup.kreDir.c_str(),
           out.reportsProblem.c_str());
  } else {
    printf("  reports      exception reports go to %s (none written)\n", setup.kreDir.c_str());
  }
}

// What the library could not write, why, and how many events that cost.
void printLost(const RunOutputs& out, unsigned installedMode, unsigned long long events,
               const std::vector<std::string>& reasons) {
  const bool files = (installedMode & (kModeFile | kModePassive)) != 0;
  // A passive sink that crashed wrote its history into the crash file instead.
  const bool filesLost = files && out.logs.empty() && out.crashes.empty();
  const bool traceLost =
      (installedMode & kModeTrace) != 0 && !out.traceFile.empty() && !out.traceWritten;
  if (!filesLost && !traceLost) return;
  std::string what = filesLost ? "no log file" : "";
  if (traceLost) what += std::string(filesLost ? " and " : "") + "no trace file";
  const char* label = "failed";
  printf("  %-13s%s could be written\n", label, what.c_str());
  label = "why";
  for (const std::string& reason : reasons) {
    printf("  %-13sthe library said: %s\n", label, reason.c_str());
    label = "";
  }
  if (reasons.empty()) printf("  why          the library gave no reason on standard error\n");
  // The platform log gets every event of its half; the halves that failed got them for nothing.
  const bool otherHalf = (installedMode & kModePlatform) != 0 || (files && !filesLost) ||
                         ((installedMode & kModeTrace) != 0 && !traceLost);
  if (otherHalf) {
    printf("  lost         %llu events reached %s\n", events, what.c_str());
  } else {
    printf("  lost         %llu events went nowhere\n", events);
  }
}

// True when folder holds outputs of a process other than pid (earlier runs): the folder as a
// whole would show them merged with this run.
bool holdsOtherRuns(const std::string& folder, pid_t pid) {
  const std::string own = std::to_string(pid);
  for (const char* prefix : {"cam_jog_", "kre_", "jogsim_trace_"}) {
    for (const OutputFile& f : listOutputs(folder, prefix)) {
      const size_t at = f.path.rfind('/') + 1 + strlen(prefix);
      const size_t end = f.path.find_first_not_of("0123456789", at);
      if (f.path.compare(at, end - at, own) != 0) return true;
    }
  }
  return false;
}

void printLookCommand(const HostSetup& setup, const RunOutputs& out, pid_t pid) {
  if (out.logs.empty() && out.crashes.empty() && !out.traceWritten) return;
  printf("\nLook at the run:\n  %s", shellWord(jogviewCommand()).c_str());
  const bool ownFolder = !holdsOtherRuns(setup.folderPath, pid);
  if (ownFolder) {
    printf(" %s", shellWord(setup.folderPath).c_str());
  } else {
    for (const std::vector<OutputFile>* files : {&out.logs, &out.crashes, &out.reports}) {
      for (const OutputFile& f : *files) printf(" %s", shellWord(f.path).c_str());
    }
  }
  // A trace file in the folder named is read with it; otherwise it is named itself.
  const size_t slash = out.traceFile.rfind('/');
  const bool inFolder =
      slash != std::string::npos && out.traceFile.substr(0, slash) == setup.folderPath;
  if (out.traceWritten && !(inFolder && ownFolder)) {
    printf(" %s", shellWord(out.traceFile).c_str());
  }
  printf("\n");
}

}  // namespace

void printSummary(const HostSetup& setup, const PipelineEnd& end, const RunStatus& status,
                  const std::vector<std::string>& reasons) {
  const unsigned installedMode = status.installedMode.load();
  printRun(end, status);
  const RunOutputs out = findOutputs(setup, end, installedMode);
  printOutputs(setup, out, installedMode);
  if (installedMode != 0) printLost(out, installedMode, status.counters.events.load(), reasons);
  if (!out.logs.empty() && out.logs.back().bytes > 0) {
    const OutputFile& newest = out.logs.back();
    printf("\nFirst lines of %s:\n", newest.path.c_str());
    printHead(newest.path, kLogHeadLines, "  ");
  }
  printLookCommand(setup, out, end.pid);
  fflush(stdout);
}

}  // namespace JogSim
