/*
 * Writes one run as an HTML page: readable sections first, then a JSON block and the script that
 * draws the timeline from it. writeHtmlReport builds one TypeSlots and hands it to both the legend
 * and the data, so a type has the same position, and thus the same colour, in both. Times in the
 * JSON are offsets from startOf, and each function that emits them must subtract that same origin.
 * Names and log texts are escaped for the place they land in, by htmlEscaped in the markup and by
 * appendJsonString in the data. The figures tables come from RunFigures, the rest from RunData.
 */
#include "HtmlReport.h"

#include <algorithm>

#include "CrashSymbolizer.h"
#include "HtmlReportAssets.h"
#include "HtmlText.h"
#include "JsonText.h"

namespace JogView {
namespace {

std::string num(uint64_t value) { return std::to_string(value); }

// The returned word is used as the class of a list item, as the key in "markColor" and as "c" in
// "dens", so a changed word must also change wherever the style or script refers to it.
const char* markerClass(Marker::Kind kind) {
  switch (kind) {
    case Marker::TooLong:
      return "toolong";
    case Marker::Timeout:
      return "timeout";
    case Marker::ForceStop:
      return "forcestop";
    case Marker::StopWarning:
      return "stopwarning";
    case Marker::Overtime:
      return "overtime";
    case Marker::Crash:
      return "crash";
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case. This line
  // serves values outside the enum.
  return "toolong";
}

// The legend and the script's data both take their colours from here. The paragraph in
// appendTimeline names these colours in words and has to be changed with them.
const char* markerColor(Marker::Kind kind) {
  switch (kind) {
    case Marker::TooLong:
    case Marker::StopWarning:
      return "#e8a000";
    case Marker::Timeout:
    case Marker::ForceStop:
      return "#d00000";
    case Marker::Overtime:
      return "#8e44ad";
    case Marker::Crash:
      return "#000";
  }
  return "#000";
}

// The request types in the order the timeline's intervals first name them: a type's position
// picks its bar colour.
struct TypeSlots {
  std::vector<uint32_t> slotOf;  // NameTable id -> position, UINT32_MAX when absent
  std::vector<uint32_t> types;   // position -> NameTable id

  // Intervals with type ids 7, 3, 7 give types {7, 3}, slotOf[7] = 0 and slotOf[3] = 1. Since
  // slots come from run.intervals itself, each interval written later has a valid one, while a
  // type that occurs in none of them gets no legend entry.
  explicit TypeSlots(const RunData& run) : slotOf(run.names.size(), UINT32_MAX) {
    for (const Interval& iv : run.intervals) {
      if (slotOf[iv.type] != UINT32_MAX) continue;
      slotOf[iv.type] = static_cast<uint32_t>(types.size());
      types.push_back(iv.type);
    }
  }
};

// Where a report's times start: the first line read.
int64_t startOf(const RunData& run) { return run.firstTs <= run.lastTs ? run.firstTs : 0; }

void appendFiles(std::string& page, const RunData& run, const std::vector<std::string>& errors) {
  page += "<p id=\"read\">Read " + num(run.files.size()) + " file(s): " + num(run.linesRead) +
          " lines, <span id=\"skipped\">" + num(run.linesSkipped) +
          "</span> skipped (unreadable).</p>\n";
  // A first time after the last one stands for a run without times, the same test as in startOf.
  // The line is then left out, as there is no start or span to give.
  if (run.firstTs <= run.lastTs) {
    page += "<p id=\"start\">Run start: <b>" + formatWallClock(run.firstTs) +
            "</b> (the first line read), span " + formatMillis(run.lastTs - run.firstTs) +
            ".</p>\n";
  }
  page += "<ul>";
  for (const FileStats& file : run.files) {
    // A report is read as one text, not as log lines, so line counts would say nothing.
    // appendFailures prints the text.
    if (file.kind == InputKind::Report) {
      page += "<li>" + std::string(inputKindName(file.kind)) + " " + htmlEscaped(file.path) +
              ": shown whole among the anomalies</li>";
      continue;
    }
    page += "<li>" + std::string(inputKindName(file.kind)) + " " + htmlEscaped(file.path) + ": " +
            num(file.lines) + " lines, " + num(file.skipped) + " skipped" +
            htmlEscaped(clockNote(file)) + "</li>";
  }
  // Inputs that could not be read are listed beside those that were, so that a reader sees what
  // the figures do not cover.
  for (const std::string& error : errors) {
    page += "<li class=\"note\">not read: " + htmlEscaped(error) + "</li>";
  }
  page += "</ul>\n";
}

void appendLegend(std::string& page, const RunData& run, const TypeSlots& slots) {
  page += "<ul id=\"legend\">";
  // With more types than colours the colours repeat: the type after the last colour starts again
  // at the first. The script gets the same colours and positions.
  for (size_t i = 0; i < slots.types.size(); ++i) {
    page += "<li><span class=\"sw\" style=\"background:" +
            std::string(kBarColors[i % std::size(kBarColors)]) + "\"></span>" +
            htmlEscaped(run.names[slots.types[i]]) + "</li>";
  }
  page += "<li><span class=\"sw\" style=\"background:" + std::string(kNeverLeftColor) +
          "\"></span>never left</li>";
  for (int kind = 0; kind < kMarkerKinds; ++kind) {
    // Kinds that did not occur get no entry; the number shown is the full count, not that of the
    // listed marks.
    if (run.markerCounts[kind] == 0) continue;
    const Marker::Kind k = static_cast<Marker::Kind>(kind);
    page += "<li><span class=\"mk\" style=\"background:" + std::string(markerColor(k)) +
            "\"></span>" + markerLabel(k) + " (" + num(run.markerCounts[kind]) + ")</li>";
  }
  page += "</ul>\n";
}

void appendTimeline(std::string& page, const RunData& run, const TypeSlots& slots) {
  page +=
      "<h2>Timeline</h2>\n<p>One lane per module; a bar is one request's stay in the module, "
      "coloured by request type (red: never left). Vertical lines: watchdog reports (orange: TOO "
      "LONG and STOP WARNING, red: TIMEOUT and FORCE STOP), routine overtime (purple) and crashes "
      "(black); where they are too dense to tell apart, a column's shade shows how many fall in "
      "it. Wheel zooms, drag pans, double-click resets. <span id=\"status\"></span></p>\n";
  appendLegend(page, run, slots);
  // intervalsSeen counts beyond what run.intervals holds. If 50000 were seen and 20000 kept, the
  // note says so, since the picture then has gaps that the tables do not.
  if (run.intervalsSeen > run.intervals.size()) {
    page += "<p class=\"note\" id=\"sampled\">The timeline shows a uniform sample of " +
            num(run.intervals.size()) + " of " + num(run.intervalsSeen) +
            " residence intervals; the tables use all of them.</p>\n";
  }
  // The lanes are named on the canvas itself.
  page += "<canvas id=\"timeline\"></canvas><div id=\"tip\"></div>\n";
}

// A capped list says how many it left out.
void appendLeftOut(std::string& page, uint64_t count, size_t shown, const char* what) {
  // With 500 counted and 200 shown it adds "and 300 more". The test also keeps the unsigned
  // subtraction from wrapping when nothing was left out.
  if (count > shown) {
    page += "<li class=\"note\">and " + num(count - shown) + " more " + what + " not listed</li>";
  }
}

void appendFailures(std::string& page, const RunData& run) {
  for (const Crash& crash : run.crashes) {
    page += "<p class=\"anomaly crash\">Crash: " + htmlEscaped(crash.header) + " in " +
            htmlEscaped(crash.path) +
            (crash.lastLine.empty() ? "" : "<br>last line: " + htmlEscaped(crash.lastLine)) +
            "</p>\n";
    // Named as the summary and --symbolize name them.
    const std::string frames = crashBacktrace(crash.path);
    // crashBacktrace opens the crash file again while the page is being built. It returns an empty
    // string when the file cannot be opened or holds no frames, and then the heading is dropped
    // too.
    if (!frames.empty()) {
      page += "<p>Back trace of the crash:</p>\n<pre class=\"backtrace\">" + htmlEscaped(frames) +
              "</pre>\n";
    }
  }
  for (const Timeout& timeout : run.timeouts) {
    page += "<p class=\"anomaly timeout\">" + htmlEscaped(timeout.text) +
            (timeout.suspect.empty()
                 ? ""
                 : " &mdash; suspect: <b>" + htmlEscaped(timeout.suspect) + "</b>") +
            "</p>\n";
  }
  for (const Report& report : run.reports) {
    page += "<p class=\"anomaly report\">Exception report " + htmlEscaped(report.path) +
            ":<br><pre>" + htmlEscaped(report.text) + "</pre></p>\n";
  }
  // Two different counts: lossLines is the number of loss lines, used to tell how many are not
  // listed, while the heading gives the lost records.
  if (run.lossLines > 0) {
    page += "<h3>Records missing from the log files: " + num(run.lostRecords) +
            "</h3><ul id=\"losses\">";
    for (const Loss& loss : run.losses) page += "<li>" + htmlEscaped(loss.text) + "</li>";
    appendLeftOut(page, run.lossLines, run.losses.size(), "loss lines");
    page += "</ul>\n";
  }
}

void appendRequestLists(std::string& page, const RunData& run) {
  page += "<h3>Entered a module and never left: " + num(run.openRequestCount) +
          "</h3><ul id=\"neverleft\">";
  for (const OpenRequest& open : run.openRequests) {
    // The module is an index into run.modules, whose name is in turn an index into run.names; the
    // type indexes run.names directly.
    page += "<li>R " + htmlEscaped(run.names[open.type]) + ":" + num(open.serial) + " in M[" +
            htmlEscaped(run.names[run.modules[open.module].name]) + "] for " +
            formatMillis(open.until - open.since) + " until the end</li>";
  }
  appendLeftOut(page, run.openRequestCount, run.openRequests.size(), "requests");
  // One discard line can name several requests, so the heading gives both totals. What is left out
  // below is counted in lines, because the list has one entry per line.
  page += "</ul>\n<h3>Discarded: " + num(run.discardCount) + " in " + num(run.discardLines) +
          " line(s)</h3><ul id=\"discards\">";
  for (const Discard& d : run.discards) {
    page += "<li>R " + htmlEscaped(run.names[d.type]) + ":" + htmlEscaped(d.serials) + " in M[" +
            htmlEscaped(run.names[run.modules[d.module].name]) + "]</li>";
  }
  appendLeftOut(page, run.discardLines, run.discards.size(), "discard lines");
  page += "</ul>\n";
}

// Watchdog lines, then the routines' own overtime lines, which the watchdog does not make.
void appendMarkerLists(std::string& page, const RunData& run) {
  // Both lists come from the same code; the overtime flag picks which kinds belong to which list.
  const struct {
    const char* title;
    const char* id;
    bool overtime;
  } lists[] = {{"Watchdog lines", "watchdog", false}, {"Routine overtime lines", "overtime", true}};
  for (const auto& list : lists) {
    uint64_t total = 0;
    // Relies on Marker::Crash having the highest value: a kind placed after it in the enum would
    // be missing from both totals.
    for (int kind = 0; kind < Marker::Crash; ++kind) {
      if ((kind == Marker::Overtime) == list.overtime) total += run.markerCounts[kind];
    }
    page +=
        "<h3>" + std::string(list.title) + ": " + num(total) + "</h3><ul id=\"" + list.id + "\">";
    for (const Marker& marker : run.markers) {
      // Crashes are skipped because appendFailures has already shown them with their back traces.
      if (marker.kind == Marker::Crash || (marker.kind == Marker::Overtime) != list.overtime) {
        continue;
      }
      page += "<li class=\"" + std::string(markerClass(marker.kind)) + "\">" +
              htmlEscaped(marker.text) + "</li>";
    }
    // The cap applies to each kind by itself, so each gets its own note. A kind with kMaxListed +
    // 5 marks is reported as "and 5 more", which holds as long as run.markers keeps up to
    // kMaxListed of each kind.
    for (int kind = 0; kind < Marker::Crash; ++kind) {
      if ((kind == Marker::Overtime) != list.overtime) continue;
      const std::string what = std::string(markerLabel(static_cast<Marker::Kind>(kind))) + " lines";
      appendLeftOut(page, run.markerCounts[kind],
                    std::min<uint64_t>(run.markerCounts[kind], kMaxListed), what.c_str());
    }
    page += "</ul>\n";
  }
}

void appendTables(std::string& page, const RunFigures& figures) {
  page +=
      "<h2>Request residence per module</h2>\n<p class=\"note\">A TIMEOUT's suspect first, then "
      "by the longest stay; (open): a stay that never ended, counted to the end of the "
      "run.</p>\n<table id=\"residence\"><tr>"
      "<th>module</th><th>id</th><th>count</th><th>longest</th><th>p50</th><th>p90</th><th>p99</"
      "th><th>max</th>"
      "<th>never left</th></tr>\n";
  for (const ModuleRow& row : figures.modules) {
    char id[16] = "trace";  // a module known only from a trace file's names has no ID
    // The ID is printed in hexadecimal without a prefix, so 26 appears as 1a.
    if (row.moduleId != 0) snprintf(id, sizeof id, "%x", row.moduleId);
    page += "<tr data-module=\"" + htmlEscaped(row.name) + "\"><td>" + htmlEscaped(row.name) +
            "</td><td>" + id + "</td><td>" + num(row.count) + "</td><td>" +
            htmlEscaped(longestText(row)) + "</td><td>" + formatMillis(row.p50) + "</td><td>" +
            formatMillis(row.p90) + "</td><td>" + formatMillis(row.p99) + "</td><td>" +
            formatMillis(row.max) + "</td><td>" + num(row.neverLeft) + "</td></tr>\n";
  }
  page +=
      "</table>\n<h2>Functions and scopes</h2>\n<table id=\"scopes\"><tr><th>function / scope</th>"
      "<th>count</th><th>total</th><th>max</th></tr>\n";
  // The cap keeps the front of the list, so the note below about the scopes with the most time
  // depends on figures.scopes arriving sorted by total.
  for (size_t i = 0; i < figures.scopes.size() && i < kHtmlScopes; ++i) {
    const ScopeRow& row = figures.scopes[i];
    page += "<tr data-scope=\"" + htmlEscaped(row.name) + "\"><td>" + htmlEscaped(row.name) +
            "</td><td>" + num(row.count) + "</td><td>" + formatMillis(row.total) + "</td><td>" +
            formatMillis(row.max) + "</td></tr>\n";
  }
  page += "</table>\n";
  if (figures.scopes.size() > kHtmlScopes) {
    page += "<p class=\"note\">The " + num(kHtmlScopes) + " scopes with the most time of " +
            num(figures.scopes.size()) + " are shown; " + num(figures.scopes.size() - kHtmlScopes) +
            " are left out.</p>\n";
  }
}

void appendIntervals(std::string& data, const RunData& run, const TypeSlots& slots) {
  const int64_t t0 = startOf(run);
  // Sorted as a copy, because the run is const and its own order stays as it is. Intervals with
  // equal starts may come out in either order.
  std::vector<Interval> sorted = run.intervals;  // the script looks intervals up by start
  std::sort(sorted.begin(), sorted.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  // One flat array with six numbers per interval and no inner brackets, which keeps a large block
  // short. The script has to read it in steps of six, so a new value changes the step for every
  // reader.
  data += "\"iv\":[";
  bool first = true;
  for (const Interval& iv : sorted) {
    if (!first) data += ',';
    first = false;
    // The order is module, start, length, type slot, serial, open. A closed stay in module 2 from
    // t0 + 1500 to t0 + 4000 with slot 0 and serial 17 becomes 2,1500,2500,0,17,0.
    data += std::to_string(iv.module) + ',' + std::to_string(iv.start - t0) + ',' +
            std::to_string(iv.end - iv.start) + ',' + std::to_string(slots.slotOf[iv.type]) + ',' +
            std::to_string(iv.serial) + ',' + (iv.open ? '1' : '0');
  }
  data += "],";
}

// The listed marks with their texts for the tooltip, and every kind's (thinned) times for the
// drawing.
void appendMarks(std::string& data, const RunData& run) {
  const int64_t t0 = startOf(run);
  data += "\"marks\":[";
  bool first = true;
  for (const Marker& marker : run.markers) {
    if (!first) data += ',';
    first = false;
    // Each mark is a triple of offset, class and text.
    data += '[' + std::to_string(marker.ts - t0) + ",\"" + markerClass(marker.kind) + "\",";
    appendJsonString(&data, marker.text, true);
    data += ']';
  }
  data += "],\"markColor\":{";
  // All kinds are written, even those without marks, so that looking up a colour by class finds an
  // entry for each.
  for (int kind = 0; kind < kMarkerKinds; ++kind) {
    const Marker::Kind k = static_cast<Marker::Kind>(kind);
    data +=
        std::string(kind > 0 ? "," : "") + '"' + markerClass(k) + "\":\"" + markerColor(k) + '"';
  }
  data += "},\"dens\":[";
  first = true;
  for (int kind = 0; kind < kMarkerKinds; ++kind) {
    const ThinnedTimes& times = run.markerTimes[kind];
    // Kinds without times are skipped, so the comma depends on first and not on the kind's number.
    if (times.count() == 0) continue;
    const Marker::Kind k = static_cast<Marker::Kind>(kind);
    // Sorted here as a copy, so the order in which the thinned times are kept does not matter to
    // the script.
    std::vector<int64_t> sorted = times.times();
    std::sort(sorted.begin(), sorted.end());
    // "w" passes on marksPerTime, as the times in "t" are thinned and their number alone would
    // understate how many marks there were.
    data += std::string(first ? "" : ",") + "{\"c\":\"" + markerClass(k) + "\",\"label\":\"" +
            markerLabel(k) + "\",\"w\":" + num(times.marksPerTime()) + ",\"t\":[";
    first = false;
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) data += ',';
      data += std::to_string(sorted[i] - t0);
    }
    data += "]}";
  }
  data += "]";
}

// Data for the timeline, times in microseconds from the first line.
std::string timelineData(const RunData& run, const TypeSlots& slots) {
  const int64_t t0 = startOf(run);
  // A log's times are the device's wall clock; a trace-only run has the trace clock instead.
  const bool wall = formatWallClock(t0).rfind("trace clock", 0) != 0;
  // The span is at least 1, so a run whose lines share one time does not give the script a zero
  // length. "t0" is divided down to milliseconds, the unit of JavaScript dates, while the span
  // stays in microseconds: a start of 1500000 is written as 1500.
  std::string data = "{\"span\":" + std::to_string(run.lastTs > t0 ? run.lastTs - t0 : 1) +
                     ",\"t0\":" + std::to_string(t0 / 1000) +
                     ",\"wall\":" + (wall ? "true" : "false") + ",\"neverLeft\":\"" +
                     kNeverLeftColor + "\",\"colors\":[";
  for (size_t i = 0; i < std::size(kBarColors); ++i) {
    data += std::string(i > 0 ? "," : "") + '"' + kBarColors[i] + '"';
  }
  data += "],\"lanes\":[";
  // Lanes keep the order of run.modules because an interval's module number is a position in this
  // list. Leaving out a module without intervals would shift the others.
  for (size_t i = 0; i < run.modules.size(); ++i) {
    if (i > 0) data += ',';
    appendJsonString(&data, run.names[run.modules[i].name], true);
  }
  data += "],\"types\":[";
  // Written in slot order, since the intervals refer to their type by position.
  for (size_t i = 0; i < slots.types.size(); ++i) {
    if (i > 0) data += ',';
    appendJsonString(&data, run.names[slots.types[i]], true);
  }
  data += "],";
  // appendIntervals ends with a comma and appendMarks does not, so the marks have to stay the last
  // member of the object.
  appendIntervals(data, run, slots);
  appendMarks(data, run);
  data += "}";
  return data;
}

bool put(FILE* out, const std::string& text) {
  return fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

bool writeHtmlReport(FILE* out, const RunData& run, const RunFigures& figures,
                     const std::vector<std::string>& errors) {
  // Built before any section, as the legend and the data block must use the same positions.
  const TypeSlots slots(run);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>jogview "
      "report</title>";
  page += kReportStyle;
  page += "</head><body>\n<h1>jogview report</h1>\n";
  appendFiles(page, run, errors);
  appendTimeline(page, run, slots);
  // Anomalies first: what a user looks for before the figures.
  page += "<h2>Anomalies</h2>\n<div id=\"anomalies\">\n";
  appendFailures(page, run);
  appendRequestLists(page, run);
  appendMarkerLists(page, run);
  page += "</div>\n";
  appendTables(page, figures);
  // From here each put stands before the && so that it runs even after an earlier failure; ok
  // stays false once a write has failed.
  bool ok = put(out, page);
  // The data block is the bulk of the page: written on its own rather than appended.
  ok = put(out, "<script type=\"application/json\" id=\"data\">" + timelineData(run, slots) +
                    "</script>\n") &&
       ok;
  // The script comes after the canvas and the data block because an inline script runs as soon as
  // it is parsed and finds only the elements before it.
  ok = put(out, std::string(kTimelineScript) + "\n</body></html>\n") && ok;
  // The flush brings out errors that buffered writes have not reported yet; it is skipped when the
  // result is already a failure.
  return ok && fflush(out) == 0;
}

}  // namespace JogView
