// The unwind of a signal handler: libunwind's local cursor started from the signal's context,
// modules from the loader's lock-free lookup, build ids from the mapped program headers, and
// every line formatted by hand (no stdio in a handler).
//
// Threading: sProgramPath is written by prepareSignalBacktrace before any handler that uses it
// is installed (installing the handler orders it), and only read afterwards.
#include "jogplatform/SignalBacktrace.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <elf.h>
#include <libunwind.h>
#include <link.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "jogplatform/SignalSafeLine.h"

namespace Optik {
namespace Utils {
namespace Backtrace {

namespace {

constexpr size_t kPathSize = 512;
constexpr size_t kNameSize = 256;  // a function name longer than this is cut
constexpr const char* kUnknown = "??";
constexpr uint32_t kGnuNoteNameSize = 4;  // "GNU" and its NUL

char sProgramPath[kPathSize];

using Line = Optik::Utils::SignalSafeLine;

bool inside(const dl_find_object& object, uintptr_t start, size_t size) {
  const uintptr_t low = reinterpret_cast<uintptr_t>(object.dlfo_map_start);
  const uintptr_t high = reinterpret_cast<uintptr_t>(object.dlfo_map_end);
  return start >= low && start <= high && size <= high - start;
}

// The GNU build-id note among the notes of [at, at + size); null when there is none.
const uint8_t* buildIdInNotes(uintptr_t at, size_t size, size_t* length) {
  const uintptr_t end = at + size;
  while (end - at >= sizeof(ElfW(Nhdr))) {
    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
    const uintptr_t name = at + sizeof(ElfW(Nhdr));
    const uintptr_t desc = name + ((note->n_namesz + 3u) & ~3u);
    const uintptr_t next = desc + ((note->n_descsz + 3u) & ~3u);
    if (next > end || next <= at) return nullptr;
    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == kGnuNoteNameSize &&
        memcmp(reinterpret_cast<const char*>(name), "GNU", kGnuNoteNameSize) == 0) {
      *length = note->n_descsz;
      return reinterpret_cast<const uint8_t*>(desc);
    }
    at = next;
  }
  return nullptr;
}

// The build id from the module's own mapped headers. The loader maps the ELF header at the start
// of the first segment; everything read is checked to lie in the module's mapping first.
const uint8_t* buildIdOf(const dl_find_object& object, size_t* length) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(object.dlfo_map_start);
  if (!inside(object, start, sizeof(ElfW(Ehdr)))) return nullptr;
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(start);
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return nullptr;
  const uintptr_t table = start + header->e_phoff;
  if (!inside(object, table, size_t{header->e_phnum} * sizeof(ElfW(Phdr)))) return nullptr;
  const auto* phdrs = reinterpret_cast<const ElfW(Phdr)*>(table);
  const uintptr_t bias = object.dlfo_link_map->l_addr;
  for (ElfW(Half) i = 0; i < header->e_phnum; ++i) {
    if (phdrs[i].p_type != PT_NOTE) continue;
    const uintptr_t notes = bias + phdrs[i].p_vaddr;
    if (!inside(object, notes, phdrs[i].p_memsz)) continue;
    if (const uint8_t* id = buildIdInNotes(notes, phdrs[i].p_memsz, length)) return id;
  }
  return nullptr;
}

// The loader relocates the dynamic section's addresses in place, except in objects whose dynamic
// section is read-only (the vDSO): a value below the load bias is still a file address.
uintptr_t dynamicAddress(ElfW(Addr) value, uintptr_t bias) {
  return value < bias ? bias + value : value;
}

// The number of dynamic symbols: the chain count of DT_HASH, else one past the highest symbol
// that DT_GNU_HASH chains. Zero when a table lies outside the module.
size_t dynamicSymbolCount(const dl_find_object& object, uintptr_t hash, uintptr_t gnuHash) {
  if (hash != 0 && inside(object, hash, 2 * sizeof(uint32_t))) {
    return reinterpret_cast<const uint32_t*>(hash)[1];
  }
  if (gnuHash == 0 || !inside(object, gnuHash, 4 * sizeof(uint32_t))) return 0;
  const auto* header = reinterpret_cast<const uint32_t*>(gnuHash);
  const uint32_t buckets = header[0], first = header[1], bloomWords = header[2];
  const uintptr_t bucketsAt = gnuHash + 4 * sizeof(uint32_t) + bloomWords * sizeof(ElfW(Addr));
  if (!inside(object, bucketsAt, size_t{buckets} * sizeof(uint32_t))) return 0;
  const auto* bucket = reinterpret_cast<const uint32_t*>(bucketsAt);
  uint32_t last = 0;
  for (uint32_t i = 0; i < buckets; ++i) last = bucket[i] > last ? bucket[i] : last;
  if (last < first) return first;
  const auto* chain = bucket + buckets;
  for (;; ++last) {
    const uintptr_t link = reinterpret_cast<uintptr_t>(&chain[last - first]);
    if (!inside(object, link, sizeof(uint32_t))) return 0;
    if ((chain[last - first] & 1u) != 0) return last + 1;  // the end of the last chain
  }
}

// The name of the exported function that starts at start, from the dynamic symbol table as the
// loader mapped it; null when none does. (The full symbol table is not mapped: reading it would
// mean opening the file.)
const char* exportedFunctionAt(const dl_find_object& object, uintptr_t start) {
  const uintptr_t bias = object.dlfo_link_map->l_addr;
  uintptr_t symbols = 0, strings = 0, hash = 0, gnuHash = 0;
  size_t stringsSize = 0;
  for (const ElfW(Dyn)* d = object.dlfo_link_map->l_ld;
       d != nullptr && inside(object, reinterpret_cast<uintptr_t>(d), sizeof(*d)) &&
       d->d_tag != DT_NULL;
       ++d) {
    if (d->d_tag == DT_SYMTAB) symbols = dynamicAddress(d->d_un.d_ptr, bias);
    if (d->d_tag == DT_STRTAB) strings = dynamicAddress(d->d_un.d_ptr, bias);
    if (d->d_tag == DT_STRSZ) stringsSize = d->d_un.d_val;
    if (d->d_tag == DT_HASH) hash = dynamicAddress(d->d_un.d_ptr, bias);
    if (d->d_tag == DT_GNU_HASH) gnuHash = dynamicAddress(d->d_un.d_ptr, bias);
  }
  const size_t count = dynamicSymbolCount(object, hash, gnuHash);
  if (symbols == 0 || strings == 0 || !inside(object, strings, stringsSize) ||
      !inside(object, symbols, count * sizeof(ElfW(Sym)))) {
    return nullptr;
  }
  const auto* symbol = reinterpret_cast<const ElfW(Sym)*>(symbols);
  // ELF64_ST_TYPE: the type bits are the same in both ELF classes.
  for (size_t i = 0; i < count; ++i) {
    if (ELF64_ST_TYPE(symbol[i].st_info) == STT_FUNC && symbol[i].st_shndx != SHN_UNDEF &&
        bias + symbol[i].st_value == start && symbol[i].st_name < stringsSize) {
      return reinterpret_cast<const char*>(strings + symbol[i].st_name);
    }
  }
  return nullptr;
}

// " (<function>+<offset>)" for a function that the module exports. Where the function starts
// comes from its unwind information, so a function that no symbol names never takes the name of
// the exported one before it.
void appendName(const dl_find_object& object, unw_cursor_t* cursor, uintptr_t pc, Line* line) {
  unw_proc_info_t info;
  if (unw_get_proc_info(cursor, &info) != 0 || info.start_ip == 0 || info.start_ip > pc) return;
  const char* name = exportedFunctionAt(object, static_cast<uintptr_t>(info.start_ip));
  if (name == nullptr || name[0] == '\0') return;
  line->text(" (");
  line->bytes(name, strnlen(name, kNameSize));
  line->text("+");
  line->number(pc - static_cast<uintptr_t>(info.start_ip), 10, 1, '0');
  line->text(")");
}

void putFrame(int index, unw_cursor_t* cursor, uintptr_t pc, FrameLineSink sink, void* arg) {
  Line line;
  line.text("  #");
  line.number(static_cast<uint64_t>(index), 10, 2, '0');
  line.text(" pc 0x");
  // A return address may be the first byte after its module (a call at the very end): the byte
  // before it is the call's.
  dl_find_object object;
  const uintptr_t lookup = index > 0 ? pc - 1 : pc;
  if (_dl_find_object(reinterpret_cast<void*>(lookup), &object) != 0 ||
      object.dlfo_link_map == nullptr) {
    line.number(pc, 16, 1, '0');
    line.text(" ");
    line.text(kUnknown);
    sink(arg, line.data(), line.size());
    return;
  }
  line.number(pc - object.dlfo_link_map->l_addr, 16, 1, '0');
  line.text(" ");
  const char* path = object.dlfo_link_map->l_name;
  line.text(path != nullptr && path[0] != '\0' ? path : sProgramPath[0] ? sProgramPath : kUnknown);
  appendName(object, cursor, pc, &line);
  size_t idLength = 0;
  if (const uint8_t* id = buildIdOf(object, &idLength)) {
    line.text(" (BuildId: ");
    for (size_t i = 0; i < idLength; ++i) line.number(id[i], 16, 2, '0');
    line.text(")");
  }
  sink(arg, line.data(), line.size());
}

}  // namespace

void prepareSignalBacktrace() {
  char path[kPathSize];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length > 0 && sProgramPath[0] == '\0') {
    memcpy(sProgramPath, path, static_cast<size_t>(length));
    sProgramPath[length] = '\0';
  }
  // The cache would take a lock in the handler; the first unwind initialises the unwinder.
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
    unw_proc_info_t info;
    unw_get_proc_info(&cursor, &info);
    unw_step(&cursor);
  }
}

