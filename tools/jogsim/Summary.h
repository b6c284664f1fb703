// What jogsim prints when it ends: the mode, the events, and where the outputs are.
#pragma once

#include <string>
#include <vector>

#include "HostSetup.h"
#include "Pipeline.h"

namespace JogSim {

struct OutputFile {
  std::string path;
  long long bytes = 0;
  long long mtimeNs = 0;
};

// Files of this process in folder whose name starts with prefix, oldest first.
std::vector<OutputFile> listOutputs(const std::string& folder, const std::string& prefix);

// Prints the summary to standard output.
void printSummary(const HostSetup& setup, unsigned installedMode, const Pipeline& pipeline);

}  // namespace JogSim
