// Differential fuzz target of the key-module search: the linear matcher against the standard
// library's expressions it replaced, on short inputs (that engine recurses per character). Any
// difference in the result or the name found is a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KeyModuleStdRegex.h"
#include "jog/JogGuard.h"

namespace {
constexpr size_t kMaxInput = 256;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  // The first byte picks the thread: 1 is the header put in front; 0 and 2 are found only when
  // the input names them itself.
  const int tid = data[0] % 3;
  const std::string trace =
      "pid(1) tid(1) " + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string name;
  std::string reference;
  const bool found = Optik::Utils::Jog::getTopCamModuleName(tid, trace, &name);
  const bool referenceFound = KeyModuleStdRegex::getTopCamModuleName(tid, trace, &reference);
  if (found != referenceFound || (found && name != reference)) __builtin_trap();
  return 0;
}