int writeSignalBacktrace(void* context, FrameLineSink sink, void* arg) {
  if (context == nullptr || sink == nullptr) return 0;
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) {
    return 0;
  }
  int count = 0;
#if defined(__aarch64__)
  // A call through a null pointer faults at address 0 before the callee has saved anything, and
  // there is no unwind information at 0: the caller's return address is still in the link
  // register (x30). (On x86-64 the call pushed it, and libunwind finds it on the stack.)
  unw_word_t faultPc = 1;
  if (unw_get_reg(&cursor, UNW_REG_IP, &faultPc) == 0 && faultPc == 0) {
    putFrame(count++, &cursor, 0, sink, arg);
    const unw_word_t returnTo = static_cast<ucontext_t*>(context)->uc_mcontext.regs[30];
    if (returnTo == 0 || unw_set_reg(&cursor, UNW_REG_IP, returnTo) != 0) return count;
  }
#endif
  do {
    unw_word_t pc = 0;
    // A call through a null pointer faults at address 0: still a frame, and its caller follows.
    if (unw_get_reg(&cursor, UNW_REG_IP, &pc) != 0 || (pc == 0 && count > 0)) break;
    putFrame(count, &cursor, static_cast<uintptr_t>(pc), sink, arg);
    ++count;
  } while (count < kMaxSignalFrames && unw_step(&cursor) > 0);
  return count;
}

}  // namespace Backtrace
}  // namespace Utils
}  // namespace Optik
