// Folders the benchmarks write into (on /dev/shm: a few seconds of producers are gigabytes),
// emptied between runs and removed with them, without a shell.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>

namespace JogBench {

// Removes the files of a folder the benchmark made (it makes no subfolders).
inline void removeFiles(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

inline void removeFolder(const std::string& folder) {
  removeFiles(folder);
  rmdir(folder.c_str());
}

}  // namespace JogBench
