// Many runs: jogview --compare on jogsim runs with and without a regression made on purpose
// (--slow), jogview --rows against jogview's own tables on the same files, and DuckDB reading the
// rows of 20 runs as they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "InputFiles.h"
#include "JogTestSupport.h"
#include "RunFigures.h"
#include "RunModel.h"
#include "RunReader.h"

// The tools inherit this process's environment through it, so JOG_LOG_LEVEL in simulate and
// NODE_PATH in the DuckDB test have to be set before the spawn that needs them.
extern char** environ;

namespace {

#if defined(JOGSIM_PATH) && defined(JOGVIEW_PATH)
constexpr const char* kJogsim = JOGSIM_PATH;
constexpr const char* kJogview = JOGVIEW_PATH;
constexpr const char* kDuckdbQuery = JOG_DUCKDB_QUERY;
#else
// The file still builds without the tools. Each test asserts a path non-null before it puts one
// into an argv, because making a std::string from a null pointer is undefined.
constexpr const char* kJogsim = nullptr;
constexpr const char* kJogview = nullptr;
constexpr const char* kDuckdbQuery = nullptr;
#endif

// A file that does not open gives an empty string and no failure, so a tool that never started
// shows by its status rather than by its output.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ToolRun {
  int status = -1;  // exit code, or -1 when it did not exit
  std::string out;  // standard output and error
};

