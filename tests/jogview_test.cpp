// jogview on outputs the library itself writes: every line kind, rotation, passive flushes, a
// crash file, a killed run, a trace file, unreadable lines. Each fixture goes through the whole
// reading path into the trace JSON, which must parse and balance (B/E per thread, b/e per async
// id, every flow start with its finish), and into figures that match what the fixture logged.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "InputFiles.h"
#include "JogTestSupport.h"
#include "FlatMap.h"
#include "JsonText.h"
#include "LogLine.h"
#include "MonoClockMap.h"
#include "RunFigures.h"
#include "TerminalSummary.h"
#include "RunModel.h"
#include "RunReader.h"
#include "TraceJogger.h"
#include "ThinnedTimes.h"
#include "TraceJsonWriter.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jogview_checks.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using nlohmann::json;

namespace {

using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;

constexpr const char* kTraceTagsKey = "debug.atrace.tags.enableflags";
constexpr uint32_t kNode = 0x1004001;     // SfRootNode
constexpr uint32_t kPipeline = 0x207001;  // PipelineModel

// What jogview made of a set of files: the model's figures and the trace JSON, parsed.
struct Viewed {
  // view() gives the model the address of a writer that lives in that function, so after it
  // returns the tests read nothing but data() from the model.
  std::unique_ptr<JogView::RunModel> model;
  JogView::RunFigures figures;
  json trace;
  std::vector<std::string> errors;

  // Finds by name alone and returns the first match, or null when the module is not in the
  // figures. The pointer leads into figures, so it lasts as long as this Viewed is not changed.
  const JogView::ModuleRow* module(const std::string& name) const {
    for (const JogView::ModuleRow& row : figures.modules) {
      if (row.name == name) return &row;
    }
    return nullptr;
  }
  // Counts trace events by their phase letter. An empty category counts the phase as a whole;
  // otherwise an event without a category does not match.
  size_t count(const std::string& phase, const std::string& cat = "") const {
    size_t n = 0;
    for (const json& e : trace["traceEvents"]) {
      if (e["ph"] == phase && (cat.empty() || e.value("cat", "") == cat)) ++n;
    }
    return n;
  }
  // Counts the events whose args carry unfinished = true, the mark on things that were still open
  // when the input ended.
  size_t unfinished() const {
    size_t n = 0;
    for (const json& e : trace["traceEvents"]) {
      if (e.contains("args") && e["args"].value("unfinished", false)) ++n;
    }
    return n;
  }
};

Viewed view(const std::vector<std::string>& paths) {
  Viewed v;
  // Errors are collected and not checked here, so that the caller can report them with the name of
  // its fixture.
  const std::vector<JogView::InputFile> files = JogView::collectInputs(paths, &v.errors);
  // The trace goes through a real FILE, as in the tool. tmpfile has no name to clean up and is
  // gone once it is closed.
  FILE* out = tmpfile();
  JogView::TraceJsonWriter writer(out);
  v.model = std::make_unique<JogView::RunModel>(&writer);
  JogView::ReadOptions options;
  options.threads = 3;  // several chunks and windows even for small fixtures
  // A log line is around a hundred bytes, so a chunk of 200 holds very few of them and a window of
  // 700 a handful. Enters and their exits then often fall into different chunks and windows.
  options.minChunkBytes = 200;
  options.windowBytes = 700;
  JogView::readInputs(files, options, v.model.get(), &v.errors);
  // Has to come after readInputs, since it is given the finished model data, and before the
  // rewind, since it completes the JSON. The FILE stays open and is read back and closed here.
  EXPECT_TRUE(writer.close(v.model->data()));
  rewind(out);
  std::string text;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  fclose(out);
  // Text that is not valid JSON becomes a discarded value instead of an exception.
  v.trace = json::parse(text, nullptr, false);
  v.figures = JogView::computeFigures(v.model->data());
  return v;
}

// One request's path through two modules with every record kind of the file writer.
void logEveryKind(Jogger& sink) {
  // The first serial is sent on as a PipelineFrame and the other two as CaptureRequests. The node
  // enters all three below, so the links to them can be resolved.
  const uint32_t captures[] = {7, 8, 9};
  std::vector<uint32_t> many;
  // These sixty serials never enter a module, so their links stay unresolved. Being ten digits
  // long, they also make the list too long for one line.
  for (uint32_t i = 0; i < 60; ++i) many.push_back(1000000000u + i);  // several chunk lines
  sink.onLogFuncLife(kPipeline, "PipeModel", "onRequest", FUNCLIFE_ENTER);
  sink.onLogEnter(kPipeline, "onRequest", AppRequest, 1);
  sink.onLogSubreqs(kPipeline, "onRequest", AppRequest, 1, PipelineFrame, captures, 1);
  sink.onLogSubreqs(kPipeline, "onRequest", AppRequest, 1, CaptureRequest, captures + 1, 2);
  sink.onLogSubreqs(kPipeline, "onRequest", AppRequest, 1, CaptureRequest, many.data(),
                    many.size());
  // The quotes and the backslash are there to go through JSON escaping; the first fixture looks
  // for this very text in the trace.
  sink.onLogDetails(kPipeline, "PipeModel", DETAILS_ERROR, "no \"buffer\" for \\ 1", 20);
  sink.onLogExit(kPipeline, "onRequest", AppRequest, 1);
  sink.onLogFuncLife(kPipeline, "PipeModel", "onRequest", FUNCLIFE_EXIT);
  // A second thread gives its lines another thread id, so the slices land on a second track. It is
  // joined at once: captures is taken by reference, and the children have to enter after the
  // parent has named them.
  std::thread([&sink, &captures] {
    sink.onLogFuncLifeExt(kNode, "SfnWarp", "sfa.run", FUNCLIFE_SCOPE_ENTER, 7, 0, 0);
    sink.onLogEnter(kNode, "onNode", PipelineFrame, 7);
    sink.onLogEnter(kNode, "onNode", CaptureRequest, 8);
    sink.onLogEnter(kNode, "onNode", CaptureRequest, 9);
    // This one line is counted twice on purpose, as a warning and as an overtime marker, because
    // of its text.
    sink.onLogDetails(kNode, "SfnWarp", DETAILS_WARNING, "[sfa.warp] executed 45 ms(>40) TOO LONG",
                      40);
    sink.onLogDetails(kNode, "SfnWarp", DETAILS_DEBUG, "a debug line", 12);
    sink.onLogExit(kNode, "onNode", PipelineFrame, 7);
    // One discard line ends two stays, so together with the exit of 7 the node has three.
    sink.onLogDiscard(kNode, "onNode", CaptureRequest, captures + 1, 2);
    sink.onLogFuncLifeExt(kNode, "SfnWarp", "sfa.run", FUNCLIFE_SCOPE_EXIT, 7, 0, 0);
  }).join();
}

// The file a sink of this test wrote (the only one of its kind in the folder).
std::string onlyFile(const std::string& folder, bool crash = false) {
  std::vector<std::string> found;
  for (const std::string& name : FileJogTest::filesWith(folder, "cam_jog_")) {
    // A file with _NE_ in its name is a crash file; the comparison with the flag picks either
    // those or the others.
    if ((name.find("_NE_") != std::string::npos) == crash) found.push_back(folder + "/" + name);
  }
  EXPECT_EQ(1u, found.size());
  // The expectation above does not stop the function, so an empty string is returned rather than
  // reading an element that is not there.
  return found.empty() ? std::string() : found[0];
}

// Replaces the file's content, which is how fixtures rewrite a log they have just made. The
// temporary stream closes at the semicolon, so the file can be read straight away.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string writeEveryKind(const std::string& folder) {
  // Both properties are set before the sink is made and are restored after it is destroyed, as
  // locals go in reverse order.
  JogTest::ScopedProperty folderProp(kFolderKey, folder);
  JogTest::ScopedProperty hook(kHookKey, "0");
  FileJogger sink;
  sink.onInit();
  logEveryKind(sink);
  // The sink is shut down before the file is looked up, so what is read afterwards is the finished
  // log.
  sink.onUninit();
  return onlyFile(folder);
}

