/*
 * Reduces two sets of runs to what sets them apart. describeSide first packs a run and its figures
 * into a CompareSide, counting the anomalies under text keys. compareSides then takes both sides,
 * pairs modules by label and scopes by name, lists the anomalies whose key only one side has and
 * collects the flagged names. Both pairing steps read the gate from the Comparison they fill, so
 * its sides and options have to be set before they run.
 */
#include "RunCompare.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace JogView {
namespace {

// Time and pid stay out of the key, so timeouts of one kind with the same suspect add up to one
// count and match across the sides.
std::string timeoutKey(const Timeout& timeout) {
  std::string key = timeout.text.find("FORCE STOP") != std::string::npos ? "FORCE STOP" : "TIMEOUT";
  if (!timeout.suspect.empty()) key += ", suspect " + timeout.suspect;
  return key;
}

// "SIGSEGV : addr = 0x10" is a crash by SIGSEGV wherever it faulted.
std::string crashKey(const Crash& crash) {
  // Without a " :" find returns npos and substr keeps the whole header.
  const size_t colon = crash.header.find(" :");
  return "crash " +
         (crash.header.empty() ? std::string("(no header)") : crash.header.substr(0, colon));
}

// The cast keeps the division signed; dividing by the unsigned count would convert the total to
// unsigned first. A row with no calls gives 0 instead of a division by zero.
int64_t meanMicros(const ScopeRow& row) {
  return row.count == 0 ? 0 : row.total / static_cast<int64_t>(row.count);
}

// All the conditions must hold. With failOverPct 10 and the other options at their defaults, 5000
// to 6000 us is flagged (1000 us, 20%), while 500 to 900 us is not: it is 80% but only 400 us.
// Growth exactly at the percentage passes the gate.
bool grew(const CompareOptions& options, uint64_t baseCount, uint64_t newCount, int64_t before,
          int64_t after) {
  return options.failOverPct >= 0 && baseCount >= options.minCount &&
         newCount >= options.minCount && after - before >= options.minGrowthMicros &&
         growthPercent(before, after) > options.failOverPct;
}

void compareModules(Comparison* c) {
  std::map<std::string, ModuleChange> byLabel;
  for (const ModuleRow& row : c->base.figures.modules) {
    ModuleChange& change = byLabel[moduleLabel(row)];
    change.inBase = true;
    change.base = row;
  }
  for (const ModuleRow& row : c->next.figures.modules) {
    ModuleChange& change = byLabel[moduleLabel(row)];
    change.inNew = true;
    change.next = row;
  }
  for (auto& [label, change] : byLabel) {
    change.label = label;
    if (change.inBase && change.inNew) ++c->commonModules;
    change.flagged =
        change.inBase && change.inNew &&
        grew(c->options, change.base.count, change.next.count, change.base.p99, change.next.p99);
    c->modules.push_back(change);
  }
  // Regressions first; a module of one side only after those of both.
  auto growth = [](const ModuleChange& m) {
    // The smallest growth of a nonnegative p99 is -100%, so minus infinity sorts below every
    // module that both sides have.
    return m.inBase && m.inNew ? growthPercent(m.base.p99, m.next.p99)
                               : -std::numeric_limits<double>::infinity();
  };
  // The map delivered the rows in label order, and a stable sort keeps that order among equals.
  std::stable_sort(c->modules.begin(), c->modules.end(),
                   [&](const ModuleChange& a, const ModuleChange& b) {
                     return a.flagged != b.flagged ? a.flagged : growth(a) > growth(b);
                   });
}

void compareScopes(Comparison* c) {
  std::map<std::string, ScopeChange> byName;
  for (const ScopeRow& row : c->base.figures.scopes) {
    ScopeChange& change = byName[row.name];
    change.inBase = true;
    change.base = row;
  }
  for (const ScopeRow& row : c->next.figures.scopes) {
    ScopeChange& change = byName[row.name];
    change.inNew = true;
    change.next = row;
  }
  for (auto& [name, change] : byName) {
    change.name = name;
    // The totals follow the number of calls, which differs from run to run: a call's mean does
    // not.
    change.flagged = change.inBase && change.inNew &&
                     grew(c->options, change.base.count, change.next.count, meanMicros(change.base),
                          meanMicros(change.next));
    c->scopes.push_back(change);
  }
  // A scope missing on one side has a zero row there, so a new scope ranks by its whole total and
  // a vanished one by minus its total.
  std::stable_sort(c->scopes.begin(), c->scopes.end(),
                   [](const ScopeChange& a, const ScopeChange& b) {
                     if (a.flagged != b.flagged) return a.flagged;
                     return a.next.total - a.base.total > b.next.total - b.base.total;
                   });
}

}  // namespace

double growthPercent(int64_t before, int64_t after) {
  // There is no percentage of nothing: 0 to 0 counts as no change and 0 to 5 as infinite growth,
  // which exceeds any finite gate. Otherwise 200 to 250 gives 25 and 200 to 150 gives -25.
  if (before <= 0) return after > 0 ? std::numeric_limits<double>::infinity() : 0;
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(before);
}

std::string moduleLabel(const ModuleRow& row) {
  if (row.moduleId == 0) return row.name + " (trace)";
  // A colon, at most eight hex digits and the terminator need ten bytes.
  char id[16];
  snprintf(id, sizeof id, ":%x", row.moduleId);
  return row.name + id;
}

CompareSide describeSide(const RunData& run, RunFigures figures,
                         const std::vector<std::string>& inputs) {
  CompareSide side;
  side.inputs = inputs;
  side.files = run.files.size();
  side.lines = run.linesRead;
  side.skipped = run.linesSkipped;
  for (const ModuleRow& row : figures.modules) {
    // The test keeps zeros out of the map: compareSides asks only whether a key exists, so an
    // entry of 0 would pass for an anomaly.
    if (row.neverLeft > 0) side.anomalies["never left " + moduleLabel(row)] += row.neverLeft;
  }
  for (const Timeout& timeout : run.timeouts) ++side.anomalies[timeoutKey(timeout)];
  for (const Crash& crash : run.crashes) ++side.anomalies[crashKey(crash)];
  if (!run.reports.empty()) side.anomalies["exception report"] += run.reports.size();
  if (run.lostRecords > 0) side.anomalies["records lost"] += run.lostRecords;
  // Moved last, because the loop over the modules above still reads figures.
  side.figures = std::move(figures);
  return side;
}

Comparison compareSides(CompareSide base, CompareSide next, const CompareOptions& options) {
  Comparison c;
  c.base = std::move(base);
  c.next = std::move(next);
  c.options = options;
  compareModules(&c);
  compareScopes(&c);
  for (const auto& [what, count] : c.base.anomalies) {
    // Presence decides, not the count: one timeout in the base and fifty in the new runs is no
    // one-sided anomaly.
    if (c.next.anomalies.count(what) == 0) c.oneSided.push_back(OneSided{what, count, false});
  }
  for (const auto& [what, count] : c.next.anomalies) {
    if (c.base.anomalies.count(what) == 0) c.oneSided.push_back(OneSided{what, count, true});
  }
  // Runs after the sorting, so the names come in the order of the tables, modules before scopes.
  for (const ModuleChange& m : c.modules) {
    if (m.flagged) c.grewPast.push_back(m.label);
  }
  for (const ScopeChange& s : c.scopes) {
    if (s.flagged) c.grewPast.push_back(s.name);
  }
  return c;
}

}  // namespace JogView
