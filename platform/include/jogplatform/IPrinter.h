// A line printer implemented by callers of the tracker's dump.
#pragma once

namespace Optik {

class IPrinter {
 public:
  // Takes one NUL-terminated line without line end.
  virtual void printLine(const char* line) = 0;
  virtual ~IPrinter() = default;
};

}  // namespace Optik
