// The crash hook of the file sinks: on SIGABRT, SIGSEGV or SIGBUS the records still in memory
// go to a crash file ("NE_" series) before the signal is handed on to the action that was
// installed before ours.
//
// The handler runs on the faulting thread, possibly while that thread holds bufferLock, so it
// takes no lock and reads the buffers as they are (see the commit protocol in
// FileJoggerBase.h). Everything that would lock, allocate or scan a folder is done at initHook:
// the crash writer, its folder, its time conversion (FileJogCrashDump); its open skips the
// storage check.
//
// Threads that fault at once meet in CrashRendezvous: the first one writes the crash file with
// our action left installed, so that the others' faults, of whatever signal, wait for it and are
// named in it; it installs the previous action of its signal only when it hands the signal on.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "JogSettings.h"
#include "file/CrashFrames.h"
#include "file/CrashRendezvous.h"
#include "file/FileJogConstants.h"
#include "file/FileJogWriter.h"
#include "file/FileJoggerBase.h"
#include "jogplatform/SignalSafeLine.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

// Default action from now on, delivered once the handler returns.
void raiseWithDefault(int signal) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  raise(signal);
}

// Hands the signal on to the action that was installed before ours.
void chainTo(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
  if (previous.sa_handler == SIG_IGN) return;  // not a function, not called
  if (previous.sa_handler == SIG_DFL) {
    raiseWithDefault(signal);  // blocked while we run; delivered with the default action on return
  } else if ((previous.sa_flags & SA_SIGINFO) == 0) {
    previous.sa_handler(signal);
  } else if (previous.sa_sigaction == &FileJoggerBase::sigHandler) {
    // Our own hook of another sink: its data is not reachable from here.
    raiseWithDefault(signal);
  } else {
    previous.sa_sigaction(signal, info, context);
  }
}

// With no crash file to write, one line on standard error names the signal; built by hand,
// since nothing of stdio may run here.
void reportNoCrashFile(const char* signalName) {
  static const char kStart[] = "JogFile: crash hook: ";
  static const char kEnd[] = ", crash file could not be written\n";
  char line[sizeof(kStart) + 16 + sizeof(kEnd)];
  const size_t nameLen = strnlen(signalName, 16);
  memcpy(line, kStart, sizeof(kStart) - 1);
  memcpy(line + sizeof(kStart) - 1, signalName, nameLen);
  memcpy(line + sizeof(kStart) - 1 + nameLen, kEnd, sizeof(kEnd) - 1);
  if (write(STDERR_FILENO, line, sizeof(kStart) - 1 + nameLen + sizeof(kEnd) - 1) < 0) {
  }
}

// The crash file's name of a hooked signal.
const char* signalName(int signal) {
  switch (signal) {
    case SIGABRT:
      return "SIGABRT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    default:
      return "signal";
  }
}

int32_t currentTid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// One line on standard error, built by hand (nothing of stdio may run here), of a fault that
// meets another thread's crash file: "JogFile: crash hook: SIGBUS at 0x.. on tid N <what>".
void reportFault(const char* name, const void* address, int32_t tid, const char* what) {
  using Line = Optik::Utils::SignalSafeLine;
  Line line;
  line.text("JogFile: crash hook: ");
  line.text(name);
  line.text(" at 0x");
  line.number(reinterpret_cast<uintptr_t>(address), 16, 1, '0');
  line.text(" on tid ");
  line.number(static_cast<uint32_t>(tid), 10, 1, '0');
  line.text(" ");
  line.text(what);
  line.text(" (crash file of ");
  line.text(signalName(CrashRendezvous::writerSignal()));
  line.text(" on tid ");
  line.number(static_cast<uint32_t>(CrashRendezvous::writerTid()), 10, 1, '0');
  line.text(")\n");
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
  }
}

