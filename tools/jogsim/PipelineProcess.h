// The pipeline runs in a child process so that jogsim can report on a run however it ends:
// the watchdog's forced stop kills its own process, a fault ends it by a signal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace JogSim {

// How the pipeline process ended.
struct PipelineEnd {
  pid_t pid = -1;  // -1: the process could not be started
  bool exited = false;
  int exitCode = 0;  // when exited
  int signal = 0;    // when ended by a signal
};

// Forks; the child runs body and ends with exit(body()), so the library's unload flush runs as
// at the end of any program. The parent waits for the child with SIGINT and SIGQUIT ignored (a
// terminal sends them to both: the child ends, the parent reports) and passes SIGTERM on to it.
PipelineEnd runPipelineProcess(const std::function<int()>& body);

// "exited with code 0", "ended by signal 9 (Killed)".
std::string describeEnd(const PipelineEnd& end);

// Ends the calling process the way the pipeline process ended: the same exit code, or the same
// signal (without a core file, which would only show this waiting process).
[[noreturn]] void endLike(const PipelineEnd& end);

}  // namespace JogSim
