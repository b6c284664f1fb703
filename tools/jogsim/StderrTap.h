// Passes the pipeline process's standard error through to jogsim's own and keeps the library's
// complaints about its outputs (ERROR and WARN lines of the tags "Jog", "JogFile", "Trace"):
// when a folder or a file cannot be used, the summary gives the reason the library printed.
//
// Threading: construct and finish in jogsim's process, attachChild in the pipeline process
// right after the fork. A reader thread of jogsim's process copies and sorts the lines; reasons()
// is valid after finish().
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace JogSim {

class StderrTap {
 public:
  static constexpr size_t kMaxReasons = 8;  // the first complaints say why; later ones repeat

  StderrTap();  // without a pipe (no descriptors left) standard error stays as it is
  ~StderrTap();
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  // In the pipeline process: its standard error becomes the tap.
  void attachChild();
  // In jogsim's process once the pipeline process has ended: copies what is left, stops.
  void finish();

  const std::vector<std::string>& reasons() const { return mReasons; }

 private:
  void readLoop();
  void takeLine(const std::string& line);

  int mRead = -1, mWrite = -1;
  std::unique_ptr<std::thread> mReader;
  std::vector<std::string> mReasons;
};

}  // namespace JogSim
