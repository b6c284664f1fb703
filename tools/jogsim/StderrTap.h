// Passes the pipeline process's standard error through to jogsim's own and keeps the library's
// complaints about its outputs (ERROR and WARN lines of the tags "Jog", "JogFile", "Trace"):
// when a folder or a file cannot be used, the summary gives the reason the library printed.
//
// The copying is done by a small process of its own, not a thread: jogsim stays single-threaded
// when it forks the pipeline process, whose threads would otherwise start in the child of a
// multi-threaded fork. That process ignores the terminal's signals and ends when the pipeline
// process and jogsim have closed the pipe, so no line the pipeline process wrote is lost, even
// when it is killed.
//
// Threading: one thread. Construct and finish in jogsim's process, attachChild in the pipeline
// process right after the fork; reasons() is valid after finish().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace JogSim {

class StderrTap {
 public:
  static constexpr size_t kMaxReasons = 8;      // the first complaints say why; more repeat
  static constexpr size_t kReasonBytes = 1024;  // a log line's size

  StderrTap();  // without a pipe or a process, standard error stays as it is
  ~StderrTap();
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  // In the pipeline process: its standard error becomes the tap.
  void attachChild();
  // In jogsim's process once the pipeline process has ended: waits until all it wrote is
  // copied.
  void finish();

  const std::vector<std::string>& reasons() const { return mReasons; }

 private:
  // Filled by the copying process, read by jogsim's after that process has ended.
  struct Shared {
    std::atomic<uint32_t> count{0};
    char texts[kMaxReasons][kReasonBytes];
  };
  static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");

  [[noreturn]] static void copyLoop(int in, Shared* shared);
  static void takeLine(const std::string& line, Shared* shared);

  int mWrite = -1;
  pid_t mCopier = -1;
  Shared* mShared = nullptr;
  std::vector<std::string> mReasons;
};

}  // namespace JogSim
