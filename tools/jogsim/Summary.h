// What jogsim prints when the pipeline process has ended: how it ended, the mode, the events,
// where the outputs are with the first lines of each, and the command that shows the run.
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

// Prints to standard output the summary of a run whose pipeline process ended as end.
void printSummary(const HostSetup& setup, const PipelineEnd& end, const RunStatus& status);

}  // namespace JogSim