// The figures that logEveryKind gives.
void expectEveryKindFigures(const Viewed& v) {
  const JogView::ModuleRow* pipeline = v.module("PipelineModel");
  const JogView::ModuleRow* node = v.module("SfRootNode");
  // ASSERT leaves this function alone, not the test that called it; the checks below need both
  // pointers.
  ASSERT_NE(nullptr, pipeline);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(1u, pipeline->count);
  EXPECT_EQ(3u, node->count);  // the exit of 7 and the discard of 8 and 9
  EXPECT_EQ(0u, v.model->data().openRequestCount);
  EXPECT_EQ(2u, v.model->data().discardCount);
  // One PipelineFrame, two CaptureRequests and the sixty serials that never enter: 1 + 2 + 60.
  EXPECT_EQ(63u, v.model->data().subreqs);
  EXPECT_EQ(1u, v.model->data().errorLines);
  EXPECT_EQ(1u, v.model->data().warningLines);
  EXPECT_EQ(1u, v.model->data().markerCounts[JogView::Marker::Overtime]);  // a routine's own line
  // onRequest on the first thread and sfa.run on the second; they are also the two B events
  // counted below.
  ASSERT_EQ(2u, v.figures.scopes.size());
  // Flows: AppRequest:1 to PipelineFrame:7 and to CaptureRequest:8 and 9, which entered.
  EXPECT_EQ(3u, v.count("s"));
  EXPECT_EQ(60u, v.model->data().unresolvedSubreqs);
  // AppRequest:1 in the pipeline, then PipelineFrame:7 and CaptureRequest:8 and 9 in the node, one
  // async begin for each stay.
  EXPECT_EQ(4u, v.count("b", "request"));
  EXPECT_EQ(2u, v.count("B"));
  EXPECT_EQ(1u, v.count("i", "discard"));
  EXPECT_EQ(1u, v.count("i", "overtime"));
  EXPECT_EQ(1u, v.count("i", "details"));  // the error; the debug line is no instant
  EXPECT_EQ(0u, v.unfinished());
}

// The summary alone pairs enters and exits inside parsed chunks; chunks of a few lines put many
// pairs across chunk ends. Its figures must be those of the full path.
void expectSameSummary(const Viewed& full, const std::vector<std::string>& paths) {
  // The first pair leaves a small fixture in a single chunk, while chunks of 97 bytes are about
  // one line each, so nearly every pair is split. The last two shrink the window as well, so that
  // pairs also have to be carried from one window to the next.
  for (const auto& [chunkBytes, windowBytes] : {std::pair<size_t, size_t>{1u << 20, 8u << 20},
                                                {1000, 8u << 20},
                                                {300, 8u << 20},
                                                {97, 8u << 20},
                                                {300, 1500},
                                                {97, 400}}) {
    SCOPED_TRACE("summary path, chunks of " + std::to_string(chunkBytes) + " bytes in windows of " +
                 std::to_string(windowBytes));
    std::vector<std::string> errors;
    // No writer is given, so no trace is made; that is the situation in which pairing inside
    // chunks is used.
    JogView::RunModel model;
    JogView::ReadOptions options;
    options.threads = 8;
    options.minChunkBytes = chunkBytes;
    options.windowBytes = windowBytes;
    // The setting under test: view() leaves it at its default, and apart from thread and chunk
    // sizes it is what tells the two readings apart.
    options.pairInChunks = true;
    JogView::readInputs(JogView::collectInputs(paths, &errors), options, &model, &errors);
    const JogView::RunFigures figures = JogView::computeFigures(model.data());
    // Rows are compared by index, so their order has to agree too, whatever the chunking was.
    ASSERT_EQ(full.figures.modules.size(), figures.modules.size());
    for (size_t i = 0; i < figures.modules.size(); ++i) {
      const JogView::ModuleRow& a = full.figures.modules[i];
      const JogView::ModuleRow& b = figures.modules[i];
      EXPECT_EQ(std::make_tuple(a.name, a.count, a.neverLeft, a.p50, a.p90, a.p99, a.max),
                std::make_tuple(b.name, b.count, b.neverLeft, b.p50, b.p90, b.p99, b.max));
    }
    ASSERT_EQ(full.figures.scopes.size(), figures.scopes.size());
    for (size_t i = 0; i < figures.scopes.size(); ++i) {
      const JogView::ScopeRow& a = full.figures.scopes[i];
      const JogView::ScopeRow& b = figures.scopes[i];
      EXPECT_EQ(std::make_tuple(a.name, a.count, a.total, a.max),
                std::make_tuple(b.name, b.count, b.total, b.max));
    }
    // Besides the figures, the counters have to agree. An exit whose enter lies in an earlier
    // chunk would show here as an unmatched exit plus an open request if the two were not brought
    // together.
    const JogView::RunData& m = full.model->data();
    EXPECT_EQ(std::make_tuple(m.linesRead, m.linesSkipped, m.requestEvents, m.funcEvents,
                              m.openRequestCount, m.openScopeCount, m.discardCount,
                              m.unmatchedExits, m.unmatchedFuncExits, m.firstTs, m.lastTs),
              std::make_tuple(model.data().linesRead, model.data().linesSkipped,
                              model.data().requestEvents, model.data().funcEvents,
                              model.data().openRequestCount, model.data().openScopeCount,
                              model.data().discardCount, model.data().unmatchedExits,
                              model.data().unmatchedFuncExits, model.data().firstTs,
                              model.data().lastTs));
    ASSERT_EQ(m.openRequests.size(), model.data().openRequests.size());
    for (size_t i = 0; i < m.openRequests.size(); ++i) {
      // What is still open has to come out in the same order on both paths, and to have been open
      // for the same length of time.
      EXPECT_EQ(m.openRequests[i].serial, model.data().openRequests[i].serial);
      EXPECT_EQ(m.openRequests[i].until - m.openRequests[i].since,
                model.data().openRequests[i].until - model.data().openRequests[i].since);
    }
  }
}

