// Names the code addresses of this process for the unwinders' frame lines:
// `  #NN pc 0x<hex> <object path> (<function>+<offset>)`, followed by ` <file>:<line>` when the
// object (or its separate debug file, found by build-id under /usr/lib/debug) has line
// information, then, for inlined code, the sites it was inlined at, innermost first:
// ` (inlined by) <file>:<line>`. An address that has no line entry of its own gets no file:line.
// Separate debug files are also searched in the folders of the environment variable
// JOG_DEBUGINFO_PATH (colon-separated) when it is set. The function comes from the object's full
// symbol table, so functions that no dynamic symbol names (a program linked without exporting its
// symbols, `static` functions, hidden library functions) are named too; C++ names are demangled. An
// address with no symbol reads `(??+0)`, one in no module `?? (??+0)`.
//
// One session reads the process's modules from /proc/self/maps on first use (tens of
// milliseconds, most of it loading symbol and line tables as they are first needed) and reads
// them again when an address falls outside them after a library was loaded or unloaded; later
// lookups cost microseconds. When the modules cannot be read, names come from the dynamic symbols
// only, and one WARN line under the tag "Backtrace" says so.
//
// Threading: callable from any thread; one lock inside serialises the lookups of a session. It
// allocates and takes locks, so it must not be called from a signal handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Optik {
namespace Utils {
namespace Backtrace {

class Symbolizer {
 public:
  Symbolizer();
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // Appends the line of frame number index (with its line end). A return address points after
  // its call, so it is looked up one byte earlier: a call at the very end of a function stays
  // with that function and its line is the line of the call.
  void appendFrame(std::string* out, int index, uintptr_t pc, bool returnAddress);

  // Offline, for frames of another process or of a past one (a crash file's): the line of frame
  // index for offset in the module file at path, offset being the address in the file's own ELF
  // addresses. buildId (hex digits, empty when unknown) must be the file's; when it is not, or
  // the file is gone, the debug file of that build id is read instead (.build-id/<xx>/<rest>.debug
  // under /usr/lib/debug or the folders of JOG_DEBUGINFO_PATH). False, nothing appended, when
  // neither can be read.
  bool appendFileFrame(std::string* out, int index, const std::string& path,
                       const std::string& buildId, uintptr_t offset, bool returnAddress);

  // The session of the process that the unwinders use.
  static Symbolizer& process();

 private:
  struct Session;
  std::unique_ptr<Session> mSession;
};

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
