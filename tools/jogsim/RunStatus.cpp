/*
 * Works out a run's elapsed time from two tick counts, where 0 means not set, and places the
 * status that holds them in memory a later fork shares.
 */
#include "RunStatus.h"

#include <sys/mman.h>

#include <chrono>
#include <new>

namespace JogSim {
namespace {

using Clock = std::chrono::steady_clock;

int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }

}  // namespace

double RunStatus::elapsedSeconds() const {
  const int64_t start = startTicks.load(std::memory_order_relaxed);
  if (start == 0) return 0;
  int64_t end = endTicks.load(std::memory_order_relaxed);
  if (end == 0) end = nowTicks();
  return std::chrono::duration<double>(Clock::duration(end - start)).count();
}

void RunStatus::markEnd() {
  int64_t unset = 0;
  // The exchange succeeds while endTicks is still 0, so a later call leaves the first end in
  // place.
  endTicks.compare_exchange_strong(unset, nowTicks(), std::memory_order_relaxed);
}

SharedRunStatus::SharedRunStatus() {
  void* memory =
      mmap(nullptr, sizeof(RunStatus), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // On failure mStatus stays null, which the destructor checks for.
  if (memory != MAP_FAILED) mStatus = new (memory) RunStatus();
}

SharedRunStatus::~SharedRunStatus() {
  if (mStatus == nullptr) return;
  mStatus->~RunStatus();
  munmap(mStatus, sizeof(RunStatus));
}

}  // namespace JogSim