TEST(JogViewFixtures, LibraryOutputsGiveBalancedTracesAndTheirFigures) {
  // make writes the input files into an empty folder and returns the paths to give to jogview;
  // check gets the result of the full path. The loop at the end adds the checks that hold for
  // every fixture.
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const std::string& folder)> make;
    std::function<void(const Viewed&)> check;
  };
  const Case cases[] = {
      {"every line kind",
       [](const std::string& folder) { return std::vector<std::string>{writeEveryKind(folder)}; },
       [](const Viewed& v) {
         expectEveryKindFigures(v);
         EXPECT_EQ(0u, v.model->data().linesSkipped);
         // The error's quotes and backslash survive the round trip.
         bool found = false;
         for (const json& e : v.trace["traceEvents"]) {
           if (e.value("cat", "") == "details") {
             // Assigned and not accumulated, which works because this fixture gives exactly one
             // details event.
             found = e["args"]["text"] == "no \"buffer\" for \\ 1";
           }
         }
         EXPECT_TRUE(found);
       }},
      {"rotation, files given in reverse order",
       [](const std::string& folder) {
         // The writer rotates at 180 MiB; the series is cut where it would be, into _01 and a
         // _02 that starts as rotation starts it.
         const std::string path = writeEveryKind(folder);
         const std::string text = FileJogTest::readFile(path);
         // Starts at the middle and goes on to the next newline, so both halves consist of whole
         // lines.
         const size_t cut = text.find('\n', text.size() / 2) + 1;
         // The name ends in "01.txt", six characters, which are replaced by "02.txt"; process id
         // and stamp stay the same, and that makes it the next file of the series.
         const std::string second = path.substr(0, path.size() - 6) + "02.txt";
         writeFile(path, text.substr(0, cut));
         writeFile(second, "-- CONTINUED --\n" + text.substr(cut));
         return std::vector<std::string>{second, path};
       },
       [](const Viewed& v) {
         expectEveryKindFigures(v);
         // Comes from the "-- CONTINUED --" line at the top of the second file.
         EXPECT_EQ(1u, v.model->data().rotations);
         EXPECT_EQ(0u, v.model->data().unmatchedExits + v.model->data().unmatchedFuncExits);
       }},
      {"passive flushes: a request that spans two flush files",
       [](const std::string& folder) {
         JogTest::ScopedProperty folderProp(kFolderKey, folder);
         JogTest::ScopedProperty hook(kHookKey, "0");
         // Each flush of this sink writes a file of its own, so the enter goes into the first and
         // the exit into the second. The pair can be made only if open requests are carried across
         // files.
         PassiveJogger sink;
         sink.onInit();
         sink.onLogEnter(kNode, "onNode", PipelineFrame, 3);
         sink.onFlush(10);
         sleep(1);  // the next series gets a stamp of its own
         sink.onLogExit(kNode, "onNode", PipelineFrame, 3);
         sink.onFlush(10);
         sink.onUninit();
         return std::vector<std::string>{folder};
       },
       [](const Viewed& v) {
         EXPECT_EQ(2u, v.model->data().files.size());
         ASSERT_NE(nullptr, v.module("SfRootNode"));
         EXPECT_EQ(1u, v.module("SfRootNode")->count);
         EXPECT_EQ(0u, v.model->data().openRequestCount);
       }},
      {"crash file after the log of the same run",
       [](const std::string& folder) {
         // The signal ends the process that raises it, so the crash happens in a child; the folder
         // belongs to the parent and is still there to be read.
         const JogTest::ChildResult child = JogTest::runInChild([&folder] {
           JogTest::ScopedProperty folderProp(kFolderKey, folder);
           // The other file fixtures set this to "0". The crash file that is checked below depends
           // on the different value here.
           JogTest::ScopedProperty hook(kHookKey, "2");
           signal(SIGSEGV, SIG_DFL);  // the hook chains to this, also in place of a sanitizer's
           FileJogger sink;
           sink.onInit();
           sink.onLogEnter(kNode, "onNode", PipelineFrame, 1);
           // Brings the enter of 1 into the log file. The exit of 1 and the enter of 2 come after
           // the flush and may still be in memory when the signal is raised, so the crash file has
           // to supply them.
           sink.onFlush(10);
           sink.onLogExit(kNode, "onNode", PipelineFrame, 1);
           sink.onLogEnter(kNode, "onNode", PipelineFrame, 2);
           raise(SIGSEGV);
         });
         EXPECT_TRUE(child.signaled);
         return std::vector<std::string>{folder};
       },
       [](const Viewed& v) {
         ASSERT_EQ(1u, v.model->data().crashes.size());
         // rfind with position 0 looks at the start alone, so this says that the header begins
         // with the text.
         EXPECT_EQ(0u, v.model->data().crashes[0].header.rfind("SIGSEGV : addr = ", 0));
         EXPECT_EQ(1u, v.module("SfRootNode")->count);
         EXPECT_EQ(1u, v.module("SfRootNode")->neverLeft);  // PipelineFrame:2 at the crash
         EXPECT_EQ(1u, v.model->data().markerCounts[JogView::Marker::Crash]);
         EXPECT_EQ(1u, v.unfinished());
         // The crash is marked across its process in the trace too.
         size_t marks = 0;
         for (const json& e : v.trace["traceEvents"]) {
           if (e["ph"] == "i" && e["cat"] == "crash") {
             ++marks;
             // In the trace event format the scope "p" draws an instant across its whole process
             // instead of on one thread.
             EXPECT_EQ("p", e["s"]);
             EXPECT_EQ(0u, e["name"].get<std::string>().rfind("crash: SIGSEGV", 0)) << e.dump();
           }
         }
         EXPECT_EQ(1u, marks);
       }},
      {"killed run: what was open ends at the last time, marked",
       [](const std::string& folder) {
         // SIGKILL cannot be caught, so no handler and no shutdown gets to write the missing
         // exits. The flush before it is what brings the three enters to disk.
         const JogTest::ChildResult child = JogTest::runInChild([&folder] {
           JogTest::ScopedProperty folderProp(kFolderKey, folder);
           JogTest::ScopedProperty hook(kHookKey, "0");
           FileJogger sink;
           sink.onInit();
           sink.onLogFuncLife(kNode, "SfnWarp", "onNode", FUNCLIFE_ENTER);
           sink.onLogFuncLife(kNode, "SfnWarp", "sfa.scope", FUNCLIFE_SCOPE_ENTER);
           sink.onLogEnter(kNode, "onNode", PipelineFrame, 4);
           sink.onFlush(10);
           raise(SIGKILL);
         });
         EXPECT_TRUE(child.signaled);
         return std::vector<std::string>{folder};
       },
       [](const Viewed& v) {
         EXPECT_EQ(1u, v.model->data().openRequestCount);
         EXPECT_EQ(2u, v.model->data().openScopeCount);
         // The one open request and the two open scopes, each closed in the trace at the last time
         // and marked.
         EXPECT_EQ(3u, v.unfinished());
       }},
      {"one run's lines twice in a file: the same serials again",
       [](const std::string& folder) {
         const std::string path = writeEveryKind(folder);
         const std::string text = FileJogTest::readFile(path);
         // The second copy repeats every log serial within one file. Such lines must not be taken
         // for the repeats that a crash file brings; dropping them would leave three stays instead
         // of six.
         writeFile(path, text + text);
         return std::vector<std::string>{path};
       },
       [](const Viewed& v) {
         EXPECT_EQ(6u, v.module("SfRootNode")->count);
         EXPECT_EQ(0u, v.model->data().openRequestCount);
         EXPECT_EQ(0u, v.model->data().unmatchedExits);
       }},
      {"unreadable lines are counted, the rest is read",
       [](const std::string& folder) {
         const std::string path = writeEveryKind(folder);
         std::string text = FileJogTest::readFile(path);
         // The two bad lines go in after the first line, so reading has to pick up again after
         // them. With the cut-off line added at the end, which has no newline either, that makes
         // the three skipped lines expected below.
         text.insert(text.find('\n') + 1, "garbage without a time\n12-24 03:41:39.82 x\n");
         text += "12-24 03:41:39.822804 13538 135";  // a line the killed writer cut off
         writeFile(path, text);
         return std::vector<std::string>{path};
       },
       [](const Viewed& v) {
         expectEveryKindFigures(v);
         EXPECT_EQ(3u, v.model->data().linesSkipped);
       }},
      {"trace file of the trace sink",
       [](const std::string& folder) {
         const std::string path = folder + "/trace.txt";
         // The environment variable and the sink's state stay in the child, so neither reaches the
         // fixtures that run later in this process.
         const JogTest::ChildResult child = JogTest::runInChild([&path] {
           setenv("JOG_TRACE_FILE", path.c_str(), 1);
           // Set, like the file's path, before the sink is made and logs its first record.
           JogTest::ScopedProperty tags(kTraceTagsKey, "0x400");
           TraceJogger sink;
           const uint32_t serials[] = {5, 6};
           sink.onLogFuncLife(kNode, "SfnWarp", "onNode", FUNCLIFE_ENTER);
           sink.onLogEnter(kNode, "onNode", PipelineFrame, 5);
           sink.onLogEnter(kNode, "onNode", PipelineFrame, 6);
           sink.onLogValue(kNode, "SfnWarp", "inflight", 2);
           // The scope is entered with serial 3 and left by the plain call without one. The exit
           // therefore has to close the innermost open slice, and the slice is shown as inner(3).
           sink.onLogFuncLifeExt(kNode, "SfnWarp", "inner", FUNCLIFE_SCOPE_ENTER, 3, 0, 0);
           sink.onLogFuncLife(kNode, "SfnWarp", "inner", FUNCLIFE_SCOPE_EXIT);
           sink.onLogDiscard(kNode, "onNode", PipelineFrame, serials, 2);
           sink.onLogEnter(kNode, "onNode", PipelineFrame, 7);  // never ends
           sink.onLogFuncLife(kNode, "SfnWarp", "onNode", FUNCLIFE_EXIT);
         });
         EXPECT_TRUE(child.exited);
         return std::vector<std::string>{path};
       },
       [](const Viewed& v) {
         EXPECT_EQ(0u, v.model->data().linesSkipped);
         // With no log beside it, the trace's slices make the figures.
         ASSERT_NE(nullptr, v.module("SfRootNode"));
         EXPECT_EQ(2u, v.module("SfRootNode")->count);      // 5 and 6, ended by the discard
         EXPECT_EQ(1u, v.module("SfRootNode")->neverLeft);  // 7
         EXPECT_EQ(2u, v.figures.scopes.size());
         EXPECT_EQ(2u, v.count("B"));
         // One async begin each for PipelineFrame 5, 6 and 7; the last has no end and is the one
         // unfinished event.
         EXPECT_EQ(3u, v.count("b", "trace"));
         // The value logged as inflight becomes a counter event.
         EXPECT_EQ(1u, v.count("C"));
         EXPECT_EQ(1u, v.unfinished());
         bool nested = false;
         for (const json& e : v.trace["traceEvents"]) {
           if (e["ph"] == "B" && e["name"] == "inner(3)") nested = true;
         }
         EXPECT_TRUE(nested);
       }},
  };
  // A fixture passes through four steps: its files are made in a new folder, read on the full
  // path, checked for balance and for its own figures, and read again on the summary path with
  // several chunk sizes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JogTest::TempDir dir;
    const std::vector<std::string> paths = c.make(dir.path());
    const Viewed v = view(paths);
    // The message is evaluated only when the check fails, so errors[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(v.errors.empty()) << v.errors[0];
    JogViewTest::expectBalanced(v.trace);
    c.check(v);
    expectSameSummary(v, paths);
  }
}

