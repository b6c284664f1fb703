#include "Summary.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>

#include "jog/Jogger.h"

namespace JogSim {
namespace {

using Optik::Utils::Jog::kModeFile;
using Optik::Utils::Jog::kModePassive;
using Optik::Utils::Jog::kModePlatform;
using Optik::Utils::Jog::kModeTrace;

constexpr int kLogHeadLines = 12;
constexpr int kCrashHeadLines = 6;    // a crash file starts with its header
constexpr int kReportHeadLines = 10;  // a whole report: its header, title and dispatch key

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

void printSummary(const HostSetup& setup, const PipelineEnd& end, const RunStatus& status) {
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
  printf("  events       %llu reported through the API\n",
         static_cast<unsigned long long>(c.events.load()));

  // The outputs carry the pid of the process that ran the library.
  const std::string pid = std::to_string(end.pid);
  std::vector<OutputFile> logs;
  for (const OutputFile& f : listOutputs(setup.folderPath, "cam_jog_" + pid + "_")) {
    if (f.path.find("_NE_") == std::string::npos) logs.push_back(f);
  }
  const std::vector<OutputFile> crashes = listOutputs(setup.folderPath, "cam_jog_" + pid + "_NE_");
  const std::vector<OutputFile> reports = listOutputs(setup.kreDir, "kre_" + pid + "_");
  struct stat st;
  const bool traceWritten = (installedMode & kModeTrace) != 0 && !setup.traceFile.empty() &&
                            stat(setup.traceFile.c_str(), &st) == 0;

  printf("  log folder   %s\n", setup.folderPath.c_str());
  if (!logs.empty()) {
    printFiles("log files", logs, 0);
  } else if (installedMode & (kModeFile | kModePassive)) {
    printf("  log files    none written\n");
  }
  if (installedMode & kModePlatform) {
    printf("  log          events went to the platform log on standard error\n");
  }
  printFiles("crash files", crashes, kCrashHeadLines);
  if (installedMode & kModeTrace) {
    if (!setup.traceFile.empty()) {
      printf("  trace file   %s (systrace text)%s\n", setup.traceFile.c_str(),
             traceWritten ? "" : ": not written");
    } else {
      printf("  trace        ftrace markers (tracefs trace_marker)\n");
    }
  }
  if (reports.empty()) {
    printf("  reports      exception reports go to %s (none written)\n", setup.kreDir.c_str());
  } else {
    printFiles("reports", reports, kReportHeadLines);
  }

  if (!logs.empty() && logs.back().bytes > 0) {
    const OutputFile& newest = logs.back();
    printf("\nFirst lines of %s:\n", newest.path.c_str());
    printHead(newest.path, kLogHeadLines, "  ");
  }

  if (!logs.empty() || !crashes.empty() || traceWritten) {
    printf("\nLook at the run:\n  %s %s", shellWord(jogviewCommand()).c_str(),
           shellWord(setup.folderPath).c_str());
    if (traceWritten) printf(" %s", shellWord(setup.traceFile).c_str());
    printf("\n");
  }
  fflush(stdout);
}

}  // namespace JogSim
