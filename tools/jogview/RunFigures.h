// The tables both reports show, computed once from a finished model: request residence per
// module (count, p50, p90, p99, max; nearest-rank percentiles over every residence) and time per
// function or scope (count, total, max).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RunData.h"

namespace JogView {

struct ModuleRow {
  std::string name;
  uint32_t moduleId = 0;
  uint64_t count = 0, neverLeft = 0;
  int64_t p50 = 0, p90 = 0, p99 = 0, max = 0;  // microseconds, of the stays that ended
  // The longest stay, open ones counted up to the end of their process's records: what ranks
  // the modules, so a request stuck in one puts that module first.
  int64_t longest = 0;
  bool longestOpen = false;
  // Named by a watchdog TIMEOUT as the suspect: ranked first. A module upstream of a stall
  // (the device layer holding the app request) holds its request a little longer than the
  // stalled module does, so the longest stay alone would put it first.
  bool suspect = false;
};

struct ScopeRow {
  std::string name;
  uint64_t count = 0;
  int64_t total = 0, max = 0;  // microseconds
};

struct RunFigures {
  std::vector<ModuleRow> modules;  // suspects first, then by the longest stay, longest first
  std::vector<ScopeRow> scopes;    // by total time, highest first
};

RunFigures computeFigures(const RunData& run);

// The nearest-rank percentile q (0..1] of sorted values.
int64_t percentile(const std::vector<uint32_t>& sorted, double q);

// A row's longest stay, "2012.345 ms (open)" when a stay that never ended is the longest.
std::string longestText(const ModuleRow& row);

// "12.345 ms" style text of microseconds.
std::string formatMillis(int64_t micros);

// The time of a model's timestamp as the log's lines show it, "2026-12-25 14:33:50.123" (the
// device's local time); a trace file's clock (time since boot) gives "trace clock 12.345678 s".
std::string formatWallClock(int64_t micros);

}  // namespace JogView
