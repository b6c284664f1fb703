#include "CrashSymbolizer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "jogplatform/Symbolizer.h"

namespace JogView {

namespace {

constexpr const char* kBuildIdMark = " (BuildId: ";
constexpr const char* kUnnamedFunction =
    " (??+";  // how the symbolizer writes a frame it cannot name

struct CrashFrame {
  int index = 0;
  uintptr_t offset = 0;
  std::string module;
  std::string buildId;
};

// `  #NN pc 0x<hex> <module>[ (<function>+<offset>)] (BuildId: <hex>)`; module paths hold no
// spaces (the loader's and the kernel's names of mapped files).
bool parseCrashFrame(const std::string& line, CrashFrame* frame) {
  const size_t mark = line.rfind(kBuildIdMark);
  if (line.rfind("  #", 0) != 0 || mark == std::string::npos || line.back() != ')') return false;
  char* end = nullptr;
  frame->index = static_cast<int>(strtol(line.c_str() + 3, &end, 10));
  if (end == line.c_str() + 3 || strncmp(end, " pc 0x", 6) != 0) return false;
  const char* hex = end + 6;
  frame->offset = static_cast<uintptr_t>(strtoull(hex, &end, 16));
  if (end == hex || *end != ' ') return false;
  const size_t moduleAt = static_cast<size_t>(end + 1 - line.c_str());
  const size_t moduleEnd = std::min(line.find(' ', moduleAt), mark);
  frame->module = line.substr(moduleAt, moduleEnd - moduleAt);
  const size_t idAt = mark + strlen(kBuildIdMark);
  frame->buildId = line.substr(idAt, line.size() - 1 - idAt);
  return !frame->module.empty();
}

// The named line of a crash frame, or the line as it stands when its module cannot be read.
std::string nameLine(Optik::Utils::Backtrace::Symbolizer& symbolizer, const std::string& line,
                     bool* isFrame) {
  CrashFrame frame;
  *isFrame = parseCrashFrame(line, &frame);
  if (!*isFrame) return line;
  std::string named;
  // Frame 0 is the faulting instruction; the others are return addresses.
  if (!symbolizer.appendFileFrame(&named, frame.index, frame.module, frame.buildId, frame.offset,
                                  frame.index > 0)) {
    return line;
  }
  if (!named.empty() && named.back() == '\n') named.pop_back();
  return named;
}

}  // namespace

std::string symbolizeText(const std::string& text) {
  Optik::Utils::Backtrace::Symbolizer symbolizer;
  std::istringstream in(text);
  std::string out;
  bool isFrame = false;
  for (std::string line; std::getline(in, line);) {
    out += nameLine(symbolizer, line, &isFrame);
    out += '\n';
  }
  return out;
}

bool symbolizeFile(const std::string& path, FILE* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string named = symbolizeText(text.str());
  fwrite(named.data(), 1, named.size(), out);
  return true;
}

std::string crashBacktrace(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Optik::Utils::Backtrace::Symbolizer symbolizer;
  std::string out, header, unnamed;
  bool isFrame = false;
  size_t unnamedCount = 0;
  for (std::string line; std::getline(in, line);) {
    const std::string named = nameLine(symbolizer, line, &isFrame);
    if (isFrame) {
      out += header + named + '\n';
      header.clear();
      CrashFrame frame;
      // Kept as written, or no function found: the module's debug information is missing.
      if ((named == line || named.find(kUnnamedFunction) != std::string::npos) &&
          parseCrashFrame(line, &frame) && unnamed.find(frame.module) == std::string::npos) {
        unnamed += (unnamedCount++ == 0 ? "" : ", ") + frame.module;
      }
    } else {
      header = line + '\n';  // the line that heads the frames (signal and thread), if they follow
    }
  }
  if (unnamedCount > 0) {
    out += "  (no debug information for " + unnamed +
           ": its frames are not named; install its debug files under /usr/lib/debug or name "
           "their folder in JOG_DEBUGINFO_PATH)\n";
  }
  return out;
}

}  // namespace JogView
