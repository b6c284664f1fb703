// Frame lines from elfutils' libdw: the modules of the process as /proc/self/maps lists them, the
// symbol from each object's full symbol table, the source position from its DWARF line table or
// from a separate debug file (the standard search: the object's folder, .debug, /usr/lib/debug
// and its .build-id tree).
//
// Threading: the session's lock serialises every use of its Dwfl, which is not safe for concurrent
// callers. Lock order: the unwinder's sUnwindLock, then this lock.
#include "jogplatform/Symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

struct Symbolizer::Session {
  std::mutex lock;
  bool started = false;  // the first lookup has tried to read the modules
  Dwfl* dwfl = nullptr;  // null once started: libdw could not read the process
  uint64_t reportedGeneration = 0;
  // libdw keeps a pointer to the callbacks for the session's lifetime.
  Dwfl_Callbacks callbacks{};

  ~Session() {
    if (dwfl != nullptr) dwfl_end(dwfl);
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
  const char* object =
      dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  appendNumbered(out, index, pc - static_cast<uintptr_t>(start),
                 object != nullptr && object[0] != '\0' ? object : kUnknown);
  GElf_Off offset = 0;
  GElf_Sym symbol;
  const char* name =
      dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
  appendFunction(out, name, static_cast<uintptr_t>(offset) + (pc - lookup));
  int line = 0;
  Dwfl_Line* source = dwfl_module_getsrc(module, lookup);
  const char* file = source != nullptr
                         ? dwfl_lineinfo(source, nullptr, &line, nullptr, nullptr, nullptr)
                         : nullptr;
  if (file != nullptr && file[0] != '\0' && line > 0) {
    out->push_back(' ');
    out->append(file);
    out->push_back(':');
    out->append(std::to_string(line));
  }
  out->push_back('\n');
}

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
