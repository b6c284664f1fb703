/*
 * Computes the module and scope tables from a RunData and formats times as text. computeFigures
 * leaves the run unchanged: it selects percentiles from a copy of each module's residences, marks
 * the suspects that timeouts name and sorts both tables. It shares rankOf with percentile, so
 * selecting from unsorted values and indexing sorted ones give the same result.
 */
#include "RunFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace JogView {

namespace {

// Returns a zero-based index: of 200 values, q 0.99 gives rank 198 and index 197. The clamp keeps
// a q of 0 or above 1 inside the values. For size 0 it still returns 0, so callers test for empty
// first.
size_t rankOf(size_t size, double q) {
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(size)));
  return std::max<size_t>(1, std::min(rank, size)) - 1;
}

}  // namespace

// The values must already be in ascending order; nothing here checks it.
int64_t percentile(const std::vector<uint32_t>& sorted, double q) {
  return sorted.empty() ? 0 : sorted[rankOf(sorted.size(), q)];
}

std::string formatMillis(int64_t micros) {
  char text[32];
  snprintf(text, sizeof text, "%.3f ms", static_cast<double>(micros) / 1000.0);
  return text;
}

std::string longestText(const ModuleRow& row) {
  return formatMillis(row.longest) + (row.longestOpen ? " (open)" : "") +
         (row.suspect ? " suspect" : "");
}

std::string formatWallClock(int64_t micros) {
  // Log times count from 1970 in local time; a trace clock of a machine up for years stays below.
  constexpr int64_t kWallClockFrom = 15LL * 365 * 86400 * 1000000;  // 1985
  char text[48];
  if (micros < kWallClockFrom) {
    snprintf(text, sizeof text, "trace clock %.6f s", static_cast<double>(micros) / 1e6);
    return text;
  }
  const time_t seconds = static_cast<time_t>(micros / 1000000);
  struct tm civil;
  gmtime_r(&seconds, &civil);  // the stamp is the local time already: no zone applies
  // strftime returns the length without the terminator, so the milliseconds are written from there
  // on, over the old terminator.
  const size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &civil);
  snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(micros / 1000 % 1000));
  return text;
}

RunFigures computeFigures(const RunData& run) {
  RunFigures figures;
  std::vector<uint32_t> v;
  for (const ModuleStats& stats : run.modules) {
    // Selection in rising ranks on a copy (one module's at a time): each nth_element works on
    // the part above the previous rank.
    v = stats.residences;
    ModuleRow row;
    int64_t* const targets[] = {&row.p50, &row.p90, &row.p99};
    const double ranks[] = {0.50, 0.90, 0.99};
    size_t from = 0;
    for (size_t i = 0; i < 3 && !v.empty(); ++i) {
      const size_t at = rankOf(v.size(), ranks[i]);
      // The next round starts at this position, so the ranks have to rise. In a small module
      // several ranks can fall on the same element, which is then selected again.
      std::nth_element(v.begin() + from, v.begin() + at, v.end());
      *targets[i] = v[at];
      from = at;
    }
    row.name = std::string(run.names[stats.name]);
    row.moduleId = stats.moduleId;
    row.count = stats.residences.size();
    row.neverLeft = stats.neverLeft;
    // The selections left nothing larger than v[from] in front of it, so the maximum is found from
    // there on without a full scan.
    row.max = v.empty() ? 0 : *std::max_element(v.begin() + from, v.end());
    // An open stay wins a tie with the longest finished one. The -1 that stands for no open stay
    // never wins, as max is at least 0.
    row.longestOpen = stats.longestOpen >= row.max && stats.longestOpen >= 0;
    row.longest = row.longestOpen ? stats.longestOpen : row.max;
    char label[96];
    // Has to be spelled exactly as Timeout::suspect is, "name:id" with the ID in lower-case hex,
    // since the two are compared as whole strings.
    snprintf(label, sizeof label, "%s:%x", row.name.c_str(), row.moduleId);
    for (const Timeout& timeout : run.timeouts)
      row.suspect = row.suspect || timeout.suspect == label;
    figures.modules.push_back(std::move(row));
  }
  // Each key decides only when those before it are equal. Modules known from a trace all have ID
  // 0, and the stable sort leaves them in the run's order if everything else ties.
  std::stable_sort(figures.modules.begin(), figures.modules.end(),
                   [](const ModuleRow& a, const ModuleRow& b) {
                     if (a.suspect != b.suspect) return a.suspect;
                     if (a.longest != b.longest) return a.longest > b.longest;
                     return a.p99 != b.p99 ? a.p99 > b.p99 : a.moduleId < b.moduleId;
                   });
  for (size_t id = 0; id < run.scopes.size(); ++id) {
    const ScopeStats& stats = run.scopes[id];
    // The index is a name's id, so a slot may belong to a name that was never timed as a scope; it
    // gets no row.
    if (stats.count == 0) continue;
    figures.scopes.push_back(ScopeRow{std::string(run.names[static_cast<uint32_t>(id)]),
                                      stats.count, stats.totalMicros, stats.maxMicros});
  }
  std::stable_sort(figures.scopes.begin(), figures.scopes.end(),
                   [](const ScopeRow& a, const ScopeRow& b) {
                     return a.total != b.total ? a.total > b.total : a.name < b.name;
                   });
  return figures;
}

}  // namespace JogView
