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

#include "JogClock.h"
#include "JogGuardLog.h"
#include "JogGuardPatrol.h"
#include "JogGuardPatrolInterval.h"
#include "JogGuardTimeout.h"
#include "JogSettings.h"
#include "diag/JogRTDiagImpl.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/JogTable.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

// ResetFlags bits: which overdue items force a stop (bit 2 also enables request guards).
constexpr int32_t kResetFunction = 1;
constexpr int32_t kResetRequest = 2;
constexpr int32_t kResetTimeBomb = 4;

// A function this far from its abort threshold is reported only every fourth pass.
constexpr int32_t kFarRemainingMs = 150000;
constexpr int kThinningPasses = 4;
constexpr time_t kStatusEverySeconds = 3;
constexpr uint32_t kNoWarnedSerial = 0x0FFFFFFF;
constexpr int32_t kCpuLoadRequestMs = 7499;  // a request older than this asks for CPU load
constexpr int kPatrolNice = 10;
constexpr int kDumpWaitMs = 3000;
constexpr int kFlushWaitSeconds = 10;

// The interval of the running patrol (the default before the first start).
std::atomic<int32_t> sIntervalMs{kIntervalDefaultMs};

PatrolSettings readPatrolSettings() {
  PatrolSettings s;
  s.resetFlags = readGuardReset();
  s.funcAbortMs = readFuncAbortMs();
  s.reqAbortMs = readReqAbortMs();
  s.reqWarnMs = readReqWarnMs();
  s.intervalMs = readPatrolIntervalMs();
  return s;
}

int bit(int32_t flags, int32_t value) { return (flags & value) != 0 ? 1 : 0; }
bool resets(const PatrolSettings& s, int32_t value) { return (s.resetFlags & value) != 0; }

// A request threshold plus the compelled delay. A caller's own threshold may be close to
// INT32_MAX ("practically never"): the sum saturates instead of wrapping into a negative
// threshold that every request would pass at once.
int32_t thresholdPlus(int32_t threshold, int32_t delay) {
  const int64_t sum = static_cast<int64_t>(threshold) + delay;
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(sum, INT32_MIN), INT32_MAX));
}

// A function frame warns past warn and is overdue past threshold, the larger of its warning and
// abort times.
struct FrameLimits {
  int32_t warn;
  int32_t threshold;

  bool overdue(int32_t elapsed) const { return elapsed > threshold; }
};

FrameLimits limitsOf(const GuardFrame& frame, const PatrolSettings& s) {
  const int32_t warn = frame.warnMs > 0 ? frame.warnMs : kFuncWarnDefaultMs;
  const int32_t abort = frame.abortMs > 0 ? frame.abortMs : s.funcAbortMs;
  return FrameLimits{warn, std::max(warn, abort)};
}

// An overdue function frame: the one overdue by the most milliseconds wins.
struct Candidate {
  ThreadGuardData* record = nullptr;
  int index = 0;
  int32_t elapsed = 0;
  int32_t overdue = 0;
};

