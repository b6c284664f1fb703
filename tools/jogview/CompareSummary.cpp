/*
 * Prints a Comparison as fixed-width text and provides the change and gate wording that the HTML
 * page uses too. printComparison runs the sections in order: sides, modules, scopes, one-sided
 * anomalies and, when a gate is set, its verdict. The sections share no state, and each reads the
 * same comparison. What grew past the gate is not worked out here but taken from the flagged
 * marks; the verdict then repeats the flagged entries with the one figure that matters for each,
 * p99 for a module and time per call for a scope.
 */
#include "CompareSummary.h"

#include <cmath>

namespace JogView {
namespace {

using ull = unsigned long long;

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

void printSides(FILE* out, const Comparison& c) {
  const CompareSide* sides[] = {&c.base, &c.next};
  // The space after "new" keeps the two lines' colons aligned.
  const char* names[] = {"base", "new "};
  for (int i = 0; i < 2; ++i) {
    // The casts make the counters match %llu whatever 64-bit type they have.
    fprintf(out, "%s: %s: %zu file(s), %llu lines, %llu skipped\n", names[i],
            joined(sides[i]->inputs).c_str(), sides[i]->files, static_cast<ull>(sides[i]->lines),
            static_cast<ull>(sides[i]->skipped));
  }
}

// The column widths here must stay equal to those of the heading and of the change row in
// printModules, or the table loses its alignment.
void printModuleSide(FILE* out, const char* label, const char* side, const ModuleRow& row) {
  fprintf(out, "  %-26s %-6s %8llu %12s %12s %12s %12s %6llu\n", label, side,
          static_cast<ull>(row.count), formatMillis(row.p50).c_str(), formatMillis(row.p90).c_str(),
          formatMillis(row.p99).c_str(), formatMillis(row.max).c_str(),
          static_cast<ull>(row.neverLeft));
}

void printModules(FILE* out, const Comparison& c) {
  fprintf(out, "\nRequest residence per module (base, new and the change; regressions first):\n");
  fprintf(out, "  %-26s %-6s %8s %12s %12s %12s %12s %6s\n", "module", "side", "count", "p50",
          "p90", "p99", "max", "open");
  for (const ModuleChange& m : c.modules) {
    if (!m.inNew) {
      printModuleSide(out, m.label.c_str(), "base", m.base);
      fprintf(out, "  %-26s only in the base\n", "");
      continue;
    }
    if (m.inBase) printModuleSide(out, m.label.c_str(), "base", m.base);
    // Below a base row the label is left blank, so a module's name is printed once per group.
    printModuleSide(out, m.inBase ? "" : m.label.c_str(), "new", m.next);
    if (!m.inBase) {
      fprintf(out, "  %-26s only in the new runs\n", "");
      continue;
    }
    // Cast before subtracting, so that a drop from 5 to 3 gives -2 instead of wrapping around as
    // an unsigned value.
    const long long countChange =
        static_cast<long long>(m.next.count) - static_cast<long long>(m.base.count);
    // The count column shows the signed difference, while the times show percentages.
    fprintf(out, "  %-26s %-6s %+8lld %12s %12s %12s %12s%s\n", "", "change", countChange,
            changeText(m.base.p50, m.next.p50).c_str(), changeText(m.base.p90, m.next.p90).c_str(),
            changeText(m.base.p99, m.next.p99).c_str(), changeText(m.base.max, m.next.max).c_str(),
            m.flagged ? "   << grew past the gate" : "");
  }
}

void printScopes(FILE* out, const Comparison& c) {
  fprintf(out, "\nFunctions and scopes (by the growth of their total time; %zu of %zu):\n",
          std::min(c.scopes.size(), kCompareScopes), c.scopes.size());
  fprintf(out, "  %-40s %8s %8s %13s %13s %9s %11s %11s %9s\n", "function / scope", "count", "new",
          "total", "new", "change", "per call", "new", "change");
  size_t shown = 0;
  for (const ScopeChange& s : c.scopes) {
    // Skips instead of ending the loop, because a flagged scope may still come later. With 20
    // scopes and only the 18th flagged, 16 rows are printed.
    if (shown >= kCompareScopes && !s.flagged) continue;
    ++shown;
    // A side without calls gets a mean of 0, which avoids a division by zero.
    const int64_t baseMean = s.base.count == 0 ? 0 : s.base.total / (int64_t)s.base.count;
    const int64_t newMean = s.next.count == 0 ? 0 : s.next.total / (int64_t)s.next.count;
    fprintf(out, "  %-40s %8llu %8llu %13s %13s %9s %11s %11s %9s%s\n", s.name.c_str(),
            static_cast<ull>(s.base.count), static_cast<ull>(s.next.count),
            formatMillis(s.base.total).c_str(), formatMillis(s.next.total).c_str(),
            changeText(s.base.total, s.next.total).c_str(), formatMillis(baseMean).c_str(),
            formatMillis(newMean).c_str(), changeText(baseMean, newMean).c_str(),
            s.flagged ? "  << grew past the gate" : "");
  }
}

void printOneSided(FILE* out, const Comparison& c) {
  fprintf(out, "\nAnomalies only one side has:\n");
  for (const OneSided& a : c.oneSided) {
    fprintf(out, "  only in the %s: %s (%llu)\n", a.inNew ? "new runs" : "base", a.what.c_str(),
            static_cast<ull>(a.count));
  }
  if (c.oneSided.empty()) fprintf(out, "  none\n");
}

}  // namespace

// An infinite growth, from nothing to something, has no useful percentage and becomes "new". Other
// values keep one decimal and their sign, so 0.04 percent reads "+0.0%".
std::string changeText(int64_t before, int64_t after) {
  const double pct = growthPercent(before, after);
  if (std::isinf(pct)) return "new";
  char text[32];
  snprintf(text, sizeof text, "%+.1f%%", pct);
  return text;
}

std::string gateText(const CompareOptions& options) {
  char text[192];
  // %g drops trailing zeros: a threshold of 10.0 reads "10%", one of 12.5 reads "12.5%".
  snprintf(text, sizeof text,
           "more than %g%% on p99 residence or mean time per call, with at least %llu on both "
           "sides and a growth of at least %s",
           options.failOverPct, static_cast<ull>(options.minCount),
           formatMillis(options.minGrowthMicros).c_str());
  return text;
}

void printComparison(FILE* out, const Comparison& c) {
  printSides(out, c);
  printModules(out, c);
  printScopes(out, c);
  printOneSided(out, c);
  if (!c.gated()) return;
  fprintf(out, "\nGate: %s.\n", gateText(c.options).c_str());
  if (c.grewPast.empty()) {
    fprintf(out, "Nothing grew past it.\n");
    return;
  }
  fprintf(out, "Grew past it (%zu):\n", c.grewPast.size());
  // Goes through all modules rather than the table's text, so the list keeps the order of the
  // table above.
  for (const ModuleChange& m : c.modules) {
    if (!m.flagged) continue;
    fprintf(out, "  module %s: p99 %s -> %s (%s)\n", m.label.c_str(),
            formatMillis(m.base.p99).c_str(), formatMillis(m.next.p99).c_str(),
            changeText(m.base.p99, m.next.p99).c_str());
  }
  for (const ScopeChange& s : c.scopes) {
    if (!s.flagged) continue;
    // The counts are used as divisors directly, so a flagged scope must have calls on both sides.
    const int64_t baseMean = s.base.total / static_cast<int64_t>(s.base.count);
    const int64_t newMean = s.next.total / static_cast<int64_t>(s.next.count);
    fprintf(out, "  scope %s: per call %s -> %s (%s)\n", s.name.c_str(),
            formatMillis(baseMean).c_str(), formatMillis(newMean).c_str(),
            changeText(baseMean, newMean).c_str());
  }
}

}  // namespace JogView