// Starts argv with its output into outPath; returns the pid (0 when it could not start).
pid_t start(const std::vector<std::string>& argv, const std::string& outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child in the order they are added. Standard output has to point at
  // the file before the dup2 copies it to standard error; swapped, errors would go to the test's
  // own terminal. Sharing one open file also keeps the two streams from overwriting each other.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  // The pointers lead into argv's strings, which outlive the spawn call. The cast is there for the
  // signature of posix_spawnp, which takes char* without const.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns an error number and leaves the pid unspecified on failure, so the pid is
  // put back to 0, the value that finish tests for.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends and only then reads its output, so the text is complete. A child
// ended by a signal keeps status -1, as does one that never started.
ToolRun finish(pid_t pid, const std::string& outPath) {
  ToolRun run;
  int status = 0;
  // The test for pid > 0 comes first because waitpid(0, ...) would wait for any child of the
  // process group and could reap another run that simulate has started.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.out = readFile(outPath);
  return run;
}

ToolRun runTool(const std::vector<std::string>& argv, const std::string& outPath) {
  return finish(start(argv, outPath), outPath);
}

// jogsim runs side by side, each into a folder of its own: short ones, at 100 requests a second.
// A run with --hang ends by the watchdog's kill; the others exit 0.
std::vector<std::string> simulate(const std::string& dir, int runs, int requests,
                                  const std::vector<std::string>& extra = {}) {
  const bool killed = std::find(extra.begin(), extra.end(), "--hang") != extra.end();
  // Set before the first spawn, since a child gets the environment as it is at that moment.
  setenv("JOG_LOG_LEVEL", "E", 1);
  // mkdir makes a single level, so the parent has to exist; the callers pass names directly under
  // their TempDir.
  mkdir(dir.c_str(), 0755);
  std::vector<std::string> folders;
  std::vector<pid_t> pids;
  // Every run is started before the first is waited for, so twenty runs take about as long as one.
  // The .out file lies beside the run's folder and not in it, which keeps it out of what jogview
  // is given to read.
  for (int i = 0; i < runs; ++i) {
    folders.push_back(dir + "/run" + std::to_string(i));
    std::vector<std::string> argv = {
        kJogsim, "-q",  "-n", std::to_string(requests),
        "-r",    "100", "-p", "vendor.debug.camera.jog.folder=" + folders.back()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pids.push_back(start(argv, folders.back() + ".out"));
  }
  for (int i = 0; i < runs; ++i) {
    const ToolRun run =
        finish(pids[static_cast<size_t>(i)], folders[static_cast<size_t>(i)] + ".out");
    // A kill by signal is no exit, so finish reports -1 for a hung run. EXPECT rather than ASSERT
    // lets the loop go on to reap the remaining children, and ASSERT could not be used in a
    // function that returns a value.
    EXPECT_EQ(killed ? -1 : 0, run.status) << run.out;
  }
  return folders;
}

// What the gate named: "module X" and "scope X" lines after "Grew past it".
std::vector<std::string> grewPast(const std::string& out) {
  // Stays empty when the heading is missing, which is the case when the gate passed.
  std::vector<std::string> named;
  const size_t at = out.find("Grew past it");
  if (at == std::string::npos) return named;
  std::istringstream lines(out.substr(at));
  std::string line;
  // Drops the rest of the heading line; the names start on the line after it.
  std::getline(lines, line);
  // The list ends at the first line that is not indented by two spaces.
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    // The search is for a colon followed by a space, so the colon inside a module's name does not
    // cut it: "  module P2StreamingNode:404001: ..." gives "module P2StreamingNode:404001". The 2
    // taken off is the indent, which find counted and substr skips.
    named.push_back(line.substr(2, line.find(": ") - 2));
  }
  return named;
}

// Growth below this is scheduling noise on a loaded machine (a sanitizer build beside other
// suites has moved a downstream module's p99 by 1.4 ms); the slowed module grows by 5 ms.
constexpr const char* kNoiseFloorMs = "3";

// The gate has to hold both ways: a node slowed by 5 ms exceeds 20 percent and the 3 ms floor and
// gives exit 1 with that module named, while two runs made alike give exit 0. The HTML page must
// show the same verdict as the text.
TEST(JogViewCompare, FlagsExactlyTheSlowedModuleAndPassesTwoNormalRuns) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  JogTest::TempDir dir;
  const std::vector<std::string> normal = simulate(dir.path() + "/normal", 2, 300);
  const std::vector<std::string> slow =
      simulate(dir.path() + "/slow", 1, 300, {"--slow", "P2StreamingNode=5"});
  const std::string html = dir.path() + "/compare.html";

  const ToolRun regressed = runTool({kJogview, "--compare", normal[0], slow[0], "--fail-over", "20",
                                     "--min-growth", kNoiseFloorMs, "--html", html},
                                    dir.path() + "/regressed.out");
  EXPECT_EQ(1, regressed.status) << regressed.out;
  const std::vector<std::string> named = grewPast(regressed.out);
  ASSERT_FALSE(named.empty()) << regressed.out;
  // The module itself comes first in the list; scopes named after it have to be its own.
  EXPECT_EQ("module P2StreamingNode:404001", named.front()) << regressed.out;
  for (size_t i = 1; i < named.size(); ++i) {
    // Its own functions may be named with it: nothing of another module.
    EXPECT_EQ(0u, named[i].rfind("scope P2StreamingNode/", 0)) << named[i] << "\n" << regressed.out;
  }
  const std::string page = readFile(html);
  EXPECT_NE(std::string::npos,
            page.find("<tr data-module=\"P2StreamingNode:404001\" class=\"grew\">"));
  // Counts the marked table rows by looking at the end of each opening tag. The text class="grew"
  // is 12 characters long, and the size test before it keeps the subtraction from wrapping on a
  // shorter tag. Stepping at by one moves past the match just handled.
  size_t grewRows = 0;
  for (size_t at = 0; (at = page.find("<tr data-module=", at)) != std::string::npos; ++at) {
    const std::string tag = page.substr(at, page.find('>', at) - at);
    if (tag.size() > 12 && tag.compare(tag.size() - 12, 12, "class=\"grew\"") == 0) ++grewRows;
  }
  EXPECT_EQ(2u, grewRows) << "the module's base and new rows only";

  const ToolRun same = runTool({kJogview, "--compare", normal[0], normal[1], "--fail-over", "20",
                                "--min-growth", kNoiseFloorMs},
                               dir.path() + "/same.out");
  EXPECT_EQ(0, same.status) << same.out;
  EXPECT_NE(std::string::npos, same.out.find("Nothing grew past it.")) << same.out;
  // Without a gate the change is shown and the exit is 0 however large it is.
  EXPECT_EQ(
      0, runTool({kJogview, "--compare", normal[0], slow[0]}, dir.path() + "/nogate.out").status);
}

