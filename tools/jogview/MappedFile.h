// A whole input file mapped read-only into memory: the parsers work on its bytes in place and the
// names they keep point into it, so a file stays mapped for as long as its lines are in use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace JogView {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  // Maps path; on failure returns false and sets error.
  bool open(const std::string& path, std::string* error);
  std::string_view text() const { return {data, size}; }

 private:
  void release();

  const char* data = nullptr;
  size_t size = 0;
};

}  // namespace JogView
