// The host configuration jogsim applies before the library is configured: the user's --prop
// values, then defaults for every property and environment variable that is still unset.
#pragma once

#include <string>
#include <vector>

#include "Options.h"

namespace JogSim {

struct HostSetup {
  unsigned mode = 0;                  // the mode the properties ask for, as the library reads it
  std::string modeText;               // the mode property as set
  std::string folder;                 // the log folder property as set
  std::string folderPath;             // the same, absolute, for messages
  std::string traceFile;              // JOG_TRACE_FILE, empty when none
  std::string kreDir;                 // JOG_KRE_DIR
  std::vector<std::string> defaults;  // "key=value" of every default applied, for the start line
};

// Applies the options' properties and the defaults. Call before the first JogInitializer and
// before anything logs (the log level is read from the environment on first use).
HostSetup applyHostSetup(const Options& options);

// Text for a mode value: "2 (continuous file)".
std::string describeMode(unsigned mode);

}  // namespace JogSim
