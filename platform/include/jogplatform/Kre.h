// Host exception report and trace pause. A report goes out as ERROR log entries under the tag
// "Kre" and, when JOG_KRE_DIR names a folder, as a new file kre_<pid>_<stamp>.txt there (never
// overwriting). The file starts with a header: "Time:", "Process: <name> (pid <pid>)",
// "Thread: <name> (tid <tid>)" of the reporting thread, "Log file: <path>" once a log file was
// written (below), then "Module:" and, when the caller passes a non-empty path, "Path: <path>";
// the report text follows. A hook may capture
// reports.
#pragma once

namespace Optik {
namespace Utils {
namespace Kre {

void triggerKreException(const char* module, const char* path, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Stops ftrace recording when the tracefs marker is in use.
void triggerTracePause();

}  // namespace Kre
}  // namespace Utils

namespace Host {

class KreHook {
 public:
  virtual void onReport(const char* module, const char* path, const char* text) = 0;

 protected:
  ~KreHook() = default;
};

void setKreHook(KreHook* hook);

// The log file written last, for the report file's header: the file writer records each file it
// opens and clears its own when it is destroyed (clearing a path that is not the recorded one
// does nothing). A closed file stays recorded on purpose: the passive sink closes the file of its
// flush before the report is raised, and that file holds the back traces and the request dump.
// A path of kReportLogFileMax bytes or more is not recorded. Lock-free and async-signal-safe (a
// crash handler opens files): a change that finds another one under way waits for it a bounded
// time (an interrupted change on the same thread never ends), then is skipped.
constexpr unsigned kReportLogFileMax = 512;
void setReportLogFile(const char* path);
void clearReportLogFile(const char* path);

}  // namespace Host
}  // namespace Optik
