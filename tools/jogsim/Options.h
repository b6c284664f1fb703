// Command line of jogsim.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Modules.h"

namespace JogSim {

struct Options {
  unsigned requests = 150;           // requests to issue, unless a duration is given
  double durationS = 0;              // > 0: issue requests for this long instead
  double rateHz = 30;                // app requests per second
  const ModuleInfo* hang = nullptr;  // this module stalls
  bool hangInNode = false;           // the device layer's stall is inside a node's method
  bool crash = false;                // a module faults
  // --slow MODULE=MS: every stay in the module lasts MS ms longer (a regression on purpose).
  std::vector<std::pair<const ModuleInfo*, unsigned>> slow;
  bool help = false;
  bool version = false;
  bool quiet = false;                                      // no progress line
  std::vector<std::pair<std::string, std::string>> props;  // --prop key=value, in order
};

// Parses argv into options; on an error writes a message to error and returns false.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

// The --help text.
std::string usageText(const char* program);

}  // namespace JogSim
