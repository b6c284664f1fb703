// Device build: the unwinders are libbacktrace's. Each thread gets the host layer's header line,
// then libbacktrace's own frame lines, indented like the host's; a thread it cannot unwind gets
// one line with libbacktrace's reason.
//
// Threading: libbacktrace unwinds another thread of this process by signalling it and serialises
// those unwinds itself; one map of the process, read once per call, serves every thread of it.
#include "jogplatform/Backtrace.h"

#include <backtrace/Backtrace.h>
#include <backtrace/BacktraceMap.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../ProcessThreads.h"

namespace Optik {
namespace Utils {
namespace Backtrace {

namespace {

void appendThread(int pid, int tid, BacktraceMap* map, std::string* out) {
  char header[128];
  snprintf(header, sizeof(header), "pid(%d) tid(%d) \"", pid, tid);
  out->append(header).append(threadName(tid)).append("\"\n");
  std::unique_ptr<::Backtrace> unwinder(::Backtrace::Create(pid, tid, map));
  if (!unwinder || !unwinder->Unwind(0)) {
    out->append("  (not unwound: ");
    out->append(unwinder ? unwinder->GetErrorString(unwinder->GetError()) : "no unwinder");
    out->append(")\n");
    return;
  }
  for (size_t i = 0; i < unwinder->NumFrames(); ++i) {
    out->append("  ").append(unwinder->FormatFrameData(i)).push_back('\n');
  }
}

}  // namespace

bool unwindThreadBT(int tid, std::string* out) {
  if (out == nullptr || tid <= 0) return false;
  const int pid = static_cast<int>(getpid());
  std::unique_ptr<BacktraceMap> map(BacktraceMap::Create(pid));
  appendThread(pid, tid, map.get(), out);
  return true;
}

bool unwindCurProcessBT(std::string* out) {
  if (out == nullptr) return false;
  const int pid = static_cast<int>(getpid());
  std::unique_ptr<BacktraceMap> map(BacktraceMap::Create(pid));
  const std::vector<int> tids = processThreads();
  for (int tid : tids) appendThread(pid, tid, map.get(), out);
  return !tids.empty();
}

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
