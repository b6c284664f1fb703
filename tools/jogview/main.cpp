// jogview: reads what the Jog library wrote (log files, crash files, trace files, exception
// reports) and shows it as a Chrome Trace Event JSON file, a self-contained HTML report and a
// summary on standard output.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CompareCommand.h"
#include "CrashSymbolizer.h"
#include "HtmlReport.h"
#include "InputFiles.h"
#include "RunFigures.h"
#include "RunModel.h"
#include "RowsWriter.h"
#include "RunReader.h"
#include "TerminalSummary.h"
#include "TraceJsonWriter.h"

namespace {

// Turns a command line into one streaming pass over the inputs. parseArguments either ends the
// command itself or fills a Request, and main then opens the JSON and rows outputs before any
// input is read, because both are fed while readInputs fills the RunModel. The figures are
// computed once from the finished model and shared by the HTML report and the printed summary. One
// errors list travels through collecting, reading and both of those. Output problems are reported
// on standard error and end up in the exit status.
constexpr const char* kUsage =
    "Usage: jogview [--json OUT.json] [--html OUT.html] FILE...\n"
    "       jogview --rows OUT.ndjson|DIR/ [--json OUT.json] [--html OUT.html] FILE...\n"
    "       jogview --compare BASE NEW [--html OUT.html] [--fail-over PCT [--min-count N]\n"
    "                         [--min-growth MS]]\n"
    "       jogview --symbolize FILE\n"
    "\n"
    "Reads what the Jog library wrote and shows the requests flowing through the modules.\n"
    "\n"
    "FILE is a log file (cam_jog_<pid>_<stamp>_NN.txt, continuous or a passive flush, with its\n"
    "\"-- CONTINUED --\" rotations), a crash file (cam_jog_<pid>_NE_<stamp>_01.txt), a trace file\n"
    "(ftrace text of the trace modes, from tracefs or JOG_TRACE_FILE), an exception report\n"
    "(kre_*.txt), a capture of the system log (standard error, logcat: the continuous sink's\n"
    "status lines there put a log file written on the monotonic clock on wall time), or a\n"
    "folder holding them. Files may come in any order: per process the log "
    "files\n"
    "are read by series stamp and number, then the crash files (lines a crash file repeats from "
    "the\n"
    "log are left out), then trace files. Log lines carry no year: it comes from the series stamp "
    "in\n"
    "the file name and steps at a month wrap. Lines that cannot be read are counted, never fatal.\n"
    "\n"
    "Options:\n"
    "  --json OUT.json  write a Chrome Trace Event JSON file (for trace viewers): a track per\n"
    "                   thread with its function and scope slices, an async track per request\n"
    "                   (type:serial) with a slice per module, flow arrows to sub-requests,\n"
    "                   instants for discards, error and warning details and watchdog lines;\n"
    "                   from a trace file its B/E, S/F and C markers (a process of its own, on "
    "the\n"
    "                   trace clock). Slices left open end at the last time seen, marked\n"
    "                   args.unfinished. With no log of the run, the trace's slices make the\n"
    "                   figures of the report and summary.\n"
    "  --html OUT.html  write a self-contained HTML report (works offline): a timeline with a "
    "lane\n"
    "                   per module (wheel zooms, drag pans), watchdog and crash marks, residence\n"
    "                   and scope tables, and the anomalies. Past 200000 intervals the timeline\n"
    "                   shows a uniform sample and says so.\n"
    "  --symbolize FILE print FILE with the frames of a crash file's back trace named offline:\n"
    "                   function, file:line and inline chain, from the module files or the\n"
    "                   debug files of their build ids (/usr/lib/debug, JOG_DEBUGINFO_PATH).\n"
    "                   The summary names them too.\n"
    "  --compare        compare two sides, BASE and NEW (each a folder or files of one or more\n"
    "                   runs; with more than one path a side, part them with --): per module\n"
    "                   the residence of both and the change, per function and scope the count\n"
    "                   and time, and the anomalies only one side has (never left, TIMEOUT,\n"
    "                   crash, losses). With --html the same as a page.\n"
    "  --fail-over PCT  with --compare: exit 1 and name what grew by more than PCT percent, a\n"
    "                   module's p99 residence or a function's or scope's mean time per call,\n"
    "                   when both sides have at least --min-count N of it (default 100) and it\n"
    "                   grew by at least --min-growth MS (default 1 ms). Exit 2 when the sides\n"
    "                   cannot be compared (empty, unreadable, no module in common).\n"
    "  --rows OUT       write a row per request stay, function or scope slice, watchdog line,\n"
    "                   anomaly and loss as newline-delimited JSON (schema: docs/jogview.md),\n"
    "                   streamed: the runs of every input into OUT, or with a folder (an\n"
    "                   existing one, or a name ending in /) one OUT/<run>.ndjson per run.\n"
    "  -h, --help       this text\n"
    "\n"
    "Standard output always gets the summary: files and lines read and skipped, request residence\n"
    "per module (count, p50, p90, p99, max; top by p99), functions and scopes (count, total, "
    "max),\n"
    "and the anomalies: the crash, the TIMEOUT and its suspect, requests that entered a module "
    "and\n"
    "never left, discards, watchdog lines. Progress goes to standard error for inputs over 4 MiB.\n"
    "\n"
    "Exit status: 0 when something was read, 1 when nothing could be read, 2 on a usage error.\n";

// What the command line asks of a reading: the outputs beside the summary, and the inputs.
struct Request {
  // An empty path means the output was not asked for; the later steps test exactly that, so
  // "--json=" with nothing after it counts as no JSON.
  std::string jsonPath, htmlPath, rowsPath;
  std::vector<std::string> inputs;
};

// Handles the whole --symbolize command, where at is the index of the option in argv. The result
// goes to standard output and the reason of a failure to standard error, with status 1 for a
// failed file and 2 for wrong usage.
int symbolizeMain(int argc, char** argv, int at) {
  // Exactly one argument must follow the option and be the last: for "jogview --symbolize f", at
  // is 1 and argc is 3, so 1 + 2 matches. The check also guarantees that argv[at + 1] exists.
  if (at + 2 != argc) {
    fputs("jogview: --symbolize takes one file\n", stderr);
    return 2;
  }
  std::string error;
  if (JogView::symbolizeFile(argv[at + 1], stdout, &error)) return 0;
  fprintf(stderr, "jogview: %s\n", error.c_str());
  return 1;
}

// Fills request from the arguments; returns an exit status when the command ends here (help, a
// usage error, --compare or --symbolize), else -1.
int parseArguments(int argc, char** argv, Request* request) {
  // Arguments are taken strictly left to right and the first one that ends the command decides the
  // status: an unknown option before --help gives 2, one after it is never looked at. The body
  // advances i itself when an option consumes the next argument.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    // compareMain gets the complete argv, not the rest from here, so it parses its own options
    // from the start.
    if (arg == "--compare") return JogView::compareMain(argc, argv);
    if (arg == "--symbolize") return symbolizeMain(argc, argv, i);
    // The next argument is taken as the value whatever it looks like, even with a leading dash. A
    // repeated option overwrites the earlier path, so the last one wins.
    if (arg == "--rows" || arg == "--json" || arg == "--html") {
      if (i + 1 >= argc) {
        fprintf(stderr, "jogview: %s needs a %s name\n", arg.c_str(),
                arg == "--rows" ? "file or folder" : "file");
        return 2;
      }
      (arg == "--rows"   ? request->rowsPath
       : arg == "--json" ? request->jsonPath
                         : request->htmlPath) = argv[++i];
    } else if (arg.rfind("--json=", 0) == 0) {
      // "--json=" and "--html=" are both 7 characters long, so "--json=a.json" leaves "a.json".
      // Only these two options have the joined form; "--rows=x" falls through to the unknown
      // option message.
      request->jsonPath = arg.substr(7);
    } else if (arg.rfind("--html=", 0) == 0) {
      // A lone "-" is one character long and so passes the next test as an input name rather than
      // an option.
      request->htmlPath = arg.substr(7);
    } else if (arg.size() > 1 && arg[0] == '-') {
      fprintf(stderr, "jogview: unknown option '%s' (see --help)\n", arg.c_str());
      return 2;
    } else {
      request->inputs.push_back(arg);
    }
  }
  // Output options alone are not enough; without an input the usage text goes to standard error,
  // while --help puts it on standard output.
  if (request->inputs.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  // Must stay negative, since main takes a result of 0 or more as the final exit status.
  return -1;
}

// --rows into one file, or into a folder (an existing one, or a name ending in /) a file a run.
bool openRows(const std::string& rowsPath, JogView::RowsWriter* rows) {
  struct stat st;
  // The slash is tested first, so a folder named that way need not exist yet. st is read only
  // after stat succeeded; a missing name without a slash therefore means a single file.
  const bool perRun =
      rowsPath.back() == '/' || (stat(rowsPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  std::string error;
  if (rows->open(rowsPath, perRun, &error)) return true;
  fprintf(stderr, "jogview: %s\n", error.c_str());
  return false;
}

// Ends the streamed outputs (JSON, rows) and writes the HTML report; false when one failed.
bool finishOutputs(const Request& request, const JogView::RunModel& model, FILE* json,
                   JogView::TraceJsonWriter* writer, JogView::RowsWriter* rows,
                   const JogView::RunFigures& figures, const std::vector<std::string>& errors) {
  // A failure is remembered instead of returned, so one broken output does not keep the others
  // from being finished.
  bool ok = true;
  if (json != nullptr) {
    // The writer has to finish the document with the model's data before the stream under it is
    // closed.
    if (!writer->close(model.data())) {
      fprintf(stderr, "jogview: writing %s failed\n", request.jsonPath.c_str());
      ok = false;
    }
    fclose(json);
  }
  if (!request.rowsPath.empty() && !rows->close()) {
    fprintf(stderr, "jogview: writing the rows to %s failed\n", request.rowsPath.c_str());
    ok = false;
  }
  if (!request.htmlPath.empty()) {
    // Unlike the streamed outputs, the report is opened only now, as it is written in one go from
    // the completed model and figures.
    FILE* out = fopen(request.htmlPath.c_str(), "w");
    if (out == nullptr || !JogView::writeHtmlReport(out, model.data(), figures, errors)) {
      fprintf(stderr, "jogview: cannot write %s\n", request.htmlPath.c_str());
      ok = false;
    }
    // The same message covers a failed open and a failed write, so the stream may be null here.
    if (out != nullptr) fclose(out);
  }
  return ok;
}

// The summary, the crash files' named frames and where the outputs went, on standard output.
void printResults(const Request& request, const JogView::RunModel& model,
                  const std::vector<JogView::InputFile>& files, const JogView::RowsWriter& rows,
                  const JogView::RunFigures& figures, const std::vector<std::string>& errors) {
  using namespace JogView;
  printSummary(stdout, model.data(), figures, errors);
  for (const InputFile& file : files) {
    // Only crash files are asked for a back trace, and an empty result prints no heading.
    const std::string frames = file.kind == InputKind::Crash ? crashBacktrace(file.path) : "";
    if (!frames.empty()) printf("\nCrash back trace (%s):\n%s", file.path.c_str(), frames.c_str());
  }
  if (!request.jsonPath.empty()) printf("\nTrace JSON: %s\n", request.jsonPath.c_str());
  if (!request.htmlPath.empty()) printf("HTML report: %s\n", request.htmlPath.c_str());
  if (!request.rowsPath.empty()) {
    // The counts are read after finishOutputs has closed the rows. The cast matches the argument
    // to %llu whatever integer type rows() returns.
    printf("Rows: %llu of %zu run(s) in %s\n", static_cast<unsigned long long>(rows.rows()),
           rows.runs(), request.rowsPath.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace JogView;
  Request request;
  const int parsed = parseArguments(argc, argv, &request);
  if (parsed >= 0) return parsed;

  std::vector<std::string> errors;
  const std::vector<InputFile> files = collectInputs(request.inputs, &errors);
  FILE* json = nullptr;
  // Opened ahead of the reading, so an unwritable path ends the command before the inputs are
  // processed. From here on a null json means that no JSON was asked for.
  if (!request.jsonPath.empty() && (json = fopen(request.jsonPath.c_str(), "w")) == nullptr) {
    fprintf(stderr, "jogview: cannot write %s: %s\n", request.jsonPath.c_str(), strerror(errno));
    return 1;
  }
  // The order of these three matters: the model is given the writer's address and the rows writer
  // is built from the model. Destruction runs in reverse, so the writer outlives the model.
  TraceJsonWriter writer(json);
  // Without a JSON stream the model gets no writer at all, so the one built on a null stream is
  // never handed events.
  RunModel model(json != nullptr ? &writer : nullptr);
  RowsWriter rows(model, files);
  if (!request.rowsPath.empty()) {
    if (!openRows(request.rowsPath, &rows)) return 1;
    // The sink has to be set before readInputs, as rows are streamed during the reading.
    model.setRowSink(&rows);
  }
  ReadOptions options;
  // Progress stays off standard output, which carries the summary.
  options.progress = stderr;
  // True only when the summary is the sole result; asking for any of the three outputs turns it
  // off.
  options.pairInChunks = json == nullptr && request.htmlPath.empty() && request.rowsPath.empty();
  readInputs(files, options, &model, &errors);

  const RunFigures figures = computeFigures(model.data());
  // With no file in the model the status starts at 1, yet the outputs are still finished and the
  // summary still printed.
  int status = model.data().files.empty() ? 1 : 0;
  // A failed output forces 1 even when the inputs were read.
  if (!finishOutputs(request, model, json, &writer, &rows, figures, errors)) status = 1;
  printResults(request, model, files, rows, figures, errors);
  return status;
}
