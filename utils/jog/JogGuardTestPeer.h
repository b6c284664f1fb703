// Test access to the guard monitor: its registries, its guard counter and the patrol's pass,
// so tests read what the monitor holds and drive the time rules with a clock of their own
// instead of sleeping. Not part of the library's interface; tests and benchmarks only.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "JogGuardMonitor.h"
#include "JogGuardPatrol.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogGuardTestPeer {
 public:
  static JogGuardMonitor& monitor() { return JogGuardMonitor::sSingleton; }

  // The monitor's lock: hold it to read the registries below as the patrol does.
  static std::mutex& lock() { return monitor().lock; }
  static std::vector<ThreadGuardData*>& threads() { return monitor().threads; }
  static JogGuardMonitor::RequestQueue& requests() { return monitor().requests; }
  static std::list<JogGuardMonitor::TimeBombEntry>& timeBombs() { return monitor().timeBombs; }
  static std::list<std::weak_ptr<JogGuard::IFinalizer>>& finalizers() {
    return monitor().finalizers;
  }
  static std::atomic<int32_t>& compelledDelay() { return monitor().compelledDelay; }
  static std::atomic<bool>& reqGuardEnabled() { return monitor().reqGuardEnabled; }
  static int32_t guardCount() { return monitor().guardCount.load(); }
  // Passes the patrol thread has completed; what it reported in them is in the log.
  static uint32_t patrolPasses() { return monitor().passesDone.load(std::memory_order_acquire); }
  // True while the patrol sleeps without a time limit because nothing is watched.
  static bool patrolIdle() { return monitor().guardCount.idle(); }

  // A patrol run on the caller's thread: its start reads the settings as the patrol thread's
  // does (and enables request guards as it would); each pass runs at the time the caller gives.
  // Not beside a running patrol thread. A pass that finds something past its abort threshold
  // runs the forced stop, which ends the process: only in a child process.
  class Patrol {
   public:
    explicit Patrol(const timespec& start) : mState(monitor().startPatrol(start)) {}
    void pass(const timespec& now) {
      std::unique_lock<std::mutex> held(lock());
      ++mState.pass;
      monitor().takeCpuText(mState);
      monitor().patrolPass(held, mState, now);
    }
    // A pass's three checks at now without the forced stop: true with *kind set when the pass
    // would stop the process. Warns and drops as a pass does.
    bool overdueAt(const timespec& now, JogGuardMonitor::TimeoutKind* kind) {
      // Released after the lock, as the patrol releases them: the last reference runs the
      // bomb's destructor, which takes the lock.
      std::vector<std::shared_ptr<JogTimeBomb>> refs;
      std::unique_lock<std::mutex> held(lock());
      JogGuardMonitor& m = monitor();
      ++mState.pass;
      m.takeCpuText(mState);
      JogGuardMonitor::TimeoutCause cause;
      const bool overdue = m.checkFunctionGuards(held, mState, now, &cause) ||
                           m.checkOldestRequest(mState, now, &cause) ||
                           m.checkTimeBombs(held, mState, now, &cause);
      refs.swap(mState.bombRefs);
      refs.push_back(std::move(cause.bomb));
      *kind = cause.kind;
      return overdue;
    }

   private:
    JogGuardMonitor::PatrolState mState;
  };
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
