/*
 * Compares two sets of recorded runs and turns the result into an exit status that a script can
 * act on. Each side goes from path arguments to input files, a run model of its own, figures and
 * finally a description; the comparison then takes over both descriptions, prints them and
 * optionally writes an HTML page. Helpers report their own failure on standard error and return
 * false, which ends the command. The base side is read first, and the new side is not read if that
 * fails.
 */
#include "CompareCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CompareHtml.h"
#include "CompareSummary.h"
#include "InputFiles.h"
#include "RunCompare.h"
#include "RunFigures.h"
#include "RunModel.h"
#include "RunReader.h"

namespace JogView {

namespace {

constexpr int kUsageError = 2;
// The same status as a usage error, so 1 is left to mean growth past the limit and nothing else.
constexpr int kCannotCompare = 2;
constexpr int kGrewPast = 1;

struct CompareArgs {
  std::vector<std::string> base, next;
  std::string htmlPath;
  CompareOptions options;
};

// Accepts text only if all of it is a number: "5%" and an empty string fail. The negated
// comparison also refuses NaN, which value < min would let through. On failure *out is untouched.
bool number(const char* text, double min, double* out) {
  char* end = nullptr;
  const double value = strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= min)) return false;
  *out = value;
  return true;
}

// False with a message on standard error for a usage error.
bool parseArgs(int argc, char** argv, CompareArgs* args) {
  std::vector<std::string> inputs;
  // SIZE_MAX means no "--" was seen. Otherwise it is the number of inputs before it; if "--" is
  // repeated, the last one counts.
  size_t split = SIZE_MAX;  // where "--" parted the sides
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--compare") continue;
    if (arg == "--") {
      split = inputs.size();
      continue;
    }
    const bool takesValue =
        arg == "--html" || arg == "--fail-over" || arg == "--min-count" || arg == "--min-growth";
    if (!takesValue) {
      // A lone "-" counts as an input. This check also applies after "--", which parts the sides
      // but does not end the options.
      if (arg.size() > 1 && arg[0] == '-') {
        fprintf(stderr, "jogview: --compare: unknown option '%s' (see --help)\n", arg.c_str());
        return false;
      }
      inputs.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "jogview: %s needs a value\n", arg.c_str());
      return false;
    }
    // Taken as it stands, even if it begins with a dash.
    const char* value = argv[++i];
    double n = 0;
    if (arg == "--html") {
      args->htmlPath = value;
    } else if (!number(value, 0, &n)) {
      fprintf(stderr, "jogview: %s needs a number of at least 0, not '%s'\n", arg.c_str(), value);
      return false;
    } else if (arg == "--fail-over") {
      args->options.failOverPct = n;
    } else if (arg == "--min-count") {
      // The fraction is dropped: 10.9 gives 10.
      args->options.minCount = static_cast<uint64_t>(n);
    } else {
      // The option is in milliseconds, the field in microseconds: 2.5 becomes 2500.
      args->options.minGrowthMicros = static_cast<int64_t>(n * 1000);
    }
  }
  // Two inputs need no separator: the first is the base. With three or more, nothing tells where
  // the new side begins, so "--" is required.
  if (split == SIZE_MAX && inputs.size() == 2) split = 1;
  if (split == SIZE_MAX || split == 0 || split == inputs.size()) {
    fputs("jogview: --compare takes two sides: BASE NEW, or BASE... -- NEW...\n", stderr);
    return false;
  }
  // For "a b -- c" split is 2: the base gets a and b, the new side gets c.
  args->base.assign(inputs.begin(), inputs.begin() + static_cast<ptrdiff_t>(split));
  args->next.assign(inputs.begin() + static_cast<ptrdiff_t>(split), inputs.end());
  return true;
}

// Reads one side into its description; false with a message naming the side when it cannot be
// compared. A gate on what is left after a file could not be read would judge other runs.
bool readSide(const char* name, const std::vector<std::string>& inputs, CompareSide* side) {
  std::vector<std::string> errors;
  std::vector<InputFile> files = collectInputs(inputs, &errors);
  // Other files beside the runs (a CI job's own outputs) are no reason to give up.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const InputFile& f) { return f.kind == InputKind::Unknown; }),
              files.end());
  // With errors present this message is skipped, since those printed below say more.
  if (errors.empty() && files.empty()) {
    fprintf(stderr, "jogview: --compare: the %s side holds no log, crash or trace file\n", name);
    return false;
  }
  RunModel model;
  ReadOptions options;
  options.progress = stderr;
  options.pairInChunks = true;  // figures only: no trace, no timeline
  // Skipped when collecting already failed. Both steps add to the same list, so one unreadable
  // input fails the whole side.
  if (errors.empty()) readInputs(files, options, &model, &errors);
  for (const std::string& error : errors) {
    fprintf(stderr, "jogview: --compare: the %s side: %s\n", name, error.c_str());
  }
  if (!errors.empty()) return false;
  RunFigures figures = computeFigures(model.data());
  // Files can be readable and still hold no completed stay, which leaves nothing to compare.
  if (figures.modules.empty()) {
    fprintf(stderr, "jogview: --compare: the %s side has no request stay in any module\n", name);
    return false;
  }
  *side = describeSide(model.data(), std::move(figures), inputs);
  return true;
}

std::string labels(const CompareSide& side) {
  std::string text;
  for (const ModuleRow& row : side.figures.modules) {
    text += (text.empty() ? "" : ", ") + moduleLabel(row);
  }
  return text;
}

}  // namespace

int compareMain(int argc, char** argv) {
  CompareArgs args;
  if (!parseArgs(argc, argv, &args)) return kUsageError;
  CompareSide base, next;
  if (!readSide("base", args.base, &base) || !readSide("new", args.next, &next)) {
    return kCannotCompare;
  }
  // base and next are moved from here on; the sides are read through comparison.
  const Comparison comparison = compareSides(std::move(base), std::move(next), args.options);
  if (comparison.commonModules == 0) {
    fprintf(stderr,
            "jogview: --compare: the sides have no module in common\n  base: %s\n  new: %s\n",
            labels(comparison.base).c_str(), labels(comparison.next).c_str());
    return kCannotCompare;
  }
  // Printed before the HTML is attempted, so the figures are shown even if that file cannot be
  // written.
  printComparison(stdout, comparison);
  if (!args.htmlPath.empty()) {
    FILE* out = fopen(args.htmlPath.c_str(), "w");
    // A failed open skips the writer, and both failures share the message below.
    const bool ok = out != nullptr && writeComparisonHtml(out, comparison);
    if (out != nullptr) fclose(out);
    if (!ok) {
      fprintf(stderr, "jogview: cannot write %s: %s\n", args.htmlPath.c_str(), strerror(errno));
      // Returned before the gate is looked at, so a failed report gives 2 even if something grew
      // too much.
      return kCannotCompare;
    }
    printf("\nHTML report: %s\n", args.htmlPath.c_str());
  }
  // Without a limit set, growth is only shown and the status stays 0.
  return comparison.gated() && !comparison.grewPast.empty() ? kGrewPast : 0;
}

}  // namespace JogView
