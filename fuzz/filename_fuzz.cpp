// The file-name test that decides which files of the log folder storage management may delete:
// on any name it must agree with the pattern the writer names its files by,
// "cam_jog_<pid>_<prefix><YYYY_MMDD_HHMMSS>_<seq>.txt" (prefix of at most 29 letters, digits or
// underscores, seq of two or more digits), and every name the writer can form must pass it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "file/FileJogWriter.h"

using Optik::Utils::Jog::File::FileJogWriter;

namespace {

// Longer than any directory entry name; keeps the reference expression cheap.
constexpr size_t kNameMax = 300;
constexpr size_t kPrefixChars = FileJogWriter::kPrefixMax - 1;

const std::regex& ownName() {
  static const std::regex sPattern("cam_jog_[0-9]+_[A-Za-z0-9_]{0," + std::to_string(kPrefixChars) +
                                   "}[0-9]{4}_[0-9]{4}_[0-9]{6}_[0-9]{2,}\\.txt");
  return sPattern;
}

// A name as the writer forms it, from the input's bytes.
std::string writerName(const uint8_t* data, size_t size) {
  static const char kPrefixSet[] = "ABCNEZaz09_";
  uint32_t word = 0;
  for (size_t i = 0; i < size && i < 4; ++i) word = (word << 8) | data[i];
  const int pid = static_cast<int>(word & 0x7fffffff);
  std::string prefix;
  for (size_t i = 4; i < size && prefix.size() < kPrefixChars && data[i] != 0xff; ++i) {
    prefix += kPrefixSet[data[i] % (sizeof(kPrefixSet) - 1)];
  }
  const int seq = size > 0 ? 1 + data[size - 1] * 7 : 1;
  char name[FileJogWriter::kPathMax];
  snprintf(name, sizeof(name), "cam_jog_%d_%s%s_%02d.txt", pid, prefix.c_str(), "2024_0131_235959",
           seq);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kNameMax) return 0;
  // Directory entry names hold no NUL: the name ends at the first one.
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string entry = name.substr(0, name.find('\0'));
  if (FileJogWriter::isOwnFileName(entry.c_str()) != std::regex_match(entry, ownName())) {
    fprintf(stderr, "isOwnFileName disagrees with the pattern on \"%s\"\n", entry.c_str());
    abort();
  }
  const std::string formed = writerName(data, size);
  if (!FileJogWriter::isOwnFileName(formed.c_str())) {
    fprintf(stderr, "a name the writer forms is refused: \"%s\"\n", formed.c_str());
    abort();
  }
  return 0;
}
