// Frame lines from elfutils' libdw: the modules of the process as /proc/self/maps lists them, the
// symbol from each object's full symbol table, the source position from its DWARF line table or
// from a separate debug file (the standard search: the object's folder, .debug, /usr/lib/debug
// and its .build-id tree), the inline chain from the DWARF scopes around the address. Offline, a
// second Dwfl of the session reads module files as a crash file names them, each checked against
// the build id recorded with the frame.
//
// Threading: the session's lock serialises every use of its two Dwfls, which are not safe for
// concurrent callers. Lock order: the unwinder's sUnwindLock, then this lock.
#include "jogplatform/Symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Backtrace {

namespace {

constexpr const char* kTag = "Backtrace";
constexpr const char* kUnknown = "??";
constexpr size_t kNumberSize = 64;  // "  #NN pc 0x<hex> " and "+<offset>)" pieces

// The loader counts every object it maps and unmaps; a changed sum means the module list read
// from /proc/self/maps may be out of date.
uint64_t loaderGeneration() {
  uint64_t generation = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* data) -> int {
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
          *static_cast<uint64_t*>(data) = info->dlpi_adds + info->dlpi_subs;
        }
        return 1;  // the counters are the same in every entry
      },
      &generation);
  return generation;
}

void appendNumbered(std::string* out, int index, uintptr_t pc, const char* object) {
  char head[kNumberSize];
  snprintf(head, sizeof(head), "  #%02d pc 0x%" PRIxPTR " ", index, pc);
  out->append(head);
  out->append(object);
}

// " (<function>+<offset>)"; mangled names are demangled, a missing one reads ??+0. A dynamic
// symbol's version ("name@@GLIBC_2.34") is dropped: it is not part of the function's name.
void appendFunction(std::string* out, const char* symbol, uintptr_t offset) {
  // On arm64 the symbol tables also hold mapping symbols ("$x" starts code, "$d" data), which
  // name no function: a linkage stub would read ($x+N).
  if (symbol == nullptr || symbol[0] == '\0' || symbol[0] == '$') {
    out->append(" (??+0)");
    return;
  }
  const std::string name(symbol, strcspn(symbol, "@"));
  int status = 0;
  char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  out->append(" (");
  out->append(status == 0 && demangled != nullptr ? demangled : name.c_str());
  free(demangled);
  char tail[kNumberSize];
  snprintf(tail, sizeof(tail), "+%" PRIuPTR ")", offset);
  out->append(tail);
}

// The names the dynamic linker knows: exported symbols only.
void appendFromDynamicSymbols(std::string* out, int index, uintptr_t pc, uintptr_t lookup) {
  Dl_info info;
  std::memset(&info, 0, sizeof(info));
  if (dladdr(reinterpret_cast<void*>(lookup), &info) == 0) {
    appendNumbered(out, index, pc, kUnknown);
    out->append(" (??+0)\n");
    return;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  const char* object =
      info.dli_fname != nullptr && info.dli_fname[0] != '\0' ? info.dli_fname : kUnknown;
  appendNumbered(out, index, pc - base, object);
  appendFunction(out, info.dli_sname, pc - reinterpret_cast<uintptr_t>(info.dli_saddr));
  out->push_back('\n');
}

void appendPosition(std::string* out, const char* lead, const char* file, uint64_t line) {
  out->append(lead);
  out->append(file);
  out->push_back(':');
  out->append(std::to_string(line));
}

// The sites where the inlined code at address (in the unit's own addresses) was inlined,
// innermost first: each inlined call's file and line in the code around it.
void appendInlineChain(std::string* out, Dwarf_Die* unit, Dwarf_Addr address) {
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes(unit, address, &scopes);
  Dwarf_Files* files = nullptr;
  size_t fileCount = 0;
  if (count > 0 && dwarf_getsrcfiles(unit, &files, &fileCount) == 0) {
    for (int i = 0; i < count; ++i) {
      if (dwarf_tag(&scopes[i]) != DW_TAG_inlined_subroutine) continue;
      Dwarf_Attribute attribute;
      Dwarf_Word file = 0, line = 0;
      if (dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_file, &attribute), &file) != 0 ||
          dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_line, &attribute), &line) != 0) {
        continue;
      }
      const char* name = file < fileCount ? dwarf_filesrc(files, file, nullptr, nullptr) : nullptr;
      if (name != nullptr) appendPosition(out, " (inlined by) ", name, line);
    }
  }
  free(scopes);
}

