// The kernel IDs of this process's threads, from /proc/self/task, in ascending order: what the
// process-wide unwinders of both flavours (our host layer, the device's libbacktrace glue) walk.
// Not signal-safe (allocates, opens a directory).
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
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

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
