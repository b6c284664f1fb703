/*
 * Owns a read-only mapping of one regular file: opening, move-assigning and destroying all release
 * the old mapping first, so each mapping is unmapped once, and views taken from it die with it.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace JogView {

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap the data it is about to take.
  if (this != &other) {
    release();
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

void MappedFile::release() {
  if (data != nullptr && size > 0) munmap(const_cast<char*>(data), size);
  data = nullptr;
  size = 0;
}

bool MappedFile::open(const std::string& path, std::string* error) {
  release();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    close(fd);
    return false;
  }
  // mmap refuses a length of zero, so an empty file succeeds with no mapping and text() is an
  // empty view.
  if (st.st_size == 0) {
    close(fd);
    return true;
  }
  void* mapped = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (mapped == MAP_FAILED) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  // One forward pass over the file: ask for read-ahead.
  madvise(mapped, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL | MADV_WILLNEED);
  data = static_cast<const char*>(mapped);
  size = static_cast<size_t>(st.st_size);
  return true;
}

}  // namespace JogView