TEST(JogViewFixtures, CrashFileLinesAlreadyInTheLogCountOnce) {
  // The crash file repeats the buffer the flush thread was writing: lines up to #3 are in both.
  JogTest::TempDir dir;
  const std::string head = "12-24 10:00:00.000001  4242  4243 D Jog     : ";
  writeFile(dir.path() + "/cam_jog_4242_2026_1224_100000_01.txt",
            head + "R AppRequest:1 M[CamDevice:187001] +  :a #1\n" + head +
                "R AppRequest:2 M[CamDevice:187001] +  :a #2\n" + head +
                "R AppRequest:1 M[CamDevice:187001] -  :a #3\n");
  // Same process id as the log. #2 and #3 repeat what the log holds and #4 is new. Counted again,
  // #3 would be an exit of a request that has already left; dropped along with them, #4 would
  // leave AppRequest:2 open.
  writeFile(dir.path() + "/cam_jog_4242_NE_2026_1224_100001_01.txt",
            "SIGABRT : addr = 0x1092\n" + head + "R AppRequest:2 M[CamDevice:187001] +  :a #2\n" +
                head + "R AppRequest:1 M[CamDevice:187001] -  :a #3\n" + head +
                "R AppRequest:2 M[CamDevice:187001] -  :a #4\n");
  const Viewed v = view({dir.path()});
  JogViewTest::expectBalanced(v.trace);
  EXPECT_EQ(2u, v.model->data().duplicates);
  // AppRequest:1 from #1 to #3 in the log, and AppRequest:2 from #2 in the log to #4 in the crash
  // file.
  EXPECT_EQ(2u, v.module("CamDevice")->count);
  EXPECT_EQ(0u, v.model->data().unmatchedExits);
  EXPECT_EQ(0u, v.model->data().openRequestCount);
}