TEST(JogViewCompare, SidesThatCannotBeComparedSayWhyAndExit2) {
  ASSERT_NE(nullptr, kJogview) << "built without the jogview path";
  JogTest::TempDir dir;
  // Writes three stays of half a second in the given module, with log serials that run on without
  // a gap: request 2 enters as #3 and exits as #4.
  auto log = [&](const std::string& name, const std::string& module) {
    std::ofstream out(dir.path() + "/" + name);
    for (int i = 1; i <= 3; ++i) {
      out << "12-24 10:00:0" << i << ".000000  4242  4243 D Jog     : R AppRequest:" << i << " M["
          << module << "] +  :a #" << 2 * i - 1 << "\n";
      out << "12-24 10:00:0" << i << ".500000  4242  4243 D Jog     : R AppRequest:" << i << " M["
          << module << "] -  :a #" << 2 * i << "\n";
    }
  };
  log("cam_jog_4242_2026_1224_100000_01.txt", "CamDevice:187001");
  log("other.txt", "SfRootNode:1004001");
  mkdir((dir.path() + "/empty").c_str(), 0755);
  // The folder is not empty, but holds nothing that jogview takes for an input. The temporary
  // stream closes at the end of the statement, so the text is on disk before the tool starts.
  std::ofstream(dir.path() + "/empty/notes.txt") << "not a log\n";
  const std::string base = dir.path() + "/cam_jog_4242_2026_1224_100000_01.txt";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The last two cases have readable inputs and wrong arguments; the first three have right
  // arguments and sides that give nothing to compare.
  for (const Case& c : {
           Case{{base, dir.path() + "/empty"}, "the new side holds no log, crash or trace file"},
           Case{{dir.path() + "/missing", base}, "the base side:"},
           Case{{base, dir.path() + "/other.txt"}, "the sides have no module in common"},
           Case{{base}, "--compare takes two sides"},
           Case{{base, base, "--fail-over", "x"}, "--fail-over needs a number"},
       }) {
    std::vector<std::string> argv = {kJogview, "--compare"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(argv, dir.path() + "/out.txt");
    // Exit 2 stays apart from the 1 of a tripped gate, so a script can tell a regression from a
    // comparison that never took place.
    EXPECT_EQ(2, run.status) << c.says << "\n" << run.out;
    EXPECT_NE(std::string::npos, run.out.find(c.says)) << run.out;
  }
  // Several files a side, parted by "--".
  EXPECT_EQ(0, runTool({kJogview, "--compare", base, "--", base}, dir.path() + "/out.txt").status);
}

// Rows of one kind, parsed.
std::vector<nlohmann::json> rowsOf(const std::string& path, const std::string& kind) {
  std::vector<nlohmann::json> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions turns a bad line into a discarded value, which the next check
    // reports together with the line.
    nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(row.is_discarded()) << line;
    // The version is checked on rows of every kind, before the filter, so a call for one kind
    // still looks at the whole file.
    EXPECT_EQ(1, row["v"]) << line;
    if (row["kind"] == kind) rows.push_back(std::move(row));
  }
  return rows;
}

JogView::RunFigures figuresOf(const std::vector<std::string>& inputs, JogView::RunModel* model) {
  std::vector<std::string> errors;
  // Runs jogview's own reading code inside the test with default options. The model belongs to the
  // caller because the tests also compare its counters, not just the figures computed from it.
  JogView::readInputs(JogView::collectInputs(inputs, &errors), {}, model, &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  return JogView::computeFigures(model->data());
}

int64_t nearestRank(std::vector<int64_t> values, double q) {
  std::sort(values.begin(), values.end());
  // The nearest rank is q times the count, rounded up and counted from 1: for 60 values, 0.99
  // gives 59.4, so rank 60 and index 59; 0.50 gives rank 30 and index 29. It is worked out here
  // apart from JogView::percentile, so the two check each other.
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::max<size_t>(1, std::min(rank, values.size())) - 1];
}