// Records lost and not yet said in any file, when there are any: "JogFile: crash hook: SIGSEGV:
// 1234 records lost and not yet said in a file; the crash file says them". Built by hand.
void reportUnsaidAtCrash(uint64_t records, const char* name) {
  if (records == 0) return;
  using Line = Optik::Utils::SignalSafeLine;
  Line line;
  line.text("JogFile: W crash hook: ");
  line.text(name);
  line.text(": ");
  line.number(records, 10, 1, '0');
  line.text(records == 1 ? " record" : " records");
  line.text(" lost and not yet said in a file; the crash file says them\n");
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
  }
}

// A synchronous fault of the writing thread inside the dump must reach our handler (and so the
// previous action) instead of the default action the kernel forces on a blocked fault signal.
void unblockFaults(sigset_t* saved) {
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &faults, saved);
}

void writeListedFault(void* writer, const CrashRendezvous::OtherFault& fault) {
  writeOtherFault(*static_cast<FileJogWriter*>(writer), signalName(fault.signal), fault.address,
                  fault.tid, fault.threadName, fault.context);
}

// After the first thread's frames: the faults of the threads that wait for this file.
void writeOtherFaults(FileJogWriter* writer) {
  const size_t count = CrashRendezvous::closeList(writer ? writeListedFault : nullptr, writer);
  if (writer != nullptr && count > CrashRendezvous::kMaxListed) {
    writeOtherFaultCount(*writer, count - CrashRendezvous::kMaxListed);
  }
}

// A thread that faults while another one's crash file is under way (or done): named in the
// file if it is not too late, said on standard error, and back to the caller, which hands the
// signal on, once the first fault has ended the process or the wait has run out.
void awaitOtherCrashFile(int signal, siginfo_t* info, void* context, int32_t tid) {
  CrashRendezvous::OtherFault fault;
  memset(&fault, 0, sizeof(fault));
  fault.signal = signal;
  fault.address = info ? info->si_addr : nullptr;
  fault.tid = tid;
  fault.context = context;
  prctl(PR_GET_NAME, fault.threadName, 0, 0, 0);
  fault.threadName[sizeof(fault.threadName) - 1] = '\0';
  const char* name = signalName(signal);
  if (CrashRendezvous::listOtherFault(fault)) {
    reportFault(name, fault.address, tid, "waits for the crash file under way");
  } else {
    reportFault(name, fault.address, tid, "comes after the crash file was written");
  }
  if (CrashRendezvous::awaitFirst() == CrashRendezvous::WaitEnd::Stalled) {
    reportFault(name, fault.address, tid, "goes on: the crash file under way is stuck");
  }
}

}  // namespace

const int FileJoggerBase::kHookSignals[kHookSignalCount] = {SIGABRT, SIGSEGV, SIGBUS};
std::atomic<FileJoggerBase*> FileJoggerBase::sActiveLogger{nullptr};

void FileJoggerBase::registerSigAction(int signal, struct sigaction* newAction,
                                       struct sigaction* oldAction) {
  if (newAction == nullptr || oldAction == nullptr) return;
  sigaction(signal, nullptr, oldAction);
  memset(newAction, 0, sizeof(*newAction));
  newAction->sa_flags = SA_SIGINFO;
  newAction->sa_sigaction = &FileJoggerBase::sigHandler;
  newAction->sa_mask = oldAction->sa_mask;
  newAction->sa_restorer = oldAction->sa_restorer;
  sigaction(signal, newAction, nullptr);
}