TEST(JogViewFixtures, TheFilesLossLinesAreAnomalies) {
  // A gap of 3 serials, said by the sink's own line just before the first record after it; a
  // details line that looks alike but is not the sink's is not one.
  JogTest::TempDir dir;
  const std::string head = "12-24 10:00:00.00000";
  const std::string request = "  5  6 D Jog     : R AppRequest:1 M[CamDevice:187001] ";
  // The serials go from #1 to #5, so 2, 3 and 4 are missing, which agrees with the 3 in the sink's
  // line. The two warning lines differ in their tag, JogFile against Other, and in the text in
  // brackets.
  writeFile(dir.path() + "/cam_jog_5_2026_1224_100000_01.txt",
            head + "1" + request + "+  :a #1\n" + head +
                "2  5  6 W JogFile : 3 records lost (No space left on device)\n" + head +
                "2  5  6 W Other   : 3 records lost (not ours)\n" + head + "3" + request +
                "-  :a #5\n");
  const Viewed v = view({dir.path()});
  EXPECT_EQ(1u, v.model->data().lossLines);
  EXPECT_EQ(3u, v.model->data().lostRecords);
  ASSERT_EQ(1u, v.model->data().losses.size());
  EXPECT_EQ("3 records lost (No space left on device)", v.model->data().losses[0].text);
  JogView::RunFigures figures = JogView::computeFigures(v.model->data());
  char* text = nullptr;
  size_t size = 0;
  // The buffer and its size are valid once the stream has been closed, so the string is built
  // after fclose; the memory then belongs to the caller and has to be freed.
  FILE* out = open_memstream(&text, &size);
  JogView::printSummary(out, v.model->data(), figures, {});
  fclose(out);
  const std::string summary(text, size);
  free(text);
  EXPECT_NE(std::string::npos, summary.find("3 record(s) missing from the log files")) << summary;
}

TEST(JogViewFixtures, AFileNamedSeveralTimesIsReadOnce) {
  JogTest::TempDir dir;
  const std::string path = writeEveryKind(dir.path());
  const std::string base = path.substr(path.rfind('/') + 1);
  // The link lies in the same folder as its target, so a folder that is given holds the file under
  // two names.
  ASSERT_EQ(0, symlink(path.c_str(), (dir.path() + "/link.txt").c_str()));
  const std::vector<std::vector<std::string>> namings = {
      {dir.path(), path},                                   // the folder and its file
      {path, dir.path() + "/./" + base, dir.path() + "/"},  // other spellings of the same
      {dir.path() + "/link.txt", path},                     // a link to it
  };
  // Reading the file twice would double the stays and the lines, so besides the number of files
  // the full set of figures is checked.
  for (const std::vector<std::string>& paths : namings) {
    SCOPED_TRACE(paths[0] + " and " + paths[1]);
    const Viewed v = view(paths);
    EXPECT_EQ(1u, v.model->data().files.size());
    expectEveryKindFigures(v);
    JogViewTest::expectBalanced(v.trace);
  }
}

TEST(JogViewFixtures, SummaryPairingKeepsARequestThatEntersAgainOpen) {
  // One chunk holds a stay of AppRequest:1 and its next enter; the exit is in the next chunk.
  JogTest::TempDir dir;
  const std::string head = "12-24 10:00:00.00000";
  const std::string request = "  9  9 D Jog     : R AppRequest:1 M[CamDevice:187001] ";
  std::string text;
  text += head + "1" + request + "+  :a #1\n";
  text += head + "2" + request + "-  :a #2\n";
  text += head + "3" + request + "+  :a #3\n";
  text += head + "4" + request + "-  :a #4\n";
  // The division is exact because the four lines differ in single characters only.
  const size_t lineSize = text.size() / 4;
  for (const char* digit : {"5", "6"}) {
    const std::string filler = head + digit + "  9  9 D Filler  : ";
    // The dots fill each line up to lineSize, with one character kept for the newline. Equal
    // lengths are what make the places where chunks end predictable.
    text += filler + std::string(lineSize - 1 - filler.size(), '.') + "\n";
  }
  writeFile(dir.path() + "/cam_jog_9_2026_1224_100000_01.txt", text);
  std::vector<std::string> errors;
  JogView::RunModel model;
  JogView::ReadOptions options;
  options.threads = 3;
  options.minChunkBytes = 1;  // six lines of one length in three pieces: lines 1-3, 4-6
  options.pairInChunks = true;
  JogView::readInputs(JogView::collectInputs({dir.path()}, &errors), options, &model, &errors);
  const JogView::RunFigures figures = JogView::computeFigures(model.data());
  ASSERT_EQ(1u, figures.modules.size());
  EXPECT_EQ(2u, figures.modules[0].count);
  EXPECT_EQ(0u, model.data().unmatchedExits);
  EXPECT_EQ(0u, model.data().openRequestCount);
}

