// The host configuration jogsim applies before the library is configured: the user's --prop
// values, then defaults for every property and environment variable that is still unset.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Options.h"

namespace JogSim {

struct HostSetup {
  unsigned mode = 0;                  // the mode the properties ask for, as the library reads it
  std::string modeText;               // the mode property as set
  std::string folder;                 // the log folder property as set
  std::string folderPath;             // the same, absolute, for messages
  std::string traceFile;              // JOG_TRACE_FILE as the user set it, empty when none
  bool traceFileByPid = false;        // none set and the mode traces: one named after the process
  std::string kreDir;                 // JOG_KRE_DIR
  std::vector<std::string> defaults;  // "key=value" of every default applied, for the start line
};

// Applies the options' properties and the defaults. Call before the first JogInitializer and
// before anything logs (the log level is read from the environment on first use).
HostSetup applyHostSetup(const Options& options);

// Call in the pipeline process before the library starts: the files it writes then carry its
// own pid in their names, like the library's log files.
void applyPipelineProcessSetup(const HostSetup& setup);

// The trace file the pipeline process pid writes; empty when markers go to tracefs.
std::string traceFileOf(const HostSetup& setup, pid_t pid);

// Text for a mode value: "2 (continuous file)".
std::string describeMode(unsigned mode);

}  // namespace JogSim
