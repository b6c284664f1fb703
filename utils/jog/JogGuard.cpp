// The JogGuard facade and the per-thread records of function guards.
#include "jog/JogGuard.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "JogGuardMonitor.h"
#include "JogGuardThreadData.h"

namespace Optik {
namespace Utils {
namespace Jog {

thread_local std::unique_ptr<ThreadGuardData> sThreadGuardData;

ThreadGuardData::ThreadGuardData()
    : magic(kGuardMagicAlive),
      tid(static_cast<uint32_t>(currentTid())),
      depth(0),
      flags(0),
      tailMagic(kGuardMagicAlive) {
  std::memset(frames, 0, sizeof(frames));
}

ThreadGuardData::~ThreadGuardData() {
  // Leave the list first: once removed, the patrol can no longer reach this record.
  JogGuardMonitor::sSingleton.removeThread(this);
  magic = kGuardMagicDead;
  tailMagic = kGuardMagicDead;
}

namespace {

// fork() copies the forking thread's record, with the parent's thread ID in it and in its open
// frames, into the child. The child has this one thread only, so no lock is needed.
void refreshRecordTidInChild() {
  ThreadGuardData* record = sThreadGuardData.get();
  if (record == nullptr) return;
  record->tid = static_cast<uint32_t>(syscall(SYS_gettid));
  for (GuardFrame& frame : record->frames) frame.tid = record->tid;
}

const int sRecordForkHandler = pthread_atfork(nullptr, nullptr, refreshRecordTidInChild);

ThreadGuardData* threadRecordForRegister() {
  std::unique_ptr<ThreadGuardData>& slot = sThreadGuardData;
  if (!slot) {
    std::unique_ptr<ThreadGuardData> record(new ThreadGuardData());
    // Enrolled before first use, so the owner never holds its own lock while it takes the
    // monitor's lock.
    JogGuardMonitor::sSingleton.addThread(record.get());
    slot = std::move(record);
  }
  return slot.get();
}

}  // namespace

void JogGuard::onInit() { JogGuardMonitor::sSingleton.start(); }

void JogGuard::onUninit() { JogGuardMonitor::sSingleton.stop(); }

void JogGuard::registerFuncGuard(unsigned int moduleId, const char* /*callerTag*/,
                                 const char* funcName, const char* description, int warnMs,
                                 int abortMs, const char* dispatchKey, int* handle) {
  ThreadGuardData* record = threadRecordForRegister();
  int32_t depth;
  {
    std::lock_guard<std::mutex> held(record->lock);
    if (record->depth >= 0 && record->depth < kGuardFrameCount) {
      GuardFrame& frame = record->frames[record->depth];
      frame.warnMs = warnMs;
      frame.abortMs = abortMs;
      frame.tid = record->tid;
      frame.moduleId = moduleId;
      clock_gettime(CLOCK_MONOTONIC, &frame.startTime);
      frame.funcName = funcName;
      frame.description = description;
      frame.dispatchKey = dispatchKey;
      frame.frameData = handle;
    }
    depth = ++record->depth;
  }
  // After the record's lock is released: the wake-up takes the monitor's lock.
  JogGuardMonitor::sSingleton.addGuard();
  if (handle != nullptr) {
    *handle = depth | static_cast<int32_t>(record->tid << 8);
  }
}

void JogGuard::registerFuncGuard(unsigned int moduleId, const char* callerTag, const char* funcName,
                                 const char* description, int warnMs, int* handle) {
  registerFuncGuard(moduleId, callerTag, funcName, description, warnMs, 0, nullptr, handle);
}

void JogGuard::unregisterFuncGuard(int /*handle*/) {
  ThreadGuardData* record = sThreadGuardData.get();
  if (record == nullptr) {
    return;  // this thread never registered a guard: nothing to end
  }
  {
    std::lock_guard<std::mutex> held(record->lock);
    if (record->depth <= 0) {
      return;  // more unregistrations than registrations: absorbed, no guard is counted
    }
    if (--record->depth == 0) {
      record->flags &= ~kGuardFlagTraced;  // the episode ended: re-arm its back trace
    }
  }
  JogGuardMonitor::sSingleton.removeGuard();
}

void JogGuard::registerReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                                int timeoutMs) {
  JogGuardMonitor::sSingleton.registerReqGuard(moduleId, type, serial, timeoutMs);
}

void JogGuard::modifyReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                              int timeoutMs) {
  JogGuardMonitor::sSingleton.modifyReqGuard(moduleId, type, serial, timeoutMs);
}

void JogGuard::unregisterReqGuard(unsigned int moduleId, RequestTypeId type, unsigned int serial) {
  JogGuardMonitor::sSingleton.unregisterReqGuard(moduleId, type, serial);
}

void JogGuard::registerFinalizer(std::shared_ptr<IFinalizer> finalizer) {
  JogGuardMonitor::sSingleton.registerFinalizer(finalizer);
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