// The watched frames of one thread, innermost first: warnings (thinned for frames far from
// their abort threshold), the thread's back trace once per episode, and the worst overdue frame
// as the timeout candidate.
void warnSlowFrames(ThreadGuardData* record, JogGuardMonitor::PatrolState& patrol,
                    const timespec& now, Candidate* candidate) {
  std::lock_guard<std::mutex> recordHeld(record->lock);
  const bool funcReset = resets(patrol.settings, kResetFunction);
  int32_t smallestRemaining = kFarRemainingMs;
  for (int i = std::min(record->depth, kGuardFrameCount) - 1; i >= 0; --i) {
    const GuardFrame& frame = record->frames[i];
    const FrameLimits limits = limitsOf(frame, patrol.settings);
    const int32_t elapsed = elapsedMs(frame.startTime, now);
    patrol.cpuRequested = true;
    if (funcReset && limits.overdue(elapsed)) {
      if (elapsed - limits.threshold > candidate->overdue) {
        *candidate = Candidate{record, i, elapsed, elapsed - limits.threshold};
      }
      continue;
    }
    if (elapsed <= limits.warn) continue;
    const int32_t remaining = limits.threshold - elapsed;
    if (remaining < smallestRemaining || patrol.pass % kThinningPasses == 0) {
      JOG_GUARD_LOG(DETAILS_WARNING, "run",
                    "Thread tid=%d %s executed %d ms(>%d) TOO LONG M[%s:%x]; frameData = %p%s",
                    static_cast<int>(frame.tid), frame.description, elapsed, limits.warn,
                    moduleNameOrUnknown(frame.moduleId), frame.moduleId,
                    static_cast<void*>(frame.frameData), patrol.cpuText);
      if ((record->flags & kGuardFlagTraced) == 0) {
        if (patrol.traced.size() < kPatrolMaxTracedThreads) {
          patrol.traced.push_back(static_cast<int>(record->tid));
        }
        record->flags |= kGuardFlagTraced;
      }
    }
    smallestRemaining = std::min(smallestRemaining, remaining);
  }
}

// The forced stop of an overdue request names the tracker's suspect, when the tracker is on.
void requestTimeout(const JogGuardMonitor::RequestRecord& record, int32_t elapsed,
                    JogGuardMonitor::TimeoutCause* cause) {
  const char* typeName = requestNameOrUnknown(record.type);
  const unsigned int suspect =
      JogRuntimeDiag::sDiag.load(std::memory_order_relaxed) != nullptr
          ? JogRTDiagImpl::sSingleton.timeoutPickSuspect(record.serial, elapsed)
          : 0;
  if (suspect != 0) {
    snprintf(cause->text, kPatrolRequestTextSize, "R %s:%u NO EXIT(suspect: M[%s:%x])", typeName,
             record.serial, moduleNameOrUnknown(suspect), suspect);
  } else {
    snprintf(cause->text, kPatrolRequestTextSize, "R %s:%u NO EXIT", typeName, record.serial);
  }
  cause->kind = JogGuardMonitor::TimeoutKind::Request;
  cause->moduleId = record.moduleId;
  cause->tid = 0;
  cause->elapsedMs = elapsed;
  cause->suspect = suspect;
}

// How a bomb's lines name it: "TimeBomb <serial>" or "TimeBomb [<tag>]".
struct BombName {
  char text[sizeof("TimeBomb []") + JogTimeBombVerbose::kTagMax];
};

// False for a type the patrol does not report.
bool nameBomb(JogTimeBomb& bomb, BombName* name) {
  if (bomb.type == JogTimeBomb::TIMEBOMB_SERIAL) {
    snprintf(name->text, sizeof(name->text), "TimeBomb %u",
             static_cast<JogTimeBombSerial&>(bomb).serial);
    return true;
  }
  if (bomb.type == JogTimeBomb::TIMEBOMB_VERBOSE) {
    snprintf(name->text, sizeof(name->text), "TimeBomb [%s]",
             static_cast<JogTimeBombVerbose&>(bomb).tag);
    return true;
  }
  return false;
}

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
    __android_log_print(ANDROID_LOG_ERROR, kGuardTag,
                        "Dump did not complete in %d ms, abort anyway", kDumpWaitMs);
  }
}

void JogGuardMonitor::forcedStop(std::unique_lock<std::mutex>& held, const TimeoutCause& cause,
                                 std::string* backtrace) {
  held.unlock();
  onTimeout(cause.moduleId, cause.tid, cause.what(), cause.elapsedMs, backtrace);
  held.lock();
  prepareForcedStop(held);
  // With the lock held: every registration blocks until the process ends.
  if (cause.kind == TimeoutKind::Function) {
    FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(&cause.frame, backtrace);
  }
  if (cause.kind == TimeoutKind::Request) {
    REQUEST_TIMEOUT_PleaseCheckLogToFindOwner(cause.suspect);
  }
  TIMEBOMB_TIMEOUT_PleaseCheckLogToFindOwner(cause.bomb->moduleId, cause.bomb->dispatchKey);
}

