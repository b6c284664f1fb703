// The patrol: the monitor thread that measures every watched item at a fixed interval, warns
// about slow work, prints back traces of the threads concerned and, past an abort threshold,
// runs the forced stop.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "JogGuardLog.h"
#include "JogGuardMonitor.h"
#include "JogGuardPatrolInterval.h"
#include "JogGuardTimeout.h"
#include "diag/JogRTDiagImpl.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/JogTable.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

// ResetFlags bits: which overdue items force a stop (bit 2 also enables request guards).
constexpr int32_t kResetFunction = 1;
constexpr int32_t kResetRequest = 2;
constexpr int32_t kResetTimeBomb = 4;

constexpr int32_t kFuncWarnDefaultMs = 1000;
constexpr int32_t kFuncAbortDefaultMs = 4500;
constexpr int32_t kReqAbortDefaultMs = 30000;
constexpr int32_t kReqWarnDefaultMs = 10000;
constexpr int32_t kIntervalDefaultMs = 1000;
constexpr int32_t kIntervalMinMs = 5;
constexpr int32_t kIntervalMaxMs = 10000;  // longer would all but switch the watchdog off
// A function this far from its abort threshold is reported only every fourth pass.
constexpr int32_t kFarRemainingMs = 150000;
constexpr int kThinningPasses = 4;
constexpr size_t kMaxTracedThreads = 10;  // back traces per pass
constexpr time_t kStatusEverySeconds = 3;
constexpr uint32_t kNoWarnedSerial = 0x0FFFFFFF;
constexpr int32_t kCpuLoadRequestMs = 7499;  // a request older than this asks for CPU load
constexpr int kPatrolNice = 10;
constexpr int kDumpWaitMs = 3000;
constexpr int kFlushWaitSeconds = 10;
constexpr size_t kCpuTextSize = 60;
constexpr size_t kRequestTextSize = 256;
constexpr size_t kBombTextSize = 768;

struct PatrolSettings {
  int32_t resetFlags;
  int32_t funcAbortMs;  // function abort default
  int32_t reqAbortMs;   // request abort minimum
  int32_t reqWarnMs;    // request warning default, used as read
  int32_t intervalMs;
};

// The interval of the running patrol (the default before the first start).
std::atomic<int32_t> sIntervalMs{kIntervalDefaultMs};

// A value the patrol does not use as given gets one line: key, value given, value used.
int32_t used(const char* key, int32_t given, int32_t value) {
  if (value != given) {
    __android_log_print(ANDROID_LOG_WARN, kGuardTag, "%s=%d is out of range; using %d", key, given,
                        value);
  }
  return value;
}

// A negative threshold means its default; 0 keeps its own meaning (the default for the abort
// thresholds, "at once" for the request warning).
int32_t threshold(const char* key, int32_t defaultValue, int32_t zeroMeans) {
  const int32_t given = Optik::Utils::Properties::property_get_int32(key, defaultValue);
  if (given == 0) return zeroMeans;
  return used(key, given, given < 0 ? defaultValue : given);
}

PatrolSettings readPatrolSettings() {
  using Optik::Utils::Properties::property_get_int32;
  PatrolSettings s;
  s.resetFlags = property_get_int32("vendor.debug.camera.jog.guardreset", 7);
  s.funcAbortMs = threshold("persist.vendor.debug.camera.jog.apiabortms", kFuncAbortDefaultMs,
                            kFuncAbortDefaultMs);
  s.reqAbortMs = threshold("persist.vendor.debug.camera.jog.reqabortms", kReqAbortDefaultMs,
                           kReqAbortDefaultMs);
  s.reqWarnMs = threshold("vendor.debug.camera.jog.rwarnms", kReqWarnDefaultMs, 0);
  const char* intervalKey = "vendor.debug.camera.jog.intms";
  const int32_t interval = property_get_int32(intervalKey, kIntervalDefaultMs);
  s.intervalMs = used(intervalKey, interval, std::clamp(interval, kIntervalMinMs, kIntervalMaxMs));
  return s;
}

int bit(int32_t flags, int32_t value) { return (flags & value) != 0 ? 1 : 0; }