TEST(JogViewFixtures, YearBoundaryKeepsTimesInOrder) {
  // A series stamped on New Year's Eve: lines after midnight are in the next year, also in a
  // rotated file whose lines all come after it.
  JogTest::TempDir dir;
  const std::string tail = "  7  8 D Jog     : R AppRequest:1 M[CamDevice:187001] ";
  // Log lines carry no year, so it has to come from the stamp in the file's name: 12-31 belongs to
  // 2024 and 01-01, though the stamp says 2024, to 2025.
  writeFile(dir.path() + "/cam_jog_7_2024_1231_235959_01.txt",
            "12-31 23:59:59.900000" + tail + "+  :a #1\n");
  writeFile(dir.path() + "/cam_jog_7_2024_1231_235959_02.txt",
            "-- CONTINUED --\n01-01 00:00:00.100000" + tail + "-  :a #2\n");
  const Viewed v = view({dir.path()});
  ASSERT_NE(nullptr, v.module("CamDevice"));
  // From 23:59:59.9 to 00:00:00.1 is 0.2 s, or 200000 microseconds. With both dates in one year
  // the exit would lie almost a year before its enter.
  EXPECT_EQ(200000, v.module("CamDevice")->max);
}

TEST(JogViewFixtures, ATraceGoesOnTheLogsTimeByItsClockMarkerOrIsKeptApart) {
  // A log line at 2027-01-02 10:00:00.25 local time; a trace whose clock marker says the trace
  // clock's 100 s is 09:00:00 UTC in a zone one hour ahead, and its section one before it (the
  // first marker maps the lines before it too); a trace of another machine with no marker.
  JogTest::TempDir dir;
  writeFile(
      dir.path() + "/cam_jog_5_2027_0102_100000_01.txt",
      "01-02 10:00:00.250000  5  5 D Jog     : R AppRequest:1 M[CamDevice:187001] +  :a #1\n"
      "01-02 10:00:00.750000  5  5 D Jog     : R AppRequest:1 M[CamDevice:187001] -  :a #2\n");
  const std::string head = "# tracer: nop\n";
  const std::string mark = " [000] .... ";
  // The marker pairs 100.000000 on the trace clock with a real time and a zone in seconds. The
  // section's begin stands on the line above it, and its end half a second later.
  writeFile(dir.path() + "/mapped_trace.txt",
            head + "t-5" + mark + "100.000000: tracing_mark_write: B|5|early\n" + "t-5" + mark +
                "100.000000: tracing_mark_write: jog clock|real=1798880400.000000|zone=+3600\n" +
                "t-5" + mark + "100.500000: tracing_mark_write: E|5\n");
  writeFile(dir.path() + "/other_trace.txt",
            head + "t-6" + mark + "7.000000: tracing_mark_write: B|6|apart\n" + "t-6" + mark +
                "8.000000: tracing_mark_write: E|6\n");
  const Viewed v = view({dir.path()});
  // The marker's UTC seconds plus the zone's 3600, in microseconds, since log lines are written in
  // local time.
  constexpr int64_t kTen = (1798880400LL + 3600) * 1000000;  // 2027-01-02 10:00:00 local
  std::map<std::string, int64_t> begins;
  for (const json& e : v.trace["traceEvents"]) {
    if (e["ph"] == "B") begins[e["name"]] = e["ts"];
  }
  EXPECT_EQ(kTen, begins["early"]);
  // Without a marker the 7.0 s of the trace clock are kept as they are, in microseconds.
  EXPECT_EQ(7000000, begins["apart"]);
  const JogView::RunData& run = v.model->data();
  EXPECT_EQ(kTen, run.firstTs);  // the trace on its own clock stays out of the run's span
  // The last time comes from the log's exit at .75; the mapped trace ends earlier, at .5. The
  // first time is the trace's begin, which lies before the log's enter at .25.
  EXPECT_EQ(kTen + 750000, run.lastTs);
  for (const JogView::FileStats& file : run.files) {
    EXPECT_EQ(file.path.find("other_trace") != std::string::npos, file.ownClock) << file.path;
  }
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  JogView::printSummary(out, run, v.figures, {});
  fclose(out);
  const std::string summary(text, size);
  free(text);
  EXPECT_NE(std::string::npos, summary.find("other_trace.txt: 3 lines, 0 skipped; no clock marker"))
      << summary;
  // The mapped trace has a marker, so its line in the summary must not carry the note. The 4 lines
  // include the tracer heading.
  EXPECT_EQ(std::string::npos, summary.find("mapped_trace.txt: 4 lines, 0 skipped; no clock"))
      << summary;
}