TEST(JogViewRows, GiveTheSummarysTablesOnTheSameFiles) {
  // A run whose feature node stalls: stays never left, watchdog lines and a TIMEOUT besides the
  // normal traffic; a second run beside it, so that the rows tell runs apart.
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  JogTest::TempDir dir;
  std::vector<std::string> folders = simulate(dir.path() + "/hang", 1, 60, {"--hang", "sfa"});
  const std::vector<std::string> normal = simulate(dir.path() + "/normal", 1, 60);
  folders.push_back(normal[0]);
  const std::string rowsPath = dir.path() + "/rows.ndjson";
  // The rows path has to stay at index 2: the second half of the test replaces that element and
  // runs the same command again.
  std::vector<std::string> argv = {kJogview, "--rows", rowsPath};
  argv.insert(argv.end(), folders.begin(), folders.end());
  const ToolRun view = runTool(argv, dir.path() + "/view.out");
  ASSERT_EQ(0, view.status) << view.out;

  JogView::RunModel model;
  const JogView::RunFigures figures = figuresOf(folders, &model);
  std::map<std::string, std::vector<int64_t>> stays;
  std::map<std::string, uint64_t> open;
  std::set<std::string> runs;
  for (const nlohmann::json& row : rowsOf(rowsPath, "stay")) {
    // The key is name:hex id, the same form that the lambda below builds from a ModuleRow.
    const std::string module =
        row["module"].get<std::string>() + ":" + row["module_id"].get<std::string>();
    runs.insert(row["run"].get<std::string>());
    EXPECT_EQ(row["duration_us"], row["exit_us"].get<int64_t>() - row["enter_us"].get<int64_t>());
    // An open stay has no exit of its own, so it is counted against neverLeft and its duration is
    // kept out of the percentiles.
    if (row["end"] == "open") {
      ++open[module];
    } else {
      stays[module].push_back(row["duration_us"]);
    }
  }
  EXPECT_EQ(2u, runs.size());
  ASSERT_FALSE(figures.modules.empty());
  for (const JogView::ModuleRow& m : figures.modules) {
    const std::string module = m.name + ":" + [&] {
      char id[16];
      snprintf(id, sizeof id, "%x", m.moduleId);
      return std::string(id);
    }();
    SCOPED_TRACE(module);
    ASSERT_EQ(m.count, stays[module].size());
    EXPECT_EQ(m.neverLeft, open[module]);
    EXPECT_EQ(m.p50, nearestRank(stays[module], 0.50));
    EXPECT_EQ(m.p99, nearestRank(stays[module], 0.99));
    // With q = 1.0 the rank is the count itself, so this picks the largest value.
    EXPECT_EQ(m.max, nearestRank(stays[module], 1.0));
  }
  std::map<std::string, uint64_t> sliceCounts;
  for (const nlohmann::json& row : rowsOf(rowsPath, "slice")) {
    // A slice that ended in another way than by its exit is not part of a scope's count.
    if (row["end"] == "exit") ++sliceCounts[row["name"].get<std::string>()];
  }
  for (const JogView::ScopeRow& s : figures.scopes)
    EXPECT_EQ(s.count, sliceCounts[s.name]) << s.name;
  const JogView::RunData& run = model.data();
  uint64_t marks = 0;
  // The sum stops before Crash, so where a new marker kind stands in the enum decides whether this
  // test expects it among the watchdog rows.
  for (int kind = 0; kind < JogView::Marker::Crash; ++kind) marks += run.markerCounts[kind];
  EXPECT_EQ(marks, rowsOf(rowsPath, "watchdog").size());
  // Makes sure that the hang led to a timeout; without it the count below could agree at zero.
  ASSERT_FALSE(run.timeouts.empty());
  size_t timeouts = 0;
  for (const nlohmann::json& row : rowsOf(rowsPath, "anomaly")) {
    if (row["what"] == "timeout") ++timeouts;
    // A timeout row may come without a suspect, but one that is given has to be the node that was
    // made to hang.
    if (row["what"] == "timeout" && row.contains("suspect")) {
      EXPECT_EQ("SfRootNode:1004001", row["suspect"]);
    }
  }
  EXPECT_EQ(run.timeouts.size(), timeouts);

  // One file per run: each holds its run's rows only, and together they hold them all.
  const std::string perRun = dir.path() + "/per-run/";
  // The path ends in a slash, which asks for a folder with one file per run, named by the run's
  // id.
  argv[2] = perRun;
  ASSERT_EQ(0, runTool(argv, dir.path() + "/view2.out").status);
  size_t total = 0;
  for (const std::string& id : runs) {
    const std::string path = perRun + id + ".ndjson";
    for (const char* kind : {"stay", "slice", "watchdog", "anomaly", "loss"}) {
      for (const nlohmann::json& row : rowsOf(path, kind)) {
        EXPECT_EQ(id, row["run"]);
        ++total;
      }
    }
  }
  size_t all = 0;
  for (const char* kind : {"stay", "slice", "watchdog", "anomaly", "loss"}) {
    // A per-run file that is missing reads as no rows, so it shows up here as a total that is too
    // small.
    all += rowsOf(rowsPath, kind).size();
  }
  EXPECT_EQ(all, total);
}

std::string findNode() {
  // Looks in two fixed places and gives an empty string when neither holds an executable node; the
  // caller skips the test then.
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string node = std::string(dir) + "/node";
    if (access(node.c_str(), X_OK) == 0) return node;
  }
  return {};
}