void JogGuardMonitor::run() {
  prctl(PR_SET_NAME, "JogGuardMonitor", 0, 0, 0);
  setpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()), kPatrolNice);
  PatrolState patrol = startPatrol(monotonicNow());
  std::unique_lock<std::mutex> held(lock);
  while (nextPass(held, patrol)) {
    patrolPass(held, patrol, monotonicNow());
    passesDone.fetch_add(1, std::memory_order_release);
  }
  __android_log_print(ANDROID_LOG_WARN, kGuardTag,
                      "Stopped: %zu threads, %zu requests, %zu time-bombs; %d guards in monitor",
                      threads.size(), requests.activeRecords.size(), timeBombs.size(),
                      guardCount.load(std::memory_order_relaxed));
}

JogGuardMonitor::PatrolState JogGuardMonitor::startPatrol(const timespec& now) {
  PatrolState patrol{};
  patrol.settings = readPatrolSettings();
  const PatrolSettings& s = patrol.settings;
  sIntervalMs.store(s.intervalMs, std::memory_order_relaxed);
  if (resets(s, kResetRequest)) {
    reqGuardEnabled.store(true, std::memory_order_relaxed);
  }
  __android_log_print(
      ANDROID_LOG_INFO, kGuardTag,
      "Running: func(%d) = %d,%d; req(%d) = %d,%d; time-bomb(%d). Patrol every %d ms",
      bit(s.resetFlags, kResetFunction), kFuncWarnDefaultMs, s.funcAbortMs,
      bit(s.resetFlags, kResetRequest), s.reqWarnMs, s.reqAbortMs,
      bit(s.resetFlags, kResetTimeBomb), s.intervalMs);
  getCpuLoading(&patrol.reference);
  patrol.lastStatus = now;
  patrol.lastWarnedSerial = kNoWarnedSerial;
  patrol.traced.reserve(kPatrolMaxTracedThreads);
  return patrol;
}

bool JogGuardMonitor::nextPass(std::unique_lock<std::mutex>& held, PatrolState& patrol) {
  const auto interval = std::chrono::milliseconds(patrol.settings.intervalMs);
  ++patrol.pass;
  if (!running) return false;
  for (;;) {
    patrolCond.wait_for(held, interval);
    if (!running) return false;
    if (!guardCount.enterIdle()) break;
    patrolCond.wait(held);
    guardCount.leaveIdle();
    if (!running) return false;
    ++patrol.pass;
  }
  takeCpuText(patrol);
  return true;
}

// The CPU load since the reference sample, when the previous pass asked for it.
void JogGuardMonitor::takeCpuText(PatrolState& patrol) {
  patrol.cpuText[0] = '\0';
  patrol.tookCurrent = patrol.cpuRequested;
  patrol.current = CpuLoading{0, 0};
  if (patrol.cpuRequested && getCpuLoading(&patrol.current)) {
    const int64_t busy = patrol.current.busy - patrol.reference.busy;
    const int64_t total = busy + (patrol.current.idle - patrol.reference.idle);
    const long load = total >= 1 ? static_cast<long>((busy * 100 + 49) / total) : -1;
    if (snprintf(patrol.cpuText, sizeof(patrol.cpuText), "; CPU loading = %ld%%", load) < 0) {
      patrol.cpuText[0] = '\0';
    }
  }
  patrol.cpuRequested = false;
}

void JogGuardMonitor::patrolPass(std::unique_lock<std::mutex>& held, PatrolState& patrol,
                                 const timespec& now) {
  TimeoutCause cause;
  if (checkFunctionGuards(held, patrol, now, &cause) || checkOldestRequest(patrol, now, &cause) ||
      checkTimeBombs(held, patrol, now, &cause)) {
    forcedStop(held, cause, &patrol.backtrace);
  }
  // The reference sample for the next pass.
  if (patrol.cpuRequested && (!patrol.tookCurrent || patrol.current.busy <= 0)) {
    getCpuLoading(&patrol.reference);
  } else if (patrol.tookCurrent) {
    patrol.reference = patrol.current;
  }
  printStatus(patrol, now);
}