// A request threshold plus the compelled delay. A caller's own threshold may be close to
// INT32_MAX ("practically never"): the sum saturates instead of wrapping into a negative
// threshold that every request would pass at once.
int32_t thresholdPlus(int32_t threshold, int32_t delay) {
  const int64_t sum = static_cast<int64_t>(threshold) + delay;
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(sum, INT32_MIN), INT32_MAX));
}

// An overdue function frame: the one overdue by the most milliseconds wins.
struct Candidate {
  ThreadGuardData* record = nullptr;
  int index = 0;
  int32_t elapsed = 0;
};

}  // namespace

int32_t patrolIntervalMs() { return sIntervalMs.load(std::memory_order_relaxed); }

void JogGuardMonitor::start() {
  if (patrolThread.joinable()) {
    return;  // already patrolling: onInit and onUninit come in pairs
  }
  running = true;
  try {
    patrolThread = std::thread(&JogGuardMonitor::run, this);
  } catch (const std::system_error& error) {
    running = false;
    __android_log_print(ANDROID_LOG_ERROR, kGuardTag, "Cannot start the patrol thread: %s",
                        error.what());
  }
}

void JogGuardMonitor::stop() {
  {
    std::lock_guard<std::mutex> held(lock);
    running = false;
    patrolCond.notify_all();
  }
  if (patrolThread.joinable() && patrolThread.get_id() != std::this_thread::get_id()) {
    patrolThread.join();
  }
}

void JogGuardMonitor::prepareForcedStop(std::unique_lock<std::mutex>& held) {
  try {
    finalizeThread = std::thread(&JogGuardMonitor::finalize, this);
  } catch (const std::system_error& error) {
    __android_log_print(ANDROID_LOG_ERROR, kGuardTag, "Cannot start the finalize thread: %s",
                        error.what());
  }
  // One wait: a notification or a spurious wake ends it early.
  dumpCond.wait_for(held, std::chrono::milliseconds(kDumpWaitMs));
  Jogger::active()->onFlush(kFlushWaitSeconds);
  if (!dumpDone.load(std::memory_order_acquire)) {
    __android_log_print(ANDROID_LOG_ERROR, kGuardTag, "Dump did not complete in %d ms, abort anyway",
                        kDumpWaitMs);
  }
}