TEST(JogViewLines, TakesEachLineKindApart) {
  struct Case {
    const char* line;
    JogView::LineKind kind;
    const char* field;  // the main text field of the kind
    uint32_t serial, logSerial;
  };
  using K = JogView::LineKind;
  // The edge cases follow the plain forms. A discard names several serials, so its own serial
  // stays 0. In "[a] b]" the name goes on to the last bracket. Three digits of a second are
  // accepted and four are not. A request whose serial is no number is kept as a details line,
  // while a month of 13 makes the whole line malformed.
  const Case cases[] = {
      {"01-31 23:59:59.000017  1234  4321 D Jog     : R AppRequest:17 M[Jog:40087001] +  "
       ":onEnqueue #5",
       K::Enter, "Jog", 17, 5},
      {"01-31 23:59:59.000017  1234  4321 D Jog     : R AppRequest:5,6,7 M[?:1234] - (discard) "
       "cont:0  :x y #9",
       K::Discard, "?", 0, 9},
      {"01-31 23:59:59.000017  1234  4321 D Jog     : R AppRequest:3 -> R PipelineFrame:4 genOn "
       "M[P:1]  :c #2",
       K::Subreqs, "P", 3, 2},
      {"01-31 23:59:59.000017  1234  4321 D LongTagName: [Mod/fn] - (0x1,0xff,0x0) Jog#8",
       K::FuncExit, "Mod/fn", 0, 8},
      {"01-31 23:59:59.000017  1234  4321 D T       : [a] b] +  Jog#3", K::FuncEnter, "a] b", 0, 3},
      {"01-31 23:59:59.123  1234  4321 W JogGuard: R AppRequest:5 executed 802 ms(>800) TOO LONG",
       K::Details, "R AppRequest:5 executed 802 ms(>800) TOO LONG", 0, 0},
      {"01-31 23:59:59.000017  1234  4321 D Jog     : R AppRequest:x M[Jog:40087001] +  :a #5",
       K::Details, "R AppRequest:x M[Jog:40087001] +  :a #5", 0, 0},
      {"-- CONTINUED --", K::Continued, "", 0, 0},
      {"SIGSEGV : addr = (nil)", K::CrashHeader, "SIGSEGV : addr = (nil)", 0, 0},
      {"13-31 23:59:59.000017  1234  4321 D T: x", K::Malformed, "", 0, 0},
      {"01-31 23:59:59.0000  1234  4321 D T: x", K::Malformed, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    JogView::LogLine line;
    JogView::parseLogLine(c.line, &line);
    EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(line.kind));
    // Which field holds the main text depends on the kind: the module's name for request lines,
    // the name for function lines, and the plain text for the rest.
    const std::string_view field =
        c.kind == K::Enter || c.kind == K::Discard || c.kind == K::Subreqs
            ? line.moduleName
            : (c.kind == K::FuncEnter || c.kind == K::FuncExit ? line.name : line.text);
    EXPECT_EQ(c.field, std::string(field));
    EXPECT_EQ(c.serial, line.serial);
    EXPECT_EQ(c.logSerial, line.logSerial);
  }
}