// At most every 3 s.
void JogGuardMonitor::printStatus(PatrolState& patrol, const timespec& now) {
  if (now.tv_sec - patrol.lastStatus.tv_sec < kStatusEverySeconds) return;
  patrol.lastStatus = now;
  __android_log_print(ANDROID_LOG_DEBUG, kGuardTag,
                      "Monitoring: %zu threads, %zu requests, %zu time-bombs; %d guards. "
                      "ResetFlags = 0x%x",
                      threads.size(), requests.activeRecords.size(), timeBombs.size(),
                      guardCount.load(std::memory_order_relaxed), patrol.settings.resetFlags);
}

bool JogGuardMonitor::checkFunctionGuards(std::unique_lock<std::mutex>& held, PatrolState& patrol,
                                          const timespec& now, TimeoutCause* cause) {
  Candidate candidate;
  patrol.traced.clear();
  for (ThreadGuardData* record : threads) {
    if (record->magic == kGuardMagicAlive) warnSlowFrames(record, patrol, now, &candidate);
  }
  // The candidate is checked again under its record's lock: its owner may have ended the guard
  // (or reused the frame) since the scan.
  if (resets(patrol.settings, kResetFunction) && candidate.record != nullptr &&
      candidate.elapsed >= 1) {
    ThreadGuardData* record = candidate.record;
    std::unique_lock<std::mutex> recordHeld(record->lock);
    const GuardFrame& frame = record->frames[candidate.index];
    const int32_t elapsed = elapsedMs(frame.startTime, now);
    if (candidate.index < record->depth && limitsOf(frame, patrol.settings).overdue(elapsed)) {
      cause->kind = TimeoutKind::Function;
      cause->frame = frame;
      cause->moduleId = frame.moduleId;
      cause->tid = static_cast<int>(frame.tid);
      cause->elapsedMs = elapsed;
      return true;
    }
    recordHeld.unlock();
    JOG_GUARD_LOG(DETAILS_INFO, "run", "Thread tid=%d: the timeout frame updated",
                  static_cast<int>(record->tid));
    return false;  // no back traces in this pass
  }
  // Back traces of the threads that turned slow in this pass.
  if (!patrol.traced.empty()) {
    held.unlock();
    for (int tid : patrol.traced) {
      printBacktraceOfThread(tid);
    }
    held.lock();
  }
  return false;
}

