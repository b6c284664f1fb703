/*
 * Renders a Comparison as one HTML page held in a single string. Each append helper adds one
 * section to that string, and writeComparisonHtml fixes the order of the sections by the order of
 * its calls, then writes the finished page in one go. The helpers decide nothing about the gate:
 * they read the flagged marks and grewPast that the comparison already carries. Wording for
 * changes and for the gate comes from changeText and gateText, so the page and the printed summary
 * read alike. Text taken from the inputs goes through htmlEscaped before it enters the markup.
 */
#include "CompareHtml.h"

#include "CompareSummary.h"
#include "HtmlReport.h"
#include "HtmlReportAssets.h"
#include "HtmlText.h"

namespace JogView {
namespace {

// The row rule sets a background and the cell rules a text colour, so a cell in a marked row can
// show both.
constexpr const char* kCompareStyle =
    "<style>tr.grew td{background:#fde0dc}td.up{color:#b00}td.down{color:#070}"
    ".side{color:#666}</style>";

std::string cell(const std::string& text) { return "<td>" + htmlEscaped(text) + "</td>"; }

// A change cell coloured by its direction: longer is worse.
std::string changeCell(int64_t before, int64_t after) {
  // Equal values get an empty class and stay uncoloured. A rise from 0 to 5 gets "up", even where
  // changeText writes "new" instead of a percentage.
  const char* cls = after > before ? "up" : after < before ? "down" : "";
  return std::string("<td class=\"") + cls + "\">" + htmlEscaped(changeText(before, after)) +
         "</td>";
}

void appendSides(std::string& page, const Comparison& c) {
  page +=
      "<table id=\"sides\"><tr><th>side</th><th>inputs</th><th>files</th><th>lines</th>"
      "<th>skipped</th></tr>\n";
  // Both arrays are read with the same index, so their order must match.
  const CompareSide* sides[] = {&c.base, &c.next};
  const char* names[] = {"base", "new"};
  for (int i = 0; i < 2; ++i) {
    std::string inputs;
    for (const std::string& input : sides[i]->inputs) inputs += (inputs.empty() ? "" : " ") + input;
    page += "<tr>" + cell(names[i]) + cell(inputs) + cell(std::to_string(sides[i]->files)) +
            cell(std::to_string(sides[i]->lines)) + cell(std::to_string(sides[i]->skipped)) +
            "</tr>\n";
  }
  page += "</table>\n";
}

void appendVerdict(std::string& page, const Comparison& c) {
  // Without a gate the section is left out altogether. With one, the "gate" paragraph is written
  // in both outcomes, but the "grew" list only when something grew.
  if (!c.gated()) return;
  page += "<h2>Gate</h2>\n<p id=\"gate\">" + htmlEscaped(gateText(c.options)) + ": ";
  if (c.grewPast.empty()) {
    page += "nothing grew past it.</p>\n";
    return;
  }
  page += "<b>" + std::to_string(c.grewPast.size()) + " grew past it</b>.</p>\n<ul id=\"grew\">";
  for (const std::string& what : c.grewPast) page += "<li>" + htmlEscaped(what) + "</li>";
  page += "</ul>\n";
}

void appendModules(std::string& page, const Comparison& c) {
  page +=
      "<h2>Request residence per module</h2>\n<table id=\"residence\"><tr><th>module</th>"
      "<th>side</th><th>count</th><th>p50</th><th>p90</th><th>p99</th><th>max</th>"
      "<th>never left</th></tr>\n";
  // Writes one side's row. The mark comes from the module, not the side, so its base, new and
  // change rows are highlighted together.
  auto side = [&](const ModuleChange& m, const char* name, const ModuleRow& row) {
    page += std::string("<tr data-module=\"") + htmlEscaped(m.label) + "\"" +
            (m.flagged ? " class=\"grew\"" : "") + ">" + cell(m.label) + "<td class=\"side\">" +
            name + "</td>" + cell(std::to_string(row.count)) + cell(formatMillis(row.p50)) +
            cell(formatMillis(row.p90)) + cell(formatMillis(row.p99)) +
            cell(formatMillis(row.max)) + cell(std::to_string(row.neverLeft)) + "</tr>\n";
  };
  for (const ModuleChange& m : c.modules) {
    if (m.inBase) side(m, "base", m.base);
    if (m.inNew) side(m, "new", m.next);
    // A module that only one side has keeps its single row: there is nothing to measure a change
    // against.
    if (!m.inBase || !m.inNew) continue;
    page +=
        std::string("<tr") + (m.flagged ? " class=\"grew\"" : "") + ">" + cell(m.label) +
        "<td class=\"side\">change</td>" +
        changeCell(static_cast<int64_t>(m.base.count), static_cast<int64_t>(m.next.count)) +
        changeCell(m.base.p50, m.next.p50) + changeCell(m.base.p90, m.next.p90) +
        changeCell(m.base.p99, m.next.p99) + changeCell(m.base.max, m.next.max) +
        changeCell(static_cast<int64_t>(m.base.neverLeft), static_cast<int64_t>(m.next.neverLeft)) +
        "</tr>\n";
  }
  page += "</table>\n";
}

void appendScopes(std::string& page, const Comparison& c) {
  page +=
      "<h2>Functions and scopes</h2>\n<table id=\"scopes\"><tr><th>function / scope</th>"
      "<th>count</th><th>new</th><th>total</th><th>new</th><th>change</th><th>per call</th>"
      "<th>new</th><th>change</th></tr>\n";
  for (size_t i = 0; i < c.scopes.size() && i < kHtmlScopes; ++i) {
    const ScopeChange& s = c.scopes[i];
    // A scope missing from one side has a count of 0, so its mean is set to 0 rather than divided.
    // Otherwise the division drops the fraction: 1000 microseconds over 3 calls give 333.
    const int64_t baseMean = s.base.count == 0 ? 0 : s.base.total / (int64_t)s.base.count;
    const int64_t newMean = s.next.count == 0 ? 0 : s.next.total / (int64_t)s.next.count;
    page += std::string("<tr data-scope=\"") + htmlEscaped(s.name) + "\"" +
            (s.flagged ? " class=\"grew\"" : "") + ">" + cell(s.name) +
            cell(std::to_string(s.base.count)) + cell(std::to_string(s.next.count)) +
            cell(formatMillis(s.base.total)) + cell(formatMillis(s.next.total)) +
            changeCell(s.base.total, s.next.total) + cell(formatMillis(baseMean)) +
            cell(formatMillis(newMean)) + changeCell(baseMean, newMean) + "</tr>\n";
  }
  page += "</table>\n";
}

void appendOneSided(std::string& page, const Comparison& c) {
  page += "<h2>Anomalies only one side has</h2>\n<ul id=\"onesided\">";
  for (const OneSided& a : c.oneSided) {
    page += std::string("<li data-side=\"") + (a.inNew ? "new" : "base") + "\">only in the " +
            (a.inNew ? "new runs" : "base") + ": " + htmlEscaped(a.what) + " (" +
            std::to_string(a.count) + ")</li>";
  }
  if (c.oneSided.empty()) page += "<li>none</li>";
  page += "</ul>\n";
}

}  // namespace

bool writeComparisonHtml(FILE* out, const Comparison& c) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>jogview "
      "comparison</title>";
  page += kReportStyle;
  // Must follow kReportStyle: between CSS rules of equal weight the later one wins.
  page += kCompareStyle;
  page += "</head><body>\n<h1>jogview comparison</h1>\n";
  appendSides(page, c);
  appendVerdict(page, c);
  appendModules(page, c);
  appendOneSided(page, c);
  appendScopes(page, c);
  page += "</body></html>\n";
  // fwrite may only fill the stream's buffer, so a full disk can first show in fflush. Both must
  // succeed for the page to count as written.
  return fwrite(page.data(), 1, page.size(), out) == page.size() && fflush(out) == 0;
}

}  // namespace JogView