// " <file>:<line>" of the address's own line entry, then its inline chain. An address outside
// every unit with line information, or whose nearest line entry lies before its function (code
// of another unit, such as a start file's), has no line of its own: it gets none.
void appendSource(std::string* out, Dwfl_Module* module, Dwarf_Addr lookup,
                  Dwarf_Addr functionStart) {
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dwfl_module_addrdie(module, lookup, &bias);
  if (unit == nullptr || dwarf_haspc(unit, lookup - bias) <= 0) return;
  Dwfl_Line* source = dwfl_module_getsrc(module, lookup);
  Dwarf_Addr lineAddress = 0;
  int line = 0;
  const char* file = source != nullptr
                         ? dwfl_lineinfo(source, &lineAddress, &line, nullptr, nullptr, nullptr)
                         : nullptr;
  if (file == nullptr || file[0] == '\0' || line <= 0 || lineAddress < functionStart) return;
  appendPosition(out, " ", file, static_cast<uint64_t>(line));
  appendInlineChain(out, unit, lookup - bias);
}

// The frame line of lookup, an address of module's session; offset is what the line shows.
void appendModuleFrame(std::string* out, int index, Dwfl_Module* module, uintptr_t offset,
                       uintptr_t lookup, uintptr_t pcAdjust) {
  const char* object =
      dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  appendNumbered(out, index, offset, object != nullptr && object[0] != '\0' ? object : kUnknown);
  GElf_Off symbolOffset = 0;
  GElf_Sym symbol;
  const char* name =
      dwfl_module_addrinfo(module, lookup, &symbolOffset, &symbol, nullptr, nullptr, nullptr);
  appendFunction(out, name, static_cast<uintptr_t>(symbolOffset) + pcAdjust);
  appendSource(out, module, lookup, name != nullptr ? lookup - symbolOffset : lookup);
  out->push_back('\n');
}

// Debug files are searched where the standard search looks (the object's folder, its .debug
// folder, /usr/lib/debug), then in the folders of JOG_DEBUGINFO_PATH (separated by colons).
char** debuginfoPath() {
  static std::string folders = [] {
    const char* more = getenv("JOG_DEBUGINFO_PATH");
    return std::string(":.debug:/usr/lib/debug") + (more != nullptr ? ":" : "") +
           (more != nullptr ? more : "");
  }();
  static char* path = &folders[0];
  return &path;
}

std::string buildIdOf(Dwfl_Module* module) {
  const unsigned char* bits = nullptr;
  GElf_Addr where = 0;
  const int length = dwfl_module_build_id(module, &bits, &where);
  std::string hex;
  for (int i = 0; i < length; ++i) {
    char digits[3];
    snprintf(digits, sizeof(digits), "%02x", bits[i]);
    hex += digits;
  }
  return hex;
}

// <folder>/.build-id/<first two digits>/<the rest>.debug in the first folder that has it.
std::string debugFileFor(const std::string& buildId) {
  if (buildId.size() < 3) return "";
  const std::string folders = *debuginfoPath();
  size_t at = 0;
  while (at <= folders.size()) {
    const size_t end = std::min(folders.find(':', at), folders.size());
    const std::string folder = folders.substr(at, end - at);
    at = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    const std::string file =
        folder + "/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug";
    if (access(file.c_str(), R_OK) == 0) return file;
  }
  return "";
}

}  // namespace

struct Symbolizer::Session {
  std::mutex lock;
  bool started = false;  // the first lookup has tried to read the modules
  Dwfl* dwfl = nullptr;  // null once started: libdw could not read the process
  uint64_t reportedGeneration = 0;
  // libdw keeps a pointer to the callbacks for the session's lifetime.
  Dwfl_Callbacks callbacks{};

  // Offline: modules read from their files, each once (key: path and build id; null when
  // neither the file nor a debug file matches).
  Dwfl* offline = nullptr;
  Dwfl_Callbacks offlineCallbacks{};
  std::map<std::string, Dwfl_Module*> offlineModules;

  ~Session() {
    if (dwfl != nullptr) dwfl_end(dwfl);
    if (offline != nullptr) dwfl_end(offline);
  }

  Dwfl_Module* reportOffline(const std::string& name, const std::string& file) {
    dwfl_report_begin_add(offline);
    Dwfl_Module* module = dwfl_report_offline(offline, name.c_str(), file.c_str(), -1);
    dwfl_report_end(offline, nullptr, nullptr);
    return module;
  }

