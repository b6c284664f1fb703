// Two sets of runs side by side, a base and a new one (the build before and after a change): per
// module the residence figures of both with their change, per function or scope the count and
// time, the anomalies only one side has, and what grew past a threshold, for a CI gate.
//
// Threading: plain values, built and read on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RunFigures.h"
#include "RunData.h"

namespace JogView {

struct CompareOptions {
  double failOverPct = -1;  // below 0: no gate
  // A module or scope is judged only with at least this many stays or calls on both sides: below
  // 100 the p99 is the largest, and one stay the scheduler held up moves it.
  uint64_t minCount = 100;
  // Nor when it grew by less than this: a percentage of a stay of 0.3 ms is the scheduler's.
  int64_t minGrowthMicros = 1000;
};

// What the comparison needs of one side, taken from its model and figures.
struct CompareSide {
  std::vector<std::string> inputs;  // as given
  size_t files = 0;
  uint64_t lines = 0, skipped = 0;
  RunFigures figures;
  // Anomalies by what they are ("TIMEOUT, suspect SfRootNode:1004001", "never left
  // CamDevice:187001"), with how many there were.
  std::map<std::string, uint64_t> anomalies;
};

CompareSide describeSide(const RunData& run, RunFigures figures,
                         const std::vector<std::string>& inputs);

struct ModuleChange {
  std::string label;  // "SfRootNode:1004001", "SfRootNode (trace)"
  bool inBase = false, inNew = false;
  ModuleRow base, next;
  bool flagged = false;  // its p99 grew past the gate
};

struct ScopeChange {
  std::string name;
  bool inBase = false, inNew = false;
  ScopeRow base, next;
  bool flagged = false;  // its mean time per call grew past the gate
};

struct OneSided {
  std::string what;
  uint64_t count = 0;
  bool inNew = false;  // else only the base has it
};

struct Comparison {
  CompareSide base, next;
  CompareOptions options;
  std::vector<ModuleChange> modules;  // by growth of p99, largest first
  std::vector<ScopeChange> scopes;    // by growth of total time, largest first
  std::vector<OneSided> oneSided;
  size_t commonModules = 0;
  std::vector<std::string> grewPast;  // what the gate names, in table order

  bool gated() const { return options.failOverPct >= 0; }
};

Comparison compareSides(CompareSide base, CompareSide next, const CompareOptions& options);

// The change from before to after in percent; +inf when only after is above 0.
double growthPercent(int64_t before, int64_t after);

// "SfRootNode:1004001", or "name (trace)" for a module a trace file names without an ID.
std::string moduleLabel(const ModuleRow& row);

}  // namespace JogView
