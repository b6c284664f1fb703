// The monitor's registries: thread list, request pool, time bombs, finalizers, guard counter.
#include "JogGuardMonitor.h"

#include <algorithm>

#include "JogGuardLog.h"
#include "jog/JogTable.h"

namespace Optik {
namespace Utils {
namespace Jog {

// Constructed before the library's start-up object (priority 300), so it is destroyed after the
// unload flush.
JogGuardMonitor JogGuardMonitor::sSingleton __attribute__((init_priority(200)));

namespace {

// True while sSingleton exists. Trivially destructible, so it stays readable during the whole of
// static destruction: a thread that ends after the monitor is gone (a thread still running when
// the process exits) must not touch the monitor's destroyed containers.
std::atomic<bool> sMonitorAlive{false};

bool isGuardedRequestType(RequestTypeId type) { return type == AppRequest || type == IspRequest; }

}  // namespace

JogGuardMonitor::JogGuardMonitor()
    : running(false),
      guardCount(),
      reqGuardEnabled(false),
      dumpDone(false),
      passesDone(0),
      compelledDelay(0) {
  threads.reserve(kThreadReserve);
  sMonitorAlive.store(true, std::memory_order_release);
}

JogGuardMonitor::~JogGuardMonitor() {
  stop();
  {
    std::lock_guard<std::mutex> held(lock);
    sMonitorAlive.store(false, std::memory_order_release);
    threads.clear();
    timeBombs.clear();
    finalizers.clear();
  }
  // Only started by a forced stop, which ends the process; never block the unload on it.
  if (finalizeThread.joinable()) {
    finalizeThread.detach();
  }
}

void JogGuardMonitor::addThread(ThreadGuardData* record) {
  if (!sMonitorAlive.load(std::memory_order_acquire)) {
    return;  // a thread's first guard during exit: the list is gone, the record goes unwatched
  }
  std::lock_guard<std::mutex> held(lock);
  if (sMonitorAlive.load(std::memory_order_relaxed)) {
    threads.push_back(record);
  }
}

void JogGuardMonitor::removeThread(ThreadGuardData* record) {
  if (!sMonitorAlive.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> held(lock);
  if (!sMonitorAlive.load(std::memory_order_relaxed)) {
    return;
  }
  auto found = std::find(threads.begin(), threads.end(), record);
  if (found != threads.end()) {
    threads.erase(found);  // keeps the order of the others
  }
}

void JogGuardMonitor::addGuard() {
  if (guardCount.add()) {
    // Under the lock: the patrol announces its untimed wait and starts it under the lock, so
    // this notification cannot fall between the two.
    std::lock_guard<std::mutex> held(lock);
    patrolCond.notify_all();
  }
}

void JogGuardMonitor::registerReqGuard(unsigned int moduleId, RequestTypeId type,
                                       unsigned int serial, int timeoutMs) {
  if (!isGuardedRequestType(type) || !reqGuardEnabled.load(std::memory_order_relaxed)) {
    return;
  }
  if (!requests.add(moduleId, type, serial, timeoutMs)) {
    return;  // pool exhausted: this request is not watched
  }
  addGuard();
}

void JogGuardMonitor::modifyReqGuard(unsigned int /*moduleId*/, RequestTypeId type,
                                     unsigned int serial, int timeoutMs) {
  if (!isGuardedRequestType(type)) {
    return;
  }
  requests.modify(serial, timeoutMs);
}

void JogGuardMonitor::unregisterReqGuard(unsigned int moduleId, RequestTypeId type,
                                         unsigned int serial) {
  if (!isGuardedRequestType(type) || !reqGuardEnabled.load(std::memory_order_relaxed)) {
    return;
  }
  const timespec now = monotonicNow();
  int32_t elapsed = 0;
  if (!requests.remove(moduleId, type, serial, now, &elapsed)) {
    return;
  }
  const int32_t delay =
      elapsed >= kCompelledDelayMinMs ? std::min(elapsed, kCompelledDelayMaxMs) : 0;
  if (compelledDelay.load(std::memory_order_relaxed) != delay) {
    compelledDelay.store(delay, std::memory_order_relaxed);
  }
  removeGuard();
}

void JogGuardMonitor::registerFinalizer(const std::shared_ptr<JogGuard::IFinalizer>& finalizer) {
  std::lock_guard<std::mutex> held(lock);
  finalizers.remove_if(
      [](const std::weak_ptr<JogGuard::IFinalizer>& entry) { return entry.expired(); });
  finalizers.push_back(finalizer);
}

void JogGuardMonitor::registerTimeBomb(const std::shared_ptr<JogTimeBomb>& bomb) {
  // References taken during the vote are released after the lock: the last one would run a
  // bomb's destructor, which takes the lock to unregister.
  std::vector<std::shared_ptr<JogTimeBomb>> voters;
  {
    std::lock_guard<std::mutex> held(lock);
    const size_t n = timeBombs.size();
    if (n < kMaxTimeBombs) {
      timeBombs.push_back(TimeBombEntry{bomb.get(), bomb});
    } else {
      // Refused. Name the module that holds most of the registry (majority vote in one pass).
      uint32_t candidate = 0;
      size_t count = 0;
      voters.reserve(n);
      for (const TimeBombEntry& entry : timeBombs) {
        std::shared_ptr<JogTimeBomb> alive = entry.bomb.lock();
        if (!alive) {
          continue;
        }
        voters.push_back(alive);
        if (count == 0) {
          candidate = alive->moduleId;
          count = 1;
        } else if (alive->moduleId == candidate) {
          if (2 * ++count > n) {
            break;
          }
        } else {
          --count;
        }
      }
      if (count > 0) {
        JOG_GUARD_LOG(DETAILS_INFO, "registerTimeBomb",
                      "Too many time bombs. Refuse to create new one. Dominated module = "
                      "M[%s:%x]",
                      moduleNameOrUnknown(candidate), candidate);
      } else {
        JOG_GUARD_LOG(DETAILS_INFO, "registerTimeBomb",
                      "Too many time bombs. Refuse to create new one.");
      }
      return;
    }
  }
  addGuard();
}

void JogGuardMonitor::unregisterTimeBomb(JogTimeBomb* bomb) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> held(lock);
    for (auto it = timeBombs.begin(); it != timeBombs.end(); ++it) {
      if (it->address == bomb) {
        timeBombs.erase(it);
        removed = true;
        break;
      }
    }
  }
  if (removed) {
    removeGuard();
  }
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
