// The watchdog's engine behind the JogGuard facade. One instance exists, sSingleton, constructed
// at load before the library's start-up object and destroyed at unload after the unload flush.
// It holds the threads with function guards, the fixed pool of request guards, the time-bomb
// registry, the finalizers and the patrol thread that watches all of them.
//
// Threading: lock (the monitor mutex) guards every field except guardCount, dumpDone,
// reqGuardEnabled, compelledDelay and requests (which has locks of its own, taken after lock),
// and every wait on the two condition variables. Lock order: lock, then a ThreadGuardData
// record's lock; lock, then a request shard's lock; lock, then the tracker's locks, then a
// sink's buffer lock (the patrol asks the tracker for a suspect and flushes the sink while
// holding lock). guardCount counts function guards, request guards and time bombs in cells per
// thread; the patrol sums it under lock before it sleeps without a time limit, and a
// registration that finds the patrol so asleep notifies patrolCond under lock
// (JogGuardCount.h says why none is missed).
// The patrol holds lock for a whole pass except while it waits, unwinds or prints back traces,
// calls onTimeout, and releases bomb references.
#pragma once

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JogClock.h"
#include "JogGuardCount.h"
#include "JogGuardRequestQueue.h"
#include "JogGuardThreadData.h"
#include "jog/JogGuard.h"
#include "jog/JogTimeBomb.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogGuardMonitor {
 public:
  static constexpr size_t kRequestPoolSize = JogGuardRequestQueue::kPoolSize;
  static constexpr size_t kMaxTimeBombs = 128;
  static constexpr size_t kThreadReserve = 32;
  static constexpr int32_t kCompelledDelayMinMs = 1000;
  static constexpr int32_t kCompelledDelayMaxMs = 120000;

  using RequestRecord = JogGuardRequestQueue::RequestRecord;
  using RequestQueue = JogGuardRequestQueue;

  // One CPU-time sample of the first line of /proc/stat, in clock ticks.
  struct CpuLoading {
    int64_t busy;  // user + nice + system + iowait + irq + softirq
    int64_t idle;
  };

  struct TimeBombEntry {
    const JogTimeBomb* address;  // identity for unregistration
    std::weak_ptr<JogTimeBomb> bomb;
  };

  // What kind of item forced a stop; selects the exception function.
  enum class TimeoutKind { Function, Request, TimeBomb };
  struct TimeoutCause;
  struct PatrolState;

  JogGuardMonitor();
  ~JogGuardMonitor();
  JogGuardMonitor(const JogGuardMonitor&) = delete;
  JogGuardMonitor& operator=(const JogGuardMonitor&) = delete;

  // Request guards (AppRequest and IspRequest only).
  void registerReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                        int timeoutMs);
  void modifyReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                      int timeoutMs);
  void unregisterReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial);
  void registerFinalizer(const std::shared_ptr<JogGuard::IFinalizer>& finalizer);

  void registerTimeBomb(const std::shared_ptr<JogTimeBomb>& bomb);
  void unregisterTimeBomb(JogTimeBomb* bomb);

  // Thread list of function guards (JogGuard's records enrol and leave here).
  void addThread(ThreadGuardData* record);
  void removeThread(ThreadGuardData* record);
  // The guard counter, on the calling thread's cell: +1 with the wake-up of a sleeping patrol,
  // -1 without.
  void addGuard();
  void removeGuard() { guardCount.remove(); }

  // Patrol life cycle.
  void start();
  void stop();
  void run();

  // Timeout handling: trace pause, TIMEOUT line, process back trace into *backtrace.
  static void onTimeout(unsigned int moduleId, int tid, const char* what, int elapsedMs,
                        std::string* backtrace);
  // On the finalize thread of a forced stop: tracker dump, finalizers, then dumpDone.
  void finalize();
  static void printBacktraceOfThread(int tid);
  static void printBacktracesOfProcess(std::string* backtrace);
  static void printLongStringToLog(const std::string& text);
  // Print the first line (file sinks) or chunk (platform log) of text; true when more follows.
  static bool printToFileLog(const char* text, const char** next);
  static bool printToPlatformLog(const char* text, const char** next);
  // False without a file sink or without /proc/stat; true when a sample was attempted.
  static bool getCpuLoading(CpuLoading* sample);
  // Parses what was read from /proc/stat (length bytes in buffer, which it may modify).
  static void parseCpuLoading(char* buffer, size_t length, CpuLoading* sample);

  static JogGuardMonitor sSingleton;

 private:
  // Reaches the fields and the pass, so tests watch the registries and drive the patrol with a
  // clock of their own.
  friend class JogGuardTestPeer;

  // The patrol's start (settings, start line, first CPU sample) as of now.
  PatrolState startPatrol(const timespec& now);
  // The wait before a pass: the patrol interval, or no limit while nothing is watched. False
  // when the patrol stops; otherwise the pass's CPU text is taken.
  bool nextPass(std::unique_lock<std::mutex>& held, PatrolState& patrol);
  void takeCpuText(PatrolState& patrol);
  // One pass at now, under held; does not return when something is past its abort threshold.
  void patrolPass(std::unique_lock<std::mutex>& held, PatrolState& patrol, const timespec& now);
  // The pass's three checks. Each warns about what is slow at now and returns true with *cause
  // set when something must be stopped.
  bool checkFunctionGuards(std::unique_lock<std::mutex>& held, PatrolState& patrol,
                           const timespec& now, TimeoutCause* cause);
  bool checkOldestRequest(PatrolState& patrol, const timespec& now, TimeoutCause* cause);
  bool checkTimeBombs(std::unique_lock<std::mutex>& held, PatrolState& patrol, const timespec& now,
                      TimeoutCause* cause);
  // The forced stop of cause: onTimeout without the lock, then, with it held again, the
  // finalize thread, the bounded wait for the dump, the sink flush and the exception function.
  [[noreturn]] void forcedStop(std::unique_lock<std::mutex>& held, const TimeoutCause& cause,
                               std::string* backtrace);
  void prepareForcedStop(std::unique_lock<std::mutex>& held);
  void printStatus(PatrolState& patrol, const timespec& now);

  std::mutex lock;
  std::vector<ThreadGuardData*> threads;  // in order of enrolment
  std::thread patrolThread;
  std::condition_variable patrolCond;  // patrol sleeps here
  std::condition_variable dumpCond;    // finalize thread reports the final dump done
  bool running;
  JogGuardCount guardCount;
  // Set by the patrol at its start when its reset flags allow request guards; never cleared.
  // Read without the lock by the request operations.
  std::atomic<bool> reqGuardEnabled;
  // Release store by finalize, acquire load by the patrol: a patrol that reads true also sees
  // the dump and the finalizers' work. Plain moves on x86; arm64 needs the stlr/ldar pair these
  // orders give (relaxed there, the patrol could read true and still miss the dump's writes).
  std::atomic<bool> dumpDone;
  // Passes the patrol thread has completed since the process started: what a test waits on
  // instead of guessing how long a number of passes takes.
  std::atomic<uint32_t> passesDone;
  RequestQueue requests;  // its own shard locks, after lock in the lock order
  // ms, added to every request threshold. Written by request unregistrations only when it
  // changes, so its line stays shared while requests end quickly.
  std::atomic<int32_t> compelledDelay;
  std::list<TimeBombEntry> timeBombs;  // oldest first
  std::thread finalizeThread;          // never joined: the process ends during a forced stop
  std::list<std::weak_ptr<JogGuard::IFinalizer>> finalizers;  // oldest first
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