void JogGuardMonitor::run() {
  prctl(PR_SET_NAME, "JogGuardMonitor", 0, 0, 0);
  setpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()), kPatrolNice);

  const PatrolSettings settings = readPatrolSettings();
  sIntervalMs.store(settings.intervalMs, std::memory_order_relaxed);
  const int32_t resetFlags = settings.resetFlags;
  if ((resetFlags & kResetRequest) != 0) {
    reqGuardEnabled.store(true, std::memory_order_relaxed);
  }
  __android_log_print(ANDROID_LOG_INFO, kGuardTag,
                      "Running: func(%d) = %d,%d; req(%d) = %d,%d; time-bomb(%d). Patrol every %d ms",
                      bit(resetFlags, kResetFunction), kFuncWarnDefaultMs, settings.funcAbortMs,
                      bit(resetFlags, kResetRequest), settings.reqWarnMs, settings.reqAbortMs,
                      bit(resetFlags, kResetTimeBomb), settings.intervalMs);

  CpuLoading reference;
  getCpuLoading(&reference);
  timespec lastStatus = monotonicNow();
  uint32_t lastWarnedSerial = kNoWarnedSerial;
  bool cpuRequested = false;
  uint32_t pass = 0;
  std::string backtrace;  // the process back trace of a forced stop
  std::vector<int> traced;
  traced.reserve(kMaxTracedThreads);
  std::vector<std::shared_ptr<JogTimeBomb>> bombRefs;
  const auto interval = std::chrono::milliseconds(settings.intervalMs);

  std::unique_lock<std::mutex> held(lock);
  for (;;) {
    // 1. Wait for the next pass; sleep without a limit while nothing is watched.
    ++pass;
    if (!running) break;
    bool stopping = false;
    for (;;) {
      patrolCond.wait_for(held, interval);
      if (!running) {
        stopping = true;
        break;
      }
      if (!guardCount.enterIdle()) break;
      patrolCond.wait(held);
      guardCount.leaveIdle();
      if (!running) {
        stopping = true;
        break;
      }
      ++pass;
    }
    if (stopping) break;

    // 2. CPU load since the reference sample, when the previous pass asked for it.
    char cpuText[kCpuTextSize];
    cpuText[0] = '\0';
    bool tookCurrent = false;
    CpuLoading current{0, 0};
    if (cpuRequested) {
      tookCurrent = true;
      if (getCpuLoading(&current)) {
        const int64_t busy = current.busy - reference.busy;
        const int64_t total = busy + (current.idle - reference.idle);
        const long load = total >= 1 ? static_cast<long>((busy * 100 + 49) / total) : -1;
        if (snprintf(cpuText, sizeof(cpuText), "; CPU loading = %ld%%", load) < 0) {
          cpuText[0] = '\0';
        }
      }
    }
    cpuRequested = false;

    // 3.
    const timespec now = monotonicNow();

    // 4. Function guards: warnings now, the worst overdue frame as the timeout candidate.
    int32_t worstOverdue = 0;
    Candidate candidate;
    traced.clear();
    const bool funcReset = (resetFlags & kResetFunction) != 0;
    for (ThreadGuardData* record : threads) {
      if (record->magic != kGuardMagicAlive) continue;
      std::lock_guard<std::mutex> recordHeld(record->lock);
      if (record->depth < 1) continue;
      const int k = std::min(record->depth, kGuardFrameCount);
      int32_t smallestRemaining = kFarRemainingMs;
      for (int i = k - 1; i >= 0; --i) {
        const GuardFrame& frame = record->frames[i];
        const int32_t warn = frame.warnMs > 0 ? frame.warnMs : kFuncWarnDefaultMs;
        const int32_t abort = frame.abortMs > 0 ? frame.abortMs : settings.funcAbortMs;
        const int32_t threshold = std::max(warn, abort);
        const int32_t elapsed = elapsedMs(frame.startTime, now);
        if (funcReset && elapsed > threshold) {
          if (elapsed - threshold > worstOverdue) {
            worstOverdue = elapsed - threshold;
            candidate = Candidate{record, i, elapsed};
          }
        } else if (elapsed > warn) {
          const int32_t remaining = threshold - elapsed;
          if (remaining < smallestRemaining || pass % kThinningPasses == 0) {
            JOG_GUARD_LOG(DETAILS_WARNING, "run",
                          "Thread tid=%d %s executed %d ms(>%d) TOO LONG M[%s:%x]; frameData = "
                          "%p%s",
                          static_cast<int>(frame.tid), frame.description, elapsed, warn,
                          moduleNameOrUnknown(frame.moduleId), frame.moduleId,
                          static_cast<void*>(frame.frameData), cpuText);
            if ((record->flags & kGuardFlagTraced) == 0) {
              if (traced.size() < kMaxTracedThreads) {
                traced.push_back(static_cast<int>(record->tid));
              }
              record->flags |= kGuardFlagTraced;
            }
          }
          smallestRemaining = std::min(smallestRemaining, remaining);
        }
        cpuRequested = true;
      }
    }

    // 5. Function timeout. The candidate is checked again under its record's lock: its owner may
    // have ended the guard (or reused the frame) since step 4.
    bool frameUpdated = false;
    if (funcReset && candidate.record != nullptr && candidate.elapsed >= 1) {
      ThreadGuardData* record = candidate.record;
      std::unique_lock<std::mutex> recordHeld(record->lock);
      const GuardFrame& frame = record->frames[candidate.index];
      const int32_t warn = frame.warnMs > 0 ? frame.warnMs : kFuncWarnDefaultMs;
      const int32_t abort = frame.abortMs > 0 ? frame.abortMs : settings.funcAbortMs;
      const int32_t elapsed = elapsedMs(frame.startTime, now);
      if (candidate.index >= record->depth || elapsed <= std::max(warn, abort)) {
        recordHeld.unlock();
        JOG_GUARD_LOG(DETAILS_INFO, "run", "Thread tid=%d: the timeout frame updated",
                      static_cast<int>(record->tid));
        frameUpdated = true;
      } else {
        const GuardFrame copy = frame;
        recordHeld.unlock();
        held.unlock();
        onTimeout(copy.moduleId, static_cast<int>(copy.tid), copy.description, elapsed,
                  &backtrace);
        held.lock();
        prepareForcedStop(held);
        FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(&copy, &backtrace);
      }
    }

    // 6. Back traces of the threads that turned slow in this pass.
    if (!frameUpdated && !traced.empty()) {
      held.unlock();
      for (int tid : traced) {
        printBacktraceOfThread(tid);
      }
      held.lock();
    }

    // 7. Requests: only the oldest one is examined, as a copy: the request operations do not
    // wait for the patrol.
    RequestQueue::Oldest oldest;
    if (requests.oldest(&oldest)) {
      const RequestRecord* record = &oldest.fields;
      const int32_t elapsed = elapsedMs(record->startTime, now);
      const int32_t warn = record->timeoutMs > 0 ? record->timeoutMs : settings.reqWarnMs;
      const int32_t abort = std::max(record->timeoutMs, settings.reqAbortMs);
      const int32_t cd = compelledDelay.load(std::memory_order_relaxed);
      const int32_t abortLimit = thresholdPlus(abort, cd);
      const int32_t warnLimit = thresholdPlus(warn, cd);
      const char* typeName = requestNameOrUnknown(record->type);
      const bool reqReset = (resetFlags & kResetRequest) != 0;
      if (reqReset && elapsed > abortLimit) {
        JOG_GUARD_LOG(DETAILS_ERROR, "run", "R %s:%u executed %d ms(>%d) TIMEOUT%s; FORCE STOP",
                      typeName, record->serial, elapsed, abortLimit, cpuText);
        const uint32_t serial = record->serial;
        const uint32_t moduleId = record->moduleId;
        const unsigned int suspect =
            JogRuntimeDiag::sDiag.load(std::memory_order_relaxed) != nullptr
                ? JogRTDiagImpl::sSingleton.timeoutPickSuspect(serial, elapsed)
                : 0;
        char text[kRequestTextSize];
        if (suspect != 0) {
          snprintf(text, sizeof(text), "R %s:%u NO EXIT(suspect: M[%s:%x])", typeName, serial,
                   moduleNameOrUnknown(suspect), suspect);
        } else {
          snprintf(text, sizeof(text), "R %s:%u NO EXIT", typeName, serial);
        }
        held.unlock();
        onTimeout(moduleId, 0, text, elapsed, &backtrace);
        held.lock();
        prepareForcedStop(held);
        REQUEST_TIMEOUT_PleaseCheckLogToFindOwner(suspect);
      } else if (elapsed > warnLimit) {
        const uint32_t serial = record->serial;
        if (!reqReset && elapsed > abortLimit) {
          JOG_GUARD_LOG(DETAILS_ERROR, "run",
                        "R %s:%u executed %d ms(>%d) TOO LONG%s; STOP WARNING", typeName, serial,
                        elapsed, warnLimit, cpuText);
          // Out of watch: its later unregistration finds nothing, so it leaves the count now
          // (unless it has just ended by itself).
          if (requests.drop(oldest)) removeGuard();
        } else {
          JOG_GUARD_LOG(DETAILS_WARNING, "run",
                        "R %s:%u executed %d ms(>%d) TOO LONG; compelledDelay = %d ms%s",
                        typeName, serial, elapsed, warnLimit, cd, cpuText);
        }
        if (serial != lastWarnedSerial) {
          if (JogRuntimeDiag::sDiag.load(std::memory_order_relaxed) != nullptr) {
            JogRTDiagImpl::sSingleton.timeoutPickSuspect(serial, elapsed);  // prints its tree
          }
          lastWarnedSerial = serial;
        }
      } else {
        lastWarnedSerial = kNoWarnedSerial;
      }
      if (elapsed > kCpuLoadRequestMs) {
        cpuRequested = true;
      }
    }

    // 8. Time bombs. Strong references live until after the walk and are released outside the
    // lock: the last one runs the bomb's destructor, which takes the lock to unregister.
    bombRefs.clear();
    for (auto it = timeBombs.begin(); it != timeBombs.end();) {
      std::shared_ptr<JogTimeBomb> bomb = it->bomb.lock();
      if (!bomb) {
        it = timeBombs.erase(it);
        removeGuard();
        continue;
      }
      if (bomb->magic != JogTimeBomb::kMagicAlive) {
        bombRefs.push_back(std::move(bomb));
        it = timeBombs.erase(it);
        removeGuard();
        continue;
      }
      const int32_t elapsed = elapsedMs(bomb->startTime, now);
      const int32_t warn = bomb->warnMs.load(std::memory_order_relaxed);
      const int32_t timeout = bomb->timeoutMs.load(std::memory_order_relaxed);
      const char* name = moduleNameOrUnknown(bomb->moduleId);
      if ((resetFlags & kResetTimeBomb) != 0 && elapsed >= timeout) {
        char text[kBombTextSize];
        text[0] = '\0';
        if (bomb->type == JogTimeBomb::TIMEBOMB_SERIAL) {
          const uint32_t serial = static_cast<JogTimeBombSerial*>(bomb.get())->serial;
          JOG_GUARD_LOG(DETAILS_ERROR, "run",
                        "TimeBomb %u of M[%s:%x] executed %d ms(>%d) TIMEOUT, dispatch key = %s",
                        serial, name, bomb->moduleId, elapsed, timeout, bomb->dispatchKey);
          snprintf(text, sizeof(text), "TimeBomb %u of M[%s:%x]", serial, name, bomb->moduleId);
        } else if (bomb->type == JogTimeBomb::TIMEBOMB_VERBOSE) {
          const char* tag = static_cast<JogTimeBombVerbose*>(bomb.get())->tag;
          JOG_GUARD_LOG(DETAILS_ERROR, "run",
                        "TimeBomb [%s] of M[%s:%x] executed %d ms(>%d) TIMEOUT, dispatch key = %s",
                        tag, name, bomb->moduleId, elapsed, timeout, bomb->dispatchKey);
          snprintf(text, sizeof(text), "TimeBomb [%s] of M[%s:%x]", tag, name, bomb->moduleId);
        }
        held.unlock();
        onTimeout(bomb->moduleId, 0, text, elapsed, &backtrace);
        held.lock();
        prepareForcedStop(held);
        TIMEBOMB_TIMEOUT_PleaseCheckLogToFindOwner(bomb->moduleId, bomb->dispatchKey);
      } else if (elapsed >= warn) {
        if (bomb->type == JogTimeBomb::TIMEBOMB_SERIAL) {
          JOG_GUARD_LOG(DETAILS_WARNING, "run",
                        "TimeBomb %u of M[%s:%x] executed %d ms(>%d) TOO LONG, dispatch key = %s",
                        static_cast<JogTimeBombSerial*>(bomb.get())->serial, name, bomb->moduleId,
                        elapsed, warn, bomb->dispatchKey);
        } else if (bomb->type == JogTimeBomb::TIMEBOMB_VERBOSE) {
          JOG_GUARD_LOG(DETAILS_WARNING, "run",
                        "TimeBomb [%s] of M[%s:%x] executed %d ms(>%d) TOO LONG, dispatch key = %s",
                        static_cast<JogTimeBombVerbose*>(bomb.get())->tag, name, bomb->moduleId,
                        elapsed, warn, bomb->dispatchKey);
        }
      }
      bombRefs.push_back(std::move(bomb));
      ++it;
    }
    if (!bombRefs.empty()) {
      held.unlock();
      bombRefs.clear();
      held.lock();
    }

    // 9. The reference sample for the next pass.
    if (cpuRequested && (!tookCurrent || current.busy <= 0)) {
      getCpuLoading(&reference);
    } else if (tookCurrent) {
      reference = current;
    }

    // 10. Status, at most every 3 s.
    if (now.tv_sec - lastStatus.tv_sec >= kStatusEverySeconds) {
      lastStatus = now;
      __android_log_print(ANDROID_LOG_DEBUG, kGuardTag,
                          "Monitoring: %zu threads, %zu requests, %zu time-bombs; %d guards. "
                          "ResetFlags = 0x%x",
                          threads.size(), requests.activeRecords.size(), timeBombs.size(),
                          guardCount.load(std::memory_order_relaxed), resetFlags);
    }
  }
  __android_log_print(ANDROID_LOG_WARN, kGuardTag,
                      "Stopped: %zu threads, %zu requests, %zu time-bombs; %d guards in monitor",
                      threads.size(), requests.activeRecords.size(), timeBombs.size(),
                      guardCount.load(std::memory_order_relaxed));
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
