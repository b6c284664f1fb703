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

// The text a shell reads back as the one word text.
std::string shellWord(const std::string& text);

// Prints the summary of the run of the pipeline process end to standard output.
void printSummary(const HostSetup& setup, const PipelineEnd& end, const RunStatus& status);

}  // namespace JogSim
