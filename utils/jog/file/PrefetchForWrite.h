// Fetching a line in the state a store completes in, ahead of the store: the file sinks' producers
// write lines that the flush thread on another core read or wrote last (a recycled buffer, the
// queue's words at a buffer change), and a store into such a line waits for it to be taken over.
// A prefetch never faults, so it may be given an address that is stale by the time it runs.
#pragma once

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// x86 compilers turn a write prefetch into a read prefetch unless the whole build targets a newer
// processor, and a line fetched for reading still has to be taken over by the store; processors
// without the write form treat it as no operation.
inline void prefetchForWrite(const void* line) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(line)));
#else
  __builtin_prefetch(line, 1, 3);
#endif
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
