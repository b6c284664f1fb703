// The kernel IDs of this process's threads, from /proc/self/task, in ascending order, and their
// names: what the process-wide unwinders of both flavours (our host layer, the device's
// libbacktrace glue) walk and head each thread with. Not signal-safe (allocates, opens files).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Optik {
namespace Utils {
namespace Backtrace {

inline std::vector<int> processThreads() {
  std::vector<int> tids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long tid = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && tid > 0) tids.push_back(static_cast<int>(tid));
  }
  closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

// The name of thread tid of this process (its "comm"), empty when it cannot be read (the thread
// has ended).
inline std::string threadName(int tid) {
  constexpr size_t kNameBufferSize = 64;  // the kernel's names are at most 16 bytes
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d/comm", tid);
  std::string name;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return name;
  char buffer[kNameBufferSize];
  const ssize_t got = read(fd, buffer, sizeof(buffer));
  close(fd);
  if (got > 0) {
    name.assign(buffer, static_cast<size_t>(got));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  }
  return name;
}

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
