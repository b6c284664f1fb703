// What jogsim prints when the pipeline process has ended: how it ended, the mode, the events,
// where the outputs are with the first lines of each (of an exception report its title and
// dispatch key), what could not be written and why, and the command that shows the run.
#pragma once

#include <string>
#include <vector>

#include "HostSetup.h"
#include "PipelineProcess.h"
#include "RunStatus.h"

namespace JogSim {

struct OutputFile {
  std::string path;
  long long bytes = 0;
  long long mtimeNs = 0;
};

// Files in folder whose name starts with prefix, oldest first.
std::vector<OutputFile> listOutputs(const std::string& folder, const std::string& prefix);

// Prints to standard output the summary of a run whose pipeline process ended as end; reasons
// are the library's own lines on what it could not use (see StderrTap).
void printSummary(const HostSetup& setup, const PipelineEnd& end, const RunStatus& status,
                  const std::vector<std::string>& reasons);

}  // namespace JogSim
