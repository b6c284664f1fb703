// Fuzz target of the CPU-load parse: whatever the first bytes of /proc/stat hold, the parse
// neither overflows nor reads past them, and a short read gives the zero sample.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "JogGuardMonitor.h"

namespace {
constexpr size_t kReadBytes = 100;  // what getCpuLoading reads at most
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kReadBytes) return 0;
  // Exactly the bytes read, so the sanitizer sees any read past them.
  std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
  std::memcpy(buffer.get(), data, size);
  Optik::Utils::Jog::JogGuardMonitor::CpuLoading sample{-1, -1};
  Optik::Utils::Jog::JogGuardMonitor::parseCpuLoading(buffer.get(), size, &sample);
  if (size < 11 && (sample.busy != 0 || sample.idle != 0)) __builtin_trap();
  return 0;
}
