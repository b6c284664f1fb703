#include "RunFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace JogView {

int64_t percentile(const std::vector<uint32_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  rank = std::max<size_t>(1, std::min(rank, sorted.size()));
  return sorted[rank - 1];
}

std::string formatMillis(int64_t micros) {
  char text[32];
  snprintf(text, sizeof text, "%.3f ms", static_cast<double>(micros) / 1000.0);
  return text;
}

RunFigures computeFigures(RunModel& model) {
  RunFigures figures;
  for (ModuleStats& stats : model.modules) {
    std::sort(stats.residences.begin(), stats.residences.end());
    ModuleRow row;
    row.name = std::string(model.names[stats.name]);
    row.moduleId = stats.moduleId;
    row.count = stats.residences.size();
    row.neverLeft = stats.neverLeft;
    row.p50 = percentile(stats.residences, 0.50);
    row.p90 = percentile(stats.residences, 0.90);
    row.p99 = percentile(stats.residences, 0.99);
    row.max = stats.residences.empty() ? 0 : stats.residences.back();
    figures.modules.push_back(std::move(row));
  }
  std::stable_sort(figures.modules.begin(), figures.modules.end(),
                   [](const ModuleRow& a, const ModuleRow& b) { return a.p99 > b.p99; });
  for (size_t id = 0; id < model.scopes.size(); ++id) {
    const ScopeStats& stats = model.scopes[id];
    if (stats.count == 0) continue;
    figures.scopes.push_back(ScopeRow{std::string(model.names[static_cast<uint32_t>(id)]), stats.count,
                                      stats.totalMicros, stats.maxMicros});
  }
  std::stable_sort(figures.scopes.begin(), figures.scopes.end(),
                   [](const ScopeRow& a, const ScopeRow& b) { return a.total > b.total; });
  return figures;
}

}  // namespace JogView
