// What the parse threads paired in a chunk, merged into the model.
#include <algorithm>

#include "ChunkPairs.h"
#include "RunModel.h"

namespace JogView {

void RunModel::noteTime(const LogRecord& r) {
  const int64_t ts = toMicros(r);
  ProcessState& proc = process(r.pid);
  if (ts > proc.lastTs) proc.lastTs = ts;
  if (ts > proc.maxLogTs) proc.maxLogTs = ts;
  if (ts < run.firstTs) run.firstTs = ts;
  if (ts > run.lastTs) run.lastTs = ts;
}

void RunModel::noteChunkStart(const ChunkPairs& pairs) {
  if (pairs.hasTime) noteTime(pairs.firstTime);
}

void RunModel::noteChunkEnd(size_t records) { chunkBase += records; }

void RunModel::addChunkTotals(const ChunkPairs& pairs, const std::vector<uint32_t>& global) {
  if (!pairs.hasTime) {
    chunkBase += pairs.recordsParsed;
    return;
  }
  noteTime(pairs.lastTime);
  run.linesRead += pairs.lines;
  run.files.back().lines += pairs.lines;
  run.requestEvents += pairs.requestEvents;
  run.funcEvents += pairs.funcEvents;
  run.openScopeCount += pairs.unfinishedScopes;
  for (size_t local = 0; local < pairs.scopes.size(); ++local) {
    const ChunkPairs::ScopeTotal& total = pairs.scopes[local];
    if (total.count == 0) continue;
    const uint32_t name = global[local];
    if (name >= run.scopes.size()) run.scopes.resize(name + 1);
    ScopeStats& stats = run.scopes[name];
    stats.count += total.count;
    stats.totalMicros += total.total;
    stats.maxMicros = std::max(stats.maxMicros, total.max);
  }
  std::vector<uint32_t> moduleOf(pairs.modules.size());
  for (size_t i = 0; i < pairs.modules.size(); ++i) {
    const ChunkPairs::ModuleTotal& total = pairs.modules[i];
    moduleOf[i] = moduleIndex(total.moduleId, global[total.name]);
    std::vector<uint32_t>& residences = run.modules[moduleOf[i]].residences;
    residences.insert(residences.end(), total.residences.begin(), total.residences.end());
  }
  // An enter the chunk paired replaced any enter of the same request an earlier chunk left open.
  // Only an enter before the pair's in the stream was replaced; one after it stays open.
  ProcessState& proc = process(pairs.pid);
  if (!proc.open.empty()) {
    for (const ChunkPairs::PairedResidence& p : pairs.paired) {
      const uint64_t key = residenceKey(typeIndex(global[p.type]), moduleOf[p.module], p.serial);
      const Residence* open = proc.open.find(key);
      if (open != nullptr && open->position < chunkBase + p.enterIndex) proc.open.erase(key);
    }
  }
  chunkBase += pairs.recordsParsed;
}

}  // namespace JogView