void FileJoggerBase::initHook() {
  sActiveLogger.store(this, std::memory_order_release);
  const int32_t mode = readHookMode();
  if (mode < 1 || neHook.load(std::memory_order_relaxed) != 0) return;

  std::unique_ptr<FileJogWriter> writer(new (std::nothrow) FileJogWriter());
  if (!writer) return;
  char folder[kFolderBufSize];
  getFolderPath(folder, sizeof(folder));
  writer->setFolder(folder);
  writer->setClock(lineClockId);
  writer->setLedger(&ledger);  // the crash file says what the log files have not
  writer->prepareForSignalHandler();
  prepareCrashFrames();
  crashDump.prepare(std::move(writer));

  // The mode and the writer are in place before the handler can first run. Producers do not
  // look at the mode: their commit protocol is the same with or without a hook.
  neHook.store(mode, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (int i = 0; i < kHookSignalCount; ++i) {
    registerSigAction(kHookSignals[i], &hookActions[i], &prevActions[i]);
  }
}

void FileJoggerBase::uninitHook() {
  if (neHook.load(std::memory_order_relaxed) < 1) return;
  neHook.store(0, std::memory_order_relaxed);
  for (int i = 0; i < kHookSignalCount; ++i) sigaction(kHookSignals[i], &prevActions[i], nullptr);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  crashDump.closeSpareFd();
}

void FileJoggerBase::sigHandler(int signal, siginfo_t* info, void* context) {
  FileJoggerBase* self = sActiveLogger.load(std::memory_order_acquire);
  int index = -1;
  for (int i = 0; i < kHookSignalCount; ++i) {
    if (kHookSignals[i] == signal) index = i;
  }
  // Without a sink that installed this hook there is no previous action to go back to.
  if (self == nullptr || index < 0) {
    raiseWithDefault(signal);
    return;
  }
  const struct sigaction previous = self->prevActions[index];
  if (self->neHook.load(std::memory_order_relaxed) < 1) {
    // Called after uninitHook (by a handler that saved ours, or between the mode reset and the
    // restore): nothing to dump, but the action saved before ours still gets the signal. Never
    // installed, prevActions is all zero: the default action.
    chainTo(previous, signal, info, context);
    return;
  }
  const void* address = info ? info->si_addr : nullptr;
  const int32_t tid = currentTid();
  switch (CrashRendezvous::take(tid, signal)) {
    case CrashRendezvous::Turn::Again:
      // The writing thread faulted again: the previous action takes it at once.
      sigaction(signal, &previous, nullptr);
      reportFault(signalName(signal), address, tid,
                  CrashRendezvous::fileDone() ? "after its crash file"
                                              : "inside its crash file, which is cut short");
      chainTo(previous, signal, info, context);
      return;
    case CrashRendezvous::Turn::Other:
      awaitOtherCrashFile(signal, info, context, tid);
      chainTo(previous, signal, info, context);
      return;
    case CrashRendezvous::Turn::First:
      break;
  }
  // Our action stays installed while the file is written, so that another thread's fault of
  // the same signal waits for it instead of ending the process.
  sigset_t savedMask;
  unblockFaults(&savedMask);
  // Pin the history: from here on producers take new buffers and the flush thread recycles
  // none (FileJogHistoryPin). Wait for a change that began before the pin to be complete.
  self->historyPin().beginDump(tid);
  // Losses no file has said yet, on standard error before the dump: they are the crash file's
  // to say, and the dump may not come to its end.
  reportUnsaidAtCrash(self->ledger.unsaid() + self->crashDump.unsaidDropsInMemory() +
                          self->recording.unshownDrops() + self->history().recordsThrownNow(),
                      signalName(signal));
  FileJogWriter* writer = self->crashDump.writer();
  if (self->crashDump.openFile()) {
    writer->writeCrashHeader(signalName(signal), address);
    self->crashDump.writeHistory(*writer);
    writeCrashFrames(*writer, signalName(signal), address, context);
    writeOtherFaults(writer);
    writer->close();
  } else {
    writeOtherFaults(nullptr);
    reportNoCrashFile(signalName(signal));
  }
  // Ready for a next crash if the previous action lets the process live on.
  self->crashDump.keepSpareFd();
  self->historyPin().endDump();
  // From here this signal goes to the previous action, as the process ends through it.
  sigaction(signal, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  CrashRendezvous::markChained();
  chainTo(previous, signal, info, context);
  CrashRendezvous::reset();
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
