// Who writes the crash file when several threads fault at once. The first thread to fault
// writes it; a thread that faults while it does is listed in the file and waits for it to be
// done, so the process ends as the first fault would and the file is whole; a fault of the
// writing thread itself is not waited for (it goes on to the previous action at once).
//
// The waiting thread's wait is bounded: while the file is written it waits as long as the
// writing thread keeps writing (its bytes written, from /proc) and at most kDumpWaitMaxMs, and
// gives up after kDumpStallMs without a byte; once the first thread has handed its signal on,
// it waits kChainGraceMs for the process to end before it hands on its own.
//
// Threading: signal-safe throughout (atomics, clock_gettime, nanosleep, open/read/close of a
// /proc file, prctl). One process-wide state; the calls say which thread may make them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {
namespace CrashRendezvous {

constexpr int kDumpStallMs = 3000;
constexpr int kDumpWaitMaxMs = 30000;
constexpr int kChainGraceMs = 3000;
constexpr size_t kThreadNameSize = 16;  // the kernel's limit, NUL included
constexpr size_t kMaxListed = 8;        // faults of other threads named one by one

enum class Turn {
  First,  // the calling thread writes the crash file
  Again,  // the writing thread faulted once more (inside the dump or its chain)
  Other,  // another thread writes it, or wrote it and has handed its signal on
};

// A fault of another thread, as the writing thread names it in the file.
struct OtherFault {
  int signal;
  const void* address;
  int32_t tid;
  void* context;  // the waiting thread's signal context: its stack stays put while it waits
  char threadName[kThreadNameSize];
};

// The calling thread's turn for signal; First claims the crash file.
Turn take(int32_t tid, int signal);
// The thread that writes (or wrote) the crash file and its signal; 0 when none.
int32_t writerTid();
int writerSignal();
// True once the crash file is done and the first thread hands its signal on.
bool fileDone();

// Other: lists the calling thread's fault for the crash file; false when the file's list of
// faults is already written (the fault comes too late to be named in it).
bool listOtherFault(const OtherFault& fault);
// First: ends the list and hands each listed fault to visit, in the order of their arrival;
// returns the number of faults of other threads in all (more than kMaxListed are counted only).
size_t closeList(void (*visit)(void* arg, const OtherFault& fault), void* arg);
// First: the crash file is done and the first thread hands its signal on now.
void markChained();
// First: the previous action returned and the process lives on; the next fault writes a new
// crash file.
void reset();

enum class WaitEnd {
  Released,   // the first thread's previous action returned: the process lives on
  Stalled,    // the writing thread wrote nothing for kDumpStallMs (or not done in kDumpWaitMaxMs)
  GraceOver,  // the first thread's previous action has not ended the process in kChainGraceMs
};
// Other: waits as above.
WaitEnd awaitFirst();

}  // namespace CrashRendezvous
}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
