#include "file/FileJogHistoryPin.h"

#include <time.h>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

// Bound on the handler's wait for a change of the history that was under way when the dump
// began (the faulting thread's own change is not waited for: it would never end). Another
// thread's change takes microseconds, unless a busy machine keeps that thread off the processor;
// a second faulting thread gives up on a crash file that shows no progress for 3 s.
constexpr int kChangeWaitSlices = 1000;
constexpr long kChangeWaitSliceNs = 1000000;  // 1 ms

}  // namespace

bool FileJogHistoryPin::beginChange() {
  changesUnderWay.fetch_add(1, std::memory_order_seq_cst);
  if (!dumping.load(std::memory_order_seq_cst)) {
    changer.store(currentTid(), std::memory_order_relaxed);
    return true;
  }
  changesUnderWay.fetch_sub(1, std::memory_order_release);
  return false;
}

void FileJogHistoryPin::endChange() {
  // Release: the handler that sees 0 also sees the buffer and its links as the change left them.
  changesUnderWay.fetch_sub(1, std::memory_order_release);
}

void FileJogHistoryPin::beginDump(int32_t tid) {
  dumping.store(true, std::memory_order_seq_cst);
  const struct timespec slice = {0, kChangeWaitSliceNs};
  for (int i = 0; i < kChangeWaitSlices && changesUnderWay.load(std::memory_order_seq_cst) != 0 &&
                  changer.load(std::memory_order_relaxed) != tid;
       ++i) {
    nanosleep(&slice, nullptr);
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