  // The file at path when its build id is buildId (or buildId is empty), else the debug file
  // of that build id, reported under path's name.
  Dwfl_Module* offlineModule(const std::string& path, const std::string& buildId) {
    const std::string key = path + '\n' + buildId;
    const auto known = offlineModules.find(key);
    if (known != offlineModules.end()) return known->second;
    if (offline == nullptr) {
      offlineCallbacks.find_elf = dwfl_build_id_find_elf;
      offlineCallbacks.find_debuginfo = dwfl_standard_find_debuginfo;
      offlineCallbacks.section_address = dwfl_offline_section_address;
      offlineCallbacks.debuginfo_path = debuginfoPath();
      offline = dwfl_begin(&offlineCallbacks);
      if (offline == nullptr) return nullptr;
    }
    Dwfl_Module* module = access(path.c_str(), R_OK) == 0 ? reportOffline(path, path) : nullptr;
    if (module != nullptr && !buildId.empty() && buildIdOf(module) != buildId) module = nullptr;
    if (module == nullptr) {
      const std::string debugFile = debugFileFor(buildId);
      if (!debugFile.empty()) module = reportOffline(path, debugFile);
    }
    offlineModules[key] = module;
    return module;
  }

  bool report() {
    reportedGeneration = loaderGeneration();
    dwfl_report_begin(dwfl);
    const int failed = dwfl_linux_proc_report(dwfl, getpid());
    // Modules reported again are kept with their loaded tables; the others are dropped.
    return dwfl_report_end(dwfl, nullptr, nullptr) == 0 && failed == 0;
  }

  void start() {
    started = true;
    callbacks.find_elf = dwfl_linux_proc_find_elf;
    callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks.debuginfo_path = debuginfoPath();
    dwfl = dwfl_begin(&callbacks);
    if (dwfl != nullptr && report()) return;
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "libdw cannot read the modules of this process (%s): back traces name "
                        "exported functions only",
                        dwfl_errmsg(-1));
    if (dwfl != nullptr) dwfl_end(dwfl);
    dwfl = nullptr;
  }

  // dwfl_addrmodule may answer with the module before a gap for an address in that gap: only a
  // module whose range holds the address counts.
  Dwfl_Module* holding(uintptr_t address) {
    Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
    Dwarf_Addr low = 0, high = 0;
    if (module == nullptr ||
        dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr) ==
            nullptr ||
        address < low || address >= high) {
      return nullptr;
    }
    return module;
  }

  Dwfl_Module* moduleOf(uintptr_t address) {
    Dwfl_Module* module = holding(address);
    if (module == nullptr && loaderGeneration() != reportedGeneration) {
      report();
      module = holding(address);
    }
    return module;
  }
};

Symbolizer::Symbolizer() : mSession(new Session) {}

Symbolizer::~Symbolizer() = default;

Symbolizer& Symbolizer::process() {
  // Never destroyed: a thread may still be printing a back trace while the process exits.
  static Symbolizer* const sProcess = new Symbolizer();
  return *sProcess;
}

void Symbolizer::appendFrame(std::string* out, int index, uintptr_t pc, bool returnAddress) {
  const uintptr_t lookup = returnAddress && pc > 0 ? pc - 1 : pc;
  Session& session = *mSession;
  std::lock_guard<std::mutex> held(session.lock);
  if (!session.started) session.start();
  if (session.dwfl == nullptr) {
    appendFromDynamicSymbols(out, index, pc, lookup);
    return;
  }
  Dwfl_Module* module = session.moduleOf(lookup);
  if (module == nullptr) {
    appendNumbered(out, index, pc, kUnknown);
    out->append(" (??+0)\n");
    return;
  }
  Dwarf_Addr start = 0;
  dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  appendModuleFrame(out, index, module, pc - static_cast<uintptr_t>(start), lookup, pc - lookup);
}

bool Symbolizer::appendFileFrame(std::string* out, int index, const std::string& path,
                                 const std::string& buildId, uintptr_t offset, bool returnAddress) {
  Session& session = *mSession;
  std::lock_guard<std::mutex> held(session.lock);
  Dwfl_Module* module = session.offlineModule(path, buildId);
  if (module == nullptr) return false;
  Dwarf_Addr bias = 0;
  if (dwfl_module_getelf(module, &bias) == nullptr) return false;
  const uintptr_t adjust = returnAddress && offset > 0 ? 1 : 0;
  appendModuleFrame(out, index, module, offset, offset - adjust + bias, adjust);
  return true;
}

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
