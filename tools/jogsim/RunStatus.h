// What the pipeline process hands to the jogsim process that waits for it: the counters, the
// mode the library chose and the run's clock, kept in memory the two processes share, so the
// figures survive the pipeline process however it ends (the watchdog's kill, a fault).
//
// Threading: the pipeline process writes from any of its threads with relaxed atomics; the
// waiting process reads only after waitpid has reported the end of the pipeline process, so it
// sees every value the pipeline stored. The atomics are lock-free, which is what makes them
// valid across processes.
#pragma once

#include <atomic>
#include <cstdint>

namespace JogSim {

struct Counters {
  std::atomic<uint32_t> issued{0};
  std::atomic<uint32_t> done{0};
  std::atomic<uint32_t> discarded{0};
  std::atomic<uint32_t> captures{0};
  std::atomic<uint64_t> events{0};  // events the library handed its sink (CountingJogger)
};

struct RunStatus {
  Counters counters;
  std::atomic<uint32_t> installedMode{0};  // Jogger::sMode after start-up; 0 until then
  std::atomic<int64_t> startTicks{0};      // steady clock when the source started; 0 before
  std::atomic<int64_t> endTicks{0};        // steady clock when the run ended; 0 while it runs
  std::atomic<bool> stalled{false};        // the --hang module has stalled

  // Seconds from the start of the source to its end, or to now while it runs.
  double elapsedSeconds() const;
  // Sets the end to now unless it is set already (the process ended before the drain did).
  void markEnd();
};

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "shared between processes, the status must be lock-free");

// A RunStatus in an anonymous shared mapping: a child forked after construction shares it with
// its parent. Owned by the parent; the mapping is released at destruction.
class SharedRunStatus {
 public:
  SharedRunStatus();
  ~SharedRunStatus();
  SharedRunStatus(const SharedRunStatus&) = delete;
  SharedRunStatus& operator=(const SharedRunStatus&) = delete;

  // Null when the mapping could not be made.
  RunStatus* get() const { return mStatus; }

 private:
  RunStatus* mStatus = nullptr;
};

}  // namespace JogSim