// The view of the rows that the user guide gives: every column typed, so files of any mix of
// kinds read alike.
std::string rowsView(const std::string& glob) {
  // "end" is quoted because it is a keyword in SQL. With the columns listed, DuckDB guesses no
  // types, and a field that a row's kind does not have reads as NULL.
  return "CREATE VIEW rows AS SELECT * FROM read_json('" + glob +
         "', format = 'newline_delimited', columns = {v: 'INTEGER', kind: 'VARCHAR', run: "
         "'VARCHAR', file: 'VARCHAR', pid: 'UBIGINT', tid: 'UBIGINT', module_id: 'VARCHAR', "
         "module: 'VARCHAR', type: 'VARCHAR', serial: 'UBIGINT', name: 'VARCHAR', enter_us: "
         "'BIGINT', exit_us: 'BIGINT', duration_us: 'BIGINT', \"end\": 'VARCHAR', what: "
         "'VARCHAR', at_us: 'BIGINT', text: 'VARCHAR', suspect: 'VARCHAR', last_line: 'VARCHAR', "
         "records: 'UBIGINT'})";
}

TEST(JogViewRows, DuckdbGivesJogviewsCountAndP99PerModuleOverTwentyRuns) {
  ASSERT_NE(nullptr, kJogsim) << "built without the jogsim and jogview paths";
  const std::string node = findNode();
  if (node.empty()) {
    GTEST_SKIP() << "node is not installed (scripts/setup.sh installs it with npm and "
                    "@duckdb/node-api): the rows were not read by DuckDB";
  }
  JogTest::TempDir dir;
  const std::vector<std::string> folders = simulate(dir.path() + "/fleet", 20, 40);
  const std::string rowsDir = dir.path() + "/rows/";
  std::vector<std::string> argv = {kJogview, "--rows", rowsDir};
  argv.insert(argv.end(), folders.begin(), folders.end());
  ASSERT_EQ(0, runTool(argv, dir.path() + "/view.out").status);

  // The DuckDB module is installed globally, where node does not look by itself. NODE_PATH is set
  // to npm's global folder; if npm gives nothing the path is empty, and a query that fails for it
  // prints the hint about the setup script.
  FILE* npm = popen("npm root -g 2>/dev/null", "r");
  char root[4096] = "";
  if (npm != nullptr) {
    if (fgets(root, sizeof root, npm) == nullptr) root[0] = '\0';
    pclose(npm);
  }
  // strcspn gives the full length when there is no newline, so the write then lands on the
  // terminating null and changes nothing.
  root[strcspn(root, "\n")] = '\0';
  setenv("NODE_PATH", root, 1);
  // quantile_disc returns a value that is in the data instead of interpolating, which is what
  // makes it comparable with jogview's nearest rank. Open stays are left out here as they are in
  // ModuleRow's count.
  const ToolRun query = runTool(
      {node, kDuckdbQuery, rowsView(rowsDir + "*.ndjson"),
       "SELECT module || ':' || module_id AS module, count(*) AS n, quantile_disc(duration_us, "
       "0.99) AS p99, count(DISTINCT run) AS runs FROM rows WHERE kind = 'stay' AND \"end\" <> "
       "'open' GROUP BY ALL ORDER BY module"},
      dir.path() + "/query.out");
  ASSERT_EQ(0, query.status) << query.out << "\n(scripts/setup.sh installs @duckdb/node-api)";
  const nlohmann::json result = nlohmann::json::parse(query.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << query.out;

  JogView::RunModel model;
  const JogView::RunFigures figures = figuresOf(folders, &model);
  std::map<std::string, std::pair<uint64_t, int64_t>> expected;
  for (const JogView::ModuleRow& m : figures.modules) {
    char id[16];
    snprintf(id, sizeof id, "%x", m.moduleId);
    expected[m.name + ":" + id] = {m.count, m.p99};
  }
  // The sizes are compared first because expected[module] below would quietly add a zero entry for
  // a module that jogview does not have.
  ASSERT_EQ(expected.size(), result["rows"].size()) << query.out;
  for (const nlohmann::json& row : result["rows"]) {
    const std::string module = row["module"];
    SCOPED_TRACE(module);
    // DuckDB's JSON gives its 64-bit integers as strings.
    EXPECT_EQ(expected[module].first, std::stoull(row["n"].get<std::string>()));
    EXPECT_EQ(expected[module].second, std::stoll(row["p99"].get<std::string>()));
    // Each module has to turn up in every one of the twenty runs, so a file that the glob missed
    // would lower this number.
    EXPECT_EQ("20", row["runs"]);
  }
}

}  // namespace
