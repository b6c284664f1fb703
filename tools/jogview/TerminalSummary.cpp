/*
 * Prints one finished run as plain text to a stream the caller supplies. printSummary fixes the
 * order: what was read, the module and scope tables, then the anomalies, each part written by its
 * own helper. The helpers only read the run and its figures, and they rely on the rows and lists
 * arriving already ordered. Totals come from counters kept apart from the stored entries, so a
 * capped list can still tell how much it leaves out. A flag gathered across the anomaly parts
 * decides whether the section ends with "none".
 */
#include "TerminalSummary.h"

#include <algorithm>

namespace JogView {
namespace {

using ull = unsigned long long;

// A capped list says how many entries it left out.
void printLeftOut(FILE* out, uint64_t count, size_t shown) {
  // The strict comparison also keeps the unsigned subtraction from wrapping. With 25 counted and
  // 10 shown it prints "15 more"; with 10 and 10 it prints nothing.
  if (count > shown) fprintf(out, "    ... and %llu more\n", static_cast<ull>(count - shown));
}

// The first line is built in pieces: the newline comes only after the optional duplicates part, so
// anything added to that line must go before it.
void printReading(FILE* out, const RunData& run, const std::vector<std::string>& errors) {
  fprintf(out, "Read %zu file(s): %llu lines, %llu skipped (unreadable)", run.files.size(),
          static_cast<ull>(run.linesRead), static_cast<ull>(run.linesSkipped));
  if (run.duplicates > 0) {
    fprintf(out, ", %llu crash-file lines already in the log", static_cast<ull>(run.duplicates));
  }
  fprintf(out, "\n");
  for (const FileStats& file : run.files) {
    // A report is not counted by lines, so it gets a line without figures, and its text comes
    // later from printFailures.
    if (file.kind == InputKind::Report) {
      fprintf(out, "  %-6s %s: shown whole among the anomalies\n", inputKindName(file.kind),
              file.path.c_str());
      continue;
    }
    fprintf(out, "  %-6s %s: %llu lines, %llu skipped%s\n", inputKindName(file.kind),
            file.path.c_str(), static_cast<ull>(file.lines), static_cast<ull>(file.skipped),
            clockNote(file).c_str());
  }
  for (const std::string& error : errors) fprintf(out, "  not read: %s\n", error.c_str());
  fprintf(out,
          "Events: %llu request lines, %llu function/scope lines, %llu details lines "
          "(%llu errors, %llu warnings), %llu trace markers, %llu rotations\n",
          static_cast<ull>(run.requestEvents), static_cast<ull>(run.funcEvents),
          static_cast<ull>(run.detailsLines), static_cast<ull>(run.errorLines),
          static_cast<ull>(run.warningLines), static_cast<ull>(run.traceMarkers),
          static_cast<ull>(run.rotations));
  // Equal times still print a span of zero. If the last time lies before the first there is no
  // span to tell, and the line is left out rather than showing a negative duration.
  if (run.lastTs >= run.firstTs) {
    fprintf(out, "Span: %s from %s\n", formatMillis(run.lastTs - run.firstTs).c_str(),
            formatWallClock(run.firstTs).c_str());
  }
}

void printTables(FILE* out, const RunFigures& figures) {
  fprintf(out,
          "\nRequest residence per module (a TIMEOUT's suspect first, then by the longest stay; "
          "(open): a stay that never ended, counted to the end of the run):\n");
  // The widths here must stay the same as those in the row format below, or the columns no longer
  // line up. They are minimums: a longer text pushes the rest of its row to the right.
  fprintf(out, "  %-26s %8s %27s %12s %12s %12s %12s %6s\n", "module", "count", "longest", "p50",
          "p90", "p99", "max", "open");
  for (const ModuleRow& row : figures.modules) {
    // snprintf cuts a label to 63 characters and always ends it. The ID is printed in hexadecimal,
    // so a module "Isp" with ID 26 becomes "Isp:1a".
    char label[64];
    if (row.moduleId != 0) {
      snprintf(label, sizeof label, "%s:%x", row.name.c_str(), row.moduleId);
    } else {
      snprintf(label, sizeof label, "%s (trace)", row.name.c_str());  // a trace names no IDs
    }
    fprintf(out, "  %-26s %8llu %27s %12s %12s %12s %12s %6llu\n", label,
            static_cast<ull>(row.count), longestText(row).c_str(), formatMillis(row.p50).c_str(),
            formatMillis(row.p90).c_str(), formatMillis(row.p99).c_str(),
            formatMillis(row.max).c_str(), static_cast<ull>(row.neverLeft));
  }
  // Unlike the module table, this one is capped. With 40 scopes the heading says "15 of 40", with
  // 6 it says "6 of 6".
  fprintf(out, "\nFunctions and scopes (%zu of %zu, by total time):\n",
          std::min(kSummaryScopes, figures.scopes.size()), figures.scopes.size());
  fprintf(out, "  %-44s %8s %14s %12s\n", "function / scope", "count", "total", "max");
  // Takes the rows from the front without sorting, so the heading's "by total time" holds only if
  // figures.scopes comes sorted that way.
  for (size_t i = 0; i < figures.scopes.size() && i < kSummaryScopes; ++i) {
    const ScopeRow& row = figures.scopes[i];
    fprintf(out, "  %-44s %8llu %14s %12s\n", row.name.c_str(), static_cast<ull>(row.count),
            formatMillis(row.total).c_str(), formatMillis(row.max).c_str());
  }
}

// The crash, timeouts and reports; true when there was any.
bool printFailures(FILE* out, const RunData& run) {
  // These three lists are printed in full, without the cap the request lists have.
  for (const Crash& crash : run.crashes) {
    fprintf(out, "  crash: %s in %s\n", crash.header.empty() ? "(no header)" : crash.header.c_str(),
            crash.path.c_str());
    if (!crash.lastLine.empty()) fprintf(out, "    last line: %s\n", crash.lastLine.c_str());
  }
  for (const Timeout& timeout : run.timeouts) {
    // An empty suspect empties both trailing parts, so the arrow never stands alone at the end of
    // the line.
    fprintf(out, "  timeout: %s%s%s\n", timeout.text.c_str(),
            timeout.suspect.empty() ? "" : "  -> suspect ", timeout.suspect.c_str());
  }
  for (const Report& report : run.reports) {
    // Works on a copy because the run is const. Newlines become spaces so that a report of many
    // lines takes one line of the summary.
    std::string text = report.text;
    std::replace(text.begin(), text.end(), '\n', ' ');
    fprintf(out, "  exception report %s: %s\n", report.path.c_str(), text.c_str());
  }
  return !run.crashes.empty() || !run.timeouts.empty() || !run.reports.empty();
}

// Returns nothing, unlike the helpers around it: printSummary tests the same two counts itself. A
// new list added here needs its count added there too, or "none" could follow it.
void printRequestAnomalies(FILE* out, const RunData& run) {
  if (run.openRequestCount > 0) {
    fprintf(out, "  %llu request(s) entered a module and never left:\n",
            static_cast<ull>(run.openRequestCount));
    size_t shown = 0;
    // Stops at the cap or at the end of the stored entries, whichever comes first. The rest is
    // worked out from the full count: 500 open requests with 100 of them stored print 10 lines and
    // "490 more".
    for (; shown < run.openRequests.size() && shown < kSummaryAnomalies; ++shown) {
      const OpenRequest& open = run.openRequests[shown];
      // Types and modules are indexes: a type leads straight into run.names, a module into
      // run.modules, whose name leads into run.names. The std::string copies give %s the
      // terminating null it needs.
      fprintf(out, "    R %s:%u in M[%s] for %s until the end\n",
              std::string(run.names[open.type]).c_str(), open.serial,
              std::string(run.names[run.modules[open.module].name]).c_str(),
              formatMillis(open.until - open.since).c_str());
    }
    printLeftOut(out, run.openRequestCount, shown);
  }
  if (run.discardCount > 0) {
    fprintf(out, "  %llu request(s) discarded:\n", static_cast<ull>(run.discardCount));
    size_t shown = 0;
    for (; shown < run.discards.size() && shown < kSummaryAnomalies; ++shown) {
      const Discard& d = run.discards[shown];
      fprintf(out, "    R %s:%s in M[%s]\n", std::string(run.names[d.type]).c_str(),
              d.serials.c_str(), std::string(run.names[run.modules[d.module].name]).c_str());
    }
    // Lines, not requests: one discard line may name many serials.
    if (run.discardLines > shown) {
      fprintf(out, "    ... and %llu more discard line(s)\n",
              static_cast<ull>(run.discardLines - shown));
    }
  }
}

// Watchdog and routine-overtime lines; true when there was any.
bool printMarkers(FILE* out, const RunData& run) {
  bool any = false;
  // Walks the enumerators from TooLong up to, but not including, Crash, so the order of
  // Marker::Kind matters: a kind placed outside that range would not be printed here. Crashes are
  // told by printFailures.
  for (int kind = Marker::TooLong; kind < Marker::Crash; ++kind) {
    if (run.markerCounts[kind] == 0) continue;
    any = true;
    fprintf(out, "  %llu %s%s line(s)", static_cast<ull>(run.markerCounts[kind]),
            kind == Marker::Overtime ? "" : "watchdog ",
            markerLabel(static_cast<Marker::Kind>(kind)));
    // Searches for the first stored marker of this kind. If none is stored although some were
    // counted, the line simply ends without the ", first:" part.
    for (const Marker& marker : run.markers) {
      if (marker.kind == kind) {
        fprintf(out, ", first: %s", marker.text.c_str());
        break;
      }
    }
    fprintf(out, "\n");
  }
  return any;
}

}  // namespace

void printSummary(FILE* out, const RunData& run, const RunFigures& figures,
                  const std::vector<std::string>& errors) {
  printReading(out, run, errors);
  printTables(out, figures);
  fprintf(out, "\nAnomalies:\n");
  // From here on each part that finds something sets the flag, and it is never cleared again.
  bool any = printFailures(out, run);
  if (run.openRequestCount > 0 || run.discardCount > 0) any = true;
  printRequestAnomalies(out, run);
  // The call must stay on the left of the ||. With the flag first, a crash already found would
  // skip the call, and the watchdog lines would not be printed.
  any = printMarkers(out, run) || any;
  if (run.lossLines > 0) {
    any = true;
    fprintf(out, "  %llu record(s) missing from the log files, said by %llu loss line(s)",
            static_cast<ull>(run.lostRecords), static_cast<ull>(run.lossLines));
    // front() needs an entry, so losses must hold at least one whenever lossLines is above zero.
    fprintf(out, ", first: %s\n", run.losses.front().text.c_str());
  }
  if (run.openScopeCount > 0) {
    any = true;
    fprintf(out, "  %llu function/scope slice(s) never left\n",
            static_cast<ull>(run.openScopeCount));
  }
  // Leaves the flag alone: exits whose enter came before the files begin do not count as an
  // anomaly, so "none" may still follow this line.
  if (run.unmatchedExits + run.unmatchedFuncExits > 0) {
    fprintf(out, "  %llu exit(s) without an enter in the files read (they started before them)\n",
            static_cast<ull>(run.unmatchedExits + run.unmatchedFuncExits));
  }
  if (!any) fprintf(out, "  none\n");
}

}  // namespace JogView