// Only the oldest request is examined, as a copy: the request operations do not wait for the
// patrol.
bool JogGuardMonitor::checkOldestRequest(PatrolState& patrol, const timespec& now,
                                         TimeoutCause* cause) {
  RequestQueue::Oldest oldest;
  if (!requests.oldest(&oldest)) return false;
  const RequestRecord& record = oldest.fields;
  const PatrolSettings& s = patrol.settings;
  const int32_t elapsed = elapsedMs(record.startTime, now);
  const int32_t warn = record.timeoutMs > 0 ? record.timeoutMs : s.reqWarnMs;
  const int32_t abort = std::max(record.timeoutMs, s.reqAbortMs);
  const int32_t cd = compelledDelay.load(std::memory_order_relaxed);
  const int32_t abortLimit = thresholdPlus(abort, cd);
  const int32_t warnLimit = thresholdPlus(warn, cd);
  const char* typeName = requestNameOrUnknown(record.type);
  const bool reqReset = resets(s, kResetRequest);
  if (reqReset && elapsed > abortLimit) {
    JOG_GUARD_LOG(DETAILS_ERROR, "run", "R %s:%u executed %d ms(>%d) TIMEOUT%s; FORCE STOP",
                  typeName, record.serial, elapsed, abortLimit, patrol.cpuText);
    requestTimeout(record, elapsed, cause);
    return true;
  }
  if (elapsed > warnLimit) {
    if (!reqReset && elapsed > abortLimit) {
      JOG_GUARD_LOG(DETAILS_ERROR, "run", "R %s:%u executed %d ms(>%d) TOO LONG%s; STOP WARNING",
                    typeName, record.serial, elapsed, warnLimit, patrol.cpuText);
      // Out of watch: its later unregistration finds nothing, so it leaves the count now
      // (unless it has just ended by itself).
      if (requests.drop(oldest)) removeGuard();
    } else {
      JOG_GUARD_LOG(DETAILS_WARNING, "run",
                    "R %s:%u executed %d ms(>%d) TOO LONG; compelledDelay = %d ms%s", typeName,
                    record.serial, elapsed, warnLimit, cd, patrol.cpuText);
    }
    if (record.serial != patrol.lastWarnedSerial) {
      if (JogRuntimeDiag::sDiag.load(std::memory_order_relaxed) != nullptr) {
        JogRTDiagImpl::sSingleton.timeoutPickSuspect(record.serial, elapsed);  // prints its tree
      }
      patrol.lastWarnedSerial = record.serial;
    }
  } else {
    patrol.lastWarnedSerial = kNoWarnedSerial;
  }
  if (elapsed > kCpuLoadRequestMs) {
    patrol.cpuRequested = true;
  }
  return false;
}

// Strong references live until after the walk and are released outside the lock: the last one
// runs the bomb's destructor, which takes the lock to unregister.
bool JogGuardMonitor::checkTimeBombs(std::unique_lock<std::mutex>& held, PatrolState& patrol,
                                     const timespec& now, TimeoutCause* cause) {
  patrol.bombRefs.clear();
  for (auto it = timeBombs.begin(); it != timeBombs.end();) {
    std::shared_ptr<JogTimeBomb> bomb = it->bomb.lock();
    if (!bomb || bomb->magic != JogTimeBomb::kMagicAlive) {
      if (bomb) patrol.bombRefs.push_back(std::move(bomb));
      it = timeBombs.erase(it);
      removeGuard();
      continue;
    }
    const int32_t elapsed = elapsedMs(bomb->startTime, now);
    const int32_t warn = bomb->warnMs.load(std::memory_order_relaxed);
    const int32_t timeout = bomb->timeoutMs.load(std::memory_order_relaxed);
    const char* name = moduleNameOrUnknown(bomb->moduleId);
    BombName bombName;
    const bool named = nameBomb(*bomb, &bombName);
    if (resets(patrol.settings, kResetTimeBomb) && elapsed >= timeout) {
      if (named) {
        JOG_GUARD_LOG(DETAILS_ERROR, "run",
                      "%s of M[%s:%x] executed %d ms(>%d) TIMEOUT, dispatch key = %s",
                      bombName.text, name, bomb->moduleId, elapsed, timeout, bomb->dispatchKey);
        snprintf(cause->text, sizeof(cause->text), "%s of M[%s:%x]", bombName.text, name,
                 bomb->moduleId);
      }
      cause->kind = TimeoutKind::TimeBomb;
      cause->moduleId = bomb->moduleId;
      cause->elapsedMs = elapsed;
      cause->bomb = std::move(bomb);
      return true;
    }
    if (elapsed >= warn && named) {
      JOG_GUARD_LOG(DETAILS_WARNING, "run",
                    "%s of M[%s:%x] executed %d ms(>%d) TOO LONG, dispatch key = %s", bombName.text,
                    name, bomb->moduleId, elapsed, warn, bomb->dispatchKey);
    }
    patrol.bombRefs.push_back(std::move(bomb));
    ++it;
  }
  if (!patrol.bombRefs.empty()) {
    held.unlock();
    patrol.bombRefs.clear();
    held.lock();
  }
  return false;
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
