#include "ChunkPairs.h"

#include <algorithm>

namespace JogView {
namespace {

constexpr uint32_t kMaxLocalTypes = 1u << 12;  // type bits of a residence key

uint64_t localKey(uint32_t type, uint32_t module, uint32_t serial) {
  return (static_cast<uint64_t>(module) << 44) | (static_cast<uint64_t>(type) << 32) | serial;
}

bool timed(const LogRecord& r) {
  return r.kind != LineKind::Malformed && r.kind != LineKind::Blank &&
         r.kind != LineKind::Continued && r.kind != LineKind::CrashHeader &&
         r.kind != LineKind::Frame;
}

// A duration is a difference of a day's microseconds: both ends on the same day, in order.
bool sameDay(const LogRecord& enter, const LogRecord& exit) {
  return enter.month == exit.month && enter.day == exit.day && exit.dayMicros >= enter.dayMicros;
}

}  // namespace

void ChunkPairs::clear() {
  pid = 0;
  recordsParsed = 0;
  lines = requestEvents = funcEvents = unfinishedScopes = 0;
  scopes.clear();
  modules.clear();
  paired.clear();
  hasTime = false;
  moduleSlots.clear();
  stackOf.clear();
  stacks.clear();
  openResidences.clear();
}

uint32_t ChunkPairs::moduleSlot(uint32_t moduleId, uint32_t name) {
  if (const uint32_t* found = moduleSlots.find(moduleId)) return *found;
  const uint32_t slot = static_cast<uint32_t>(modules.size());
  moduleSlots.set(moduleId, slot);
  modules.push_back(ModuleTotal{moduleId, name, {}});
  return slot;
}

void ChunkPairs::funcEnter(const LogRecord& r, size_t i) {
  const uint32_t* slot = stackOf.find(r.tid);
  if (slot == nullptr) {
    stackOf.set(r.tid, static_cast<uint32_t>(stacks.size()));
    stacks.emplace_back();
    slot = stackOf.find(r.tid);
  }
  stacks[*slot].push_back(Open{i, r.name});
}

void ChunkPairs::funcExit(const std::vector<LogRecord>& rs, size_t i) {
  const LogRecord& r = rs[i];
  const uint32_t* slot = stackOf.find(r.tid);
  if (slot == nullptr) return;
  std::vector<Open>& stack = stacks[*slot];
  size_t depth = stack.size();
  while (depth > 0 && stack[depth - 1].name != r.name) --depth;
  if (depth == 0) {
    // The model pairs this exit with an earlier chunk's enter and closes what this chunk
    // opened above it: those enters must reach it too.
    stack.clear();
    return;
  }
  const LogRecord& enter = rs[stack[depth - 1].record];
  if (!sameDay(enter, r)) {
    stack.clear();
    return;
  }
  while (stack.size() > depth) {  // left open inside the pair: closed unfinished here
    drop[stack.back().record] = true;
    ++unfinishedScopes;
    ++funcEvents;
    ++lines;
    stack.pop_back();
  }
  if (r.name >= scopes.size()) scopes.resize(r.name + 1);
  ScopeTotal& total = scopes[r.name];
  const int64_t micros = r.dayMicros - enter.dayMicros;
  ++total.count;
  total.total += micros;
  total.max = std::max(total.max, micros);
  drop[stack.back().record] = true;
  drop[i] = true;
  stack.pop_back();
  funcEvents += 2;
  lines += 2;
}

void ChunkPairs::requestEnter(const LogRecord& r, size_t i) {
  const uint64_t key = localKey(r.type, moduleSlot(r.moduleId, r.module), r.serial);
  // A second enter without an exit replaces the first, as in the model: the first one then
  // only counts.
  if (const size_t* earlier = openResidences.find(key)) {
    drop[*earlier] = true;
    ++requestEvents;
    ++lines;
  }
  openResidences.set(key, i);
}

void ChunkPairs::requestExit(const std::vector<LogRecord>& rs, size_t i) {
  const LogRecord& r = rs[i];
  const uint32_t module = moduleSlot(r.moduleId, r.module);
  const uint64_t key = localKey(r.type, module, r.serial);
  const size_t* found = openResidences.find(key);
  if (found == nullptr) return;
  const LogRecord& enter = rs[*found];
  if (!sameDay(enter, r)) {
    openResidences.erase(key);
    return;
  }
  modules[module].residences.push_back(
      static_cast<uint32_t>(std::min<int64_t>(r.dayMicros - enter.dayMicros, UINT32_MAX)));
  paired.push_back(PairedResidence{r.type, module, r.serial, static_cast<uint32_t>(*found)});
  drop[*found] = true;
  drop[i] = true;
  openResidences.erase(key);
  requestEvents += 2;
  lines += 2;
}

void ChunkPairs::discard(const LogRecord& r) {
  // A discard closes the residence in the model: the enter must reach it.
  const uint32_t module = moduleSlot(r.moduleId, r.module);
  auto release = [&](uint32_t serial) { openResidences.erase(localKey(r.type, module, serial)); };
  if (!r.serialList) {
    release(r.serial);
  } else {
    forEachSerial(r.serials(), release);
  }
}

void ChunkPairs::pair(std::vector<LogRecord>* records) {
  std::vector<LogRecord>& rs = *records;
  recordsParsed = rs.size();
  drop.assign(rs.size(), false);
  bool pidSet = false;
  for (size_t i = 0; i < rs.size(); ++i) {
    const LogRecord& r = rs[i];
    if (!timed(r)) continue;
    if (!pidSet) {
      pid = r.pid;
      pidSet = true;
      hasTime = true;
      firstTime = r;
    }
    lastTime = r;
    // Pairs stay within one process and one day (a day's microseconds give the duration).
    if (r.pid != pid) continue;
    const bool typed = r.type < kMaxLocalTypes;
    switch (r.kind) {
      case LineKind::FuncEnter:
        funcEnter(r, i);
        break;
      case LineKind::FuncExit:
        funcExit(rs, i);
        break;
      case LineKind::Enter:
        if (typed) requestEnter(r, i);
        break;
      case LineKind::Exit:
        if (typed) requestExit(rs, i);
        break;
      case LineKind::Discard:
        if (typed) discard(r);
        break;
      default:
        break;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < rs.size(); ++i) {
    if (!drop[i]) rs[kept++] = rs[i];
  }
  rs.resize(kept);
}

}  // namespace JogView
