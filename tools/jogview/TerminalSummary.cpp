/*
 * Formats the model's counts and the computed figures as plain text on one stream, changing
 * neither. printSummary fixes the order of the sections: what was read, the two tables, then the
 * anomalies. The failure and marker helpers also return whether they found something, and those
 * answers together with the model's counters decide whether the anomaly section ends with "none".
 * Totals come from the counters and the example entries from the lists, so a list may hold fewer
 * entries than its counter says.
 */
#include "TerminalSummary.h"

#include <algorithm>

namespace JogView {
namespace {

using ull = unsigned long long;

// A capped list says how many entries it left out.
void printLeftOut(FILE* out, uint64_t count, size_t shown) {
  // The strict comparison also guards the unsigned subtraction: 12 counted and 10 shown gives "2
  // more", equal numbers print nothing.
  if (count > shown) fprintf(out, "    ... and %llu more\n", static_cast<ull>(count - shown));
}

void printReading(FILE* out, const RunModel& model, const std::vector<std::string>& errors) {
  fprintf(out, "Read %zu file(s): %llu lines, %llu skipped (unreadable)", model.files.size(),
          static_cast<ull>(model.linesRead), static_cast<ull>(model.linesSkipped));
  if (model.duplicates > 0) {
    fprintf(out, ", %llu crash-file lines already in the log", static_cast<ull>(model.duplicates));
  }
  fprintf(out, "\n");
  for (const FileStats& file : model.files) {
    fprintf(out, "  %-6s %s: %llu lines, %llu skipped\n", inputKindName(file.kind),
            file.path.c_str(), static_cast<ull>(file.lines), static_cast<ull>(file.skipped));
  }
  for (const std::string& error : errors) fprintf(out, "  not read: %s\n", error.c_str());
  fprintf(out,
          "Events: %llu request lines, %llu function/scope lines, %llu details lines "
          "(%llu errors, %llu warnings), %llu trace markers, %llu rotations\n",
          static_cast<ull>(model.requestEvents), static_cast<ull>(model.funcEvents),
          static_cast<ull>(model.detailsLines), static_cast<ull>(model.errorLines),
          static_cast<ull>(model.warningLines), static_cast<ull>(model.traceMarkers),
          static_cast<ull>(model.rotations));
  // A last time before the first leaves the line out; equal times still print a span of zero
  // length.
  if (model.lastTs >= model.firstTs) {
    fprintf(out, "Span: %s from %s\n", formatMillis(model.lastTs - model.firstTs).c_str(),
            formatWallClock(model.firstTs).c_str());
  }
}

void printTables(FILE* out, const RunFigures& figures) {
  fprintf(out, "\nRequest residence per module (top by p99):\n");
  // The widths here repeat those of the row format below, so a change to one needs the other. A
  // label longer than its column is not cut but pushes the rest of its row to the right.
  fprintf(out, "  %-26s %8s %12s %12s %12s %12s %6s\n", "module", "count", "p50", "p90", "p99",
          "max", "open");
  for (const ModuleRow& row : figures.modules) {
    // snprintf ends the text inside the buffer, so a label keeps at most 63 characters.
    char label[64];
    // IDs are printed in hexadecimal: module ID 31 appears as "name:1f".
    if (row.moduleId != 0) {
      snprintf(label, sizeof label, "%s:%x", row.name.c_str(), row.moduleId);
    } else {
      snprintf(label, sizeof label, "%s (trace)", row.name.c_str());  // a trace names no IDs
    }
    fprintf(out, "  %-26s %8llu %12s %12s %12s %12s %6llu\n", label, static_cast<ull>(row.count),
            formatMillis(row.p50).c_str(), formatMillis(row.p90).c_str(),
            formatMillis(row.p99).c_str(), formatMillis(row.max).c_str(),
            static_cast<ull>(row.neverLeft));
  }
  // The first number is the cap, not the rows printed: with 4 scopes the title reads "top 15 by
  // total time of 4".
  fprintf(out, "\nFunctions and scopes (top %zu by total time of %zu):\n", kSummaryScopes,
          figures.scopes.size());
  fprintf(out, "  %-44s %8s %14s %12s\n", "function / scope", "count", "total", "max");
  // Rows are taken in the order figures holds them. Nothing is sorted here, so the title is true
  // only if the scopes arrive sorted by total time.
  for (size_t i = 0; i < figures.scopes.size() && i < kSummaryScopes; ++i) {
    const ScopeRow& row = figures.scopes[i];
    fprintf(out, "  %-44s %8llu %14s %12s\n", row.name.c_str(), static_cast<ull>(row.count),
            formatMillis(row.total).c_str(), formatMillis(row.max).c_str());
  }
}

// The crash, timeouts and reports; true when there was any.
bool printFailures(FILE* out, const RunModel& model) {
  for (const Crash& crash : model.crashes) {
    fprintf(out, "  crash: %s in %s\n", crash.header.empty() ? "(no header)" : crash.header.c_str(),
            crash.path.c_str());
    if (!crash.lastLine.empty()) fprintf(out, "    last line: %s\n", crash.lastLine.c_str());
  }
  // Without a suspect both the arrow and the name print as empty strings, and the line ends after
  // the timeout's text.
  for (const Timeout& timeout : model.timeouts) {
    fprintf(out, "  timeout: %s%s%s\n", timeout.text.c_str(),
            timeout.suspect.empty() ? "" : "  -> suspect ", timeout.suspect.c_str());
  }
  for (const Report& report : model.reports) {
    // The model is const, so the line breaks are replaced in a copy; this keeps each report on one
    // output line.
    std::string text = report.text;
    std::replace(text.begin(), text.end(), '\n', ' ');
    fprintf(out, "  exception report %s: %s\n", report.path.c_str(), text.c_str());
  }
  return !model.crashes.empty() || !model.timeouts.empty() || !model.reports.empty();
}

void printRequestAnomalies(FILE* out, const RunModel& model) {
  if (model.openRequestCount > 0) {
    fprintf(out, "  %llu request(s) entered a module and never left:\n",
            static_cast<ull>(model.openRequestCount));
    // Declared outside the loop because its final value is the number of entries printed. With 25
    // open requests and 10 printed, printLeftOut reports 15 more, also when the list itself ran
    // out before the cap.
    size_t shown = 0;
    for (; shown < model.openRequests.size() && shown < kSummaryAnomalies; ++shown) {
      const OpenRequest& open = model.openRequests[shown];
      // The type is an index into names, while the module is an index into modules, whose entry
      // holds the name's index. The std::string temporaries give %s terminated text and live until
      // the call returns.
      fprintf(out, "    R %s:%u in M[%s] for %s until the end\n",
              std::string(model.names[open.type]).c_str(), open.serial,
              std::string(model.names[model.modules[open.module].name]).c_str(),
              formatMillis(open.until - open.since).c_str());
    }
    printLeftOut(out, model.openRequestCount, shown);
  }
  if (model.discardCount > 0) {
    fprintf(out, "  %llu request(s) discarded:\n", static_cast<ull>(model.discardCount));
    size_t shown = 0;
    for (; shown < model.discards.size() && shown < kSummaryAnomalies; ++shown) {
      const Discard& d = model.discards[shown];
      fprintf(out, "    R %s:%s in M[%s]\n", std::string(model.names[d.type]).c_str(),
              d.serials.c_str(), std::string(model.names[model.modules[d.module].name]).c_str());
    }
    // Lines, not requests: one discard line may name many serials.
    if (model.discardLines > shown) {
      fprintf(out, "    ... and %llu more discard line(s)\n",
              static_cast<ull>(model.discardLines - shown));
    }
  }
}

// Watchdog and routine-overtime lines; true when there was any.
bool printMarkers(FILE* out, const RunModel& model) {
  bool any = false;
  // Walks the enum by value, so the order of Marker's kinds matters: those from TooLong up to, but
  // not including, Crash get a line here. Crashes are printed by printFailures.
  for (int kind = Marker::TooLong; kind < Marker::Crash; ++kind) {
    if (model.markerCounts[kind] == 0) continue;
    any = true;
    fprintf(out, "  %llu %s%s line(s)", static_cast<ull>(model.markerCounts[kind]),
            kind == Marker::Overtime ? "" : "watchdog ",
            markerLabel(static_cast<Marker::Kind>(kind)));
    // Finds the example by scanning for the first marker of this kind in list order. If the list
    // holds none, the line ends after the count.
    for (const Marker& marker : model.markers) {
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

void printSummary(FILE* out, const RunModel& model, const RunFigures& figures,
                  const std::vector<std::string>& errors) {
  printReading(out, model, errors);
  printTables(out, figures);
  fprintf(out, "\nAnomalies:\n");
  bool any = printFailures(out, model);
  // printRequestAnomalies returns nothing, so the two counters that make it print are tested here
  // as well.
  if (model.openRequestCount > 0 || model.discardCount > 0) any = true;
  printRequestAnomalies(out, model);
  // The call stands left of the || on purpose: the other way round, an anomaly already found would
  // short-circuit it and the marker lines would not be printed.
  any = printMarkers(out, model) || any;
  if (model.lossLines > 0) {
    any = true;
    fprintf(out, "  %llu record(s) missing from the log files, said by %llu loss line(s)",
            static_cast<ull>(model.lostRecords), static_cast<ull>(model.lossLines));
    // Completes the line begun above. front() needs a non-empty list, so the model must keep at
    // least one loss whenever it counts a loss line.
    fprintf(out, ", first: %s\n", model.losses.front().text.c_str());
  }
  if (model.openScopeCount > 0) {
    any = true;
    fprintf(out, "  %llu function/scope slice(s) never left\n",
            static_cast<ull>(model.openScopeCount));
  }
  if (model.unmatchedExits + model.unmatchedFuncExits > 0) {
    fprintf(out, "  %llu exit(s) without an enter in the files read (they started before them)\n",
            static_cast<ull>(model.unmatchedExits + model.unmatchedFuncExits));
  }
  if (!any) fprintf(out, "  none\n");
}

}  // namespace JogView