TEST(JogViewJson, StringsEscapeToValidJson) {
  struct Case {
    std::string raw;
    std::string decoded;  // what a JSON reader must get back
  };
  // Each byte that is not part of valid UTF-8 becomes one replacement character, EF BF BD, so the
  // two bytes left of a cut sequence give two and an encoded surrogate gives three. The length of
  // 10 in the control character case takes in the literal's terminating null, so a null byte is
  // escaped too.
  const Case cases[] = {
      {"plain", "plain"},
      {"q\"b\\s/", "q\"b\\s/"},
      {std::string("nl\nt\tc\x01z\x7f", 10), std::string("nl\nt\tc\x01z\x7f", 10)},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},  // a sequence the line end cut
      {"bad \xff\xc0\xaf",
       "bad \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // invalid and overlong bytes
      {"sur \xed\xa0\x80", "sur \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    // Escaping for HTML may change how the string is written, but a JSON reader has to get the
    // same text back in both modes.
    for (const bool forHtml : {false, true}) {
      std::string out;
      JogView::appendJsonString(&out, c.raw, forHtml);
      const json parsed = json::parse(out, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << out;
      EXPECT_EQ(c.decoded, parsed.get<std::string>());
    }
  }
  std::string script;
  // JSON that stands inside a script element must not contain "</script>" or "<!--", which an HTML
  // parser would act on. Leaving no "<" in the output rules out both.
  JogView::appendJsonString(&script, "</script><!--&", true);
  EXPECT_EQ(std::string::npos, script.find('<'));
  EXPECT_EQ("</script><!--&", json::parse(script).get<std::string>());
}

TEST(JogViewThinnedTimes, KeepsTheDensityOfAnyNumberOfMarksInBoundedMemory) {
  // Marks at a steady rate, then ten times as dense in the last tenth: what is kept must still
  // cover the whole span and show the dense part as dense.
  constexpr int64_t kSteady = 900000, kBurst = 1000000;
  JogView::ThinnedTimes times;
  // Steady marks lie 10 apart from 0 to 8999990; the burst fills 9000000 to 9999999 with one mark
  // at each step. The times only ever go up.
  for (int64_t i = 0; i < kSteady; ++i) times.add(i * 10);
  for (int64_t i = 0; i < kBurst; ++i) times.add(kSteady * 10 + i);
  const std::vector<int64_t>& kept = times.times();
  EXPECT_EQ(static_cast<uint64_t>(kSteady + kBurst), times.count());
  EXPECT_LE(kept.size(), JogView::ThinnedTimes::kMaxTimes);
  // Each kept time stands for marksPerTime marks, so the product may miss the true count by at
  // most one such group.
  EXPECT_NEAR(static_cast<double>(times.count()),
              static_cast<double>(kept.size() * times.marksPerTime()),
              static_cast<double>(times.marksPerTime()));
  EXPECT_EQ(0, kept.front());
  // The last mark is at 9999999. Marks are 1 apart in the burst, so the last kept time may trail
  // the end by no more than the marks it stands for.
  EXPECT_GT(kept.back(), kSteady * 10 + kBurst - static_cast<int64_t>(times.marksPerTime()) - 1);
  const size_t inBurst =
      static_cast<size_t>(kept.end() - std::lower_bound(kept.begin(), kept.end(), kSteady * 10));
  // The burst holds 1000000 of 1900000 marks, about 0.526, and has to keep that share among the
  // kept times. Thinning by time instead of by mark would bring it down to about a tenth.
  EXPECT_NEAR(static_cast<double>(inBurst) / kept.size(),
              static_cast<double>(kBurst) / (kSteady + kBurst), 0.01);
}

TEST(JogViewFlatMap, MatchesAReferenceMapUnderChurn) {
  // Keys crowd into few home slots so that erasing shifts long runs back.
  JogView::FlatMap<uint32_t> map;
  std::map<uint64_t, uint32_t> reference;
  // A fixed seed makes each test run go through the same steps. The key and the choice are taken
  // from higher bits because the low bits of such a generator repeat quickly.
  uint64_t state = 12345;
  for (uint32_t step = 0; step < 200000; ++step) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The remainder is taken before the multiplication, so there are 3000 possible keys, all
    // multiples of 1024. With so few of them, most sets and erases meet a key that has been used
    // before.
    const uint64_t key = (state >> 33) % 3000 * 1024;
    if ((state >> 20) % 3 == 0) {
      // About one step in three erases. Both maps have to agree on whether the key was there, so
      // erasing a missing key is covered as well.
      EXPECT_EQ(reference.erase(key) == 1, map.erase(key));
    } else {
      map.set(key, step);
      reference[key] = step;
    }
  }
  EXPECT_EQ(reference.size(), map.size());
  for (const auto& [key, value] : reference) {
    const uint32_t* found = map.find(key);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(value, *found);
  }
  size_t seen = 0;
  // A key that the reference does not have adds 0, so a stale entry cannot make up for one that
  // forEach left out.
  map.forEach([&](uint64_t key, uint32_t) { seen += reference.count(key); });
  EXPECT_EQ(reference.size(), seen);
}

TEST(JogViewFigures, PercentilesAreNearestRank) {
  std::vector<uint32_t> values;
  for (uint32_t i = 1; i <= 200; ++i) values.push_back(i);
  // The values are 1 to 200, so the result is the rank itself: 0.50 gives 100, 0.90 gives 180 and
  // 0.99 gives 198. A single value answers for any percentile, and an empty list gives 0.
  EXPECT_EQ(100, JogView::percentile(values, 0.50));
  EXPECT_EQ(180, JogView::percentile(values, 0.90));
  EXPECT_EQ(198, JogView::percentile(values, 0.99));
  EXPECT_EQ(7, JogView::percentile({7}, 0.99));
  EXPECT_EQ(0, JogView::percentile({}, 0.5));
}

// The continuous sink's status line, with and without its loss figure, in the system log's
// layout; anything else maps nothing.
TEST(MonoClockStatus, ParsesBothFormsOfTheStatusLine) {
  const std::string path = "/d/cam_jog_41_2027_0102_235742_01.txt";
  const std::string times =
      "mono = 01-01 02:34:13.533324, real = 01-02 23:57:43.452675 (" + path + ")";
  struct Case {
    std::string line;
    bool parsed;
  };
  // The first line has the system log's prefix and the second starts with the message itself, so
  // the text is found wherever it begins. The others lack the pair of times, have them cut short,
  // or are another message of the same sink.
  const Case cases[] = {
      {"01-02 23:57:43.452    41    42 D JogFile: File Jogger: 1250 logs written, 0 buffers "
       "queueing; " +
           times,
       true},
      {"File Jogger: 12 logs written, 3 buffers queueing, 7 lost; " + times, true},
      {"File Jogger: 12 logs written, 3 buffers queueing, 7 lost (" + path + ")", false},
      {"File Jogger: 12 logs written, 0 buffers queueing; mono = 01-01 02:34, real = x (p)", false},
      {"File Jogger is running; flushInterval = 1000 ms, neHook = 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    JogView::ClockPoint point;
    ASSERT_EQ(c.parsed, JogView::parseClockStatus(c.line, &point));
    // What a rejected line leaves in point is not looked at.
    if (!c.parsed) continue;
    EXPECT_EQ(path, point.path);
    EXPECT_EQ(1, point.mono.month);
    EXPECT_EQ(1, point.mono.day);
    // 02:34:13.533324 is 9253 seconds and 533324 microseconds into the day.
    EXPECT_EQ(((2 * 60 + 34) * 60 + 13) * 1000000LL + 533324, point.mono.dayMicros);
    EXPECT_EQ(2, point.real.day);
  }
}

// Each status line maps the lines from it on: a step of the wall clock between two moves only the
// lines after the second; lines before the first take the first. A file takes the lines of its
// series only, a crash file those of its process.
TEST(MonoClockStatus, EachLineTakesTheLastStatusLineBeforeIt) {
  JogView::MonoClockMap map;
  // Process 41 has two points, 10 s at 12:00:00 and 20 s at 12:00:30, so its wall clock jumped
  // ahead by 20 s between them. Process 42 has one point an hour later, at a mono time that lies
  // between those two.
  const std::string log =
      "File Jogger: 1 logs written, 0 buffers queueing; mono = 01-01 00:00:10.000000, real = "
      "03-04 12:00:00.000000 (/d/cam_jog_41_2027_0304_115950_01.txt)\n"
      "File Jogger: 2 logs written, 0 buffers queueing, 1 lost; mono = 01-01 00:00:20.000000, "
      "real = 03-04 12:00:30.000000 (/d/cam_jog_41_2027_0304_115950_02.txt)\n"
      "File Jogger: 1 logs written, 0 buffers queueing; mono = 01-01 00:00:15.000000, real = "
      "03-04 13:00:00.000000 (/d/cam_jog_42_2027_0304_115950_01.txt)\n";
  ASSERT_EQ(3u, map.scan(log));
  JogView::InputFile file;
  // No status line names _03. It gets the points of _01 and _02 because process id and stamp are
  // the same, which makes it their series.
  ASSERT_TRUE(JogView::parseLogFileName("cam_jog_41_2027_0304_115950_03.txt", &file));
  JogView::MonoOffsets offsets;
  ASSERT_TRUE(map.select(file, &offsets));
  EXPECT_EQ(2u, offsets.size());
  const int64_t base =
      JogView::daysFromCivil(2027, 3, 4) * JogView::kMicrosPerDay + 12 * 3600 * 1000000LL;
  const auto mono = [](int64_t seconds) { return JogView::monoMicros(1, 1, seconds * 1000000); };
  // 5 s is before the first point and takes its offset, giving 11:59:55. 15 s still uses the first
  // point, 12:00:05, and 25 s the second, 12:00:35.
  EXPECT_EQ(base - 5 * 1000000LL, offsets.toWall(mono(5)));
  EXPECT_EQ(base + 5 * 1000000LL, offsets.toWall(mono(15)));
  EXPECT_EQ(base + 35 * 1000000LL, offsets.toWall(mono(25)));
  EXPECT_EQ(base + 1 * 1000000LL, offsets.toWall(mono(11)));  // back in time: found again
  JogView::InputFile other;
  ASSERT_TRUE(JogView::parseLogFileName("cam_jog_43_2027_0304_115950_01.txt", &other));
  // Process 43 has no status line in the log, so there is nothing to map its file with.
  EXPECT_FALSE(map.select(other, &offsets));
  JogView::InputFile crash;
  ASSERT_TRUE(JogView::parseLogFileName("cam_jog_42_NE_2027_0304_120501_01.txt", &crash));
  // The crash file's stamp differs from that of its process's log, so it is matched by process id
  // alone. offsets still holds the points of process 41 here, and select has to replace them: with
  // those, 15 s would give 12:00:05 and not 13:00:00.
  ASSERT_TRUE(map.select(crash, &offsets));
  EXPECT_EQ(base + 3600 * 1000000LL, offsets.toWall(mono(15)));
}

}  // namespace
