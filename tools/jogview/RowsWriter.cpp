/*
 * Builds each model event into one JSON line and appends it to a buffered output, either a single
 * file or one per run. Every event method sets rowTs, calls begin for the common fields, adds its
 * own fields and calls end, which picks the output and flushes it when its buffer is full. begin
 * also settles the run's id through runId, which end and the output's file name depend on. After
 * endOfInput, rows are credited to the file their process was last read in. A failed write is
 * remembered and reported by close.
 */
#include "RowsWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "JsonText.h"

namespace JogView {
namespace {

constexpr size_t kSingleBuffer = 1u << 20;  // bytes buffered before a write, one output
constexpr size_t kRunBuffer = 64u << 10;    // the same per run, with a file per run
constexpr int64_t kMicrosPerSecond = 1000000;

// The longest 64-bit value takes 20 characters with its sign. to_chars writes no terminator, so
// the length comes from the returned pointer.
void appendInt(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<size_t>(result.ptr - digits));
}

// Writes the comma first, so the row must already hold a member; begin puts "v" there. The name
// goes out unescaped and must be plain text.
void field(std::string& out, const char* name, int64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  appendInt(out, value);
}

void field(std::string& out, const char* name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  appendJsonString(&out, value);
}

const char* stayEnd(StayEnd end) {
  switch (end) {
    case StayEnd::Exit:
      return "exit";
    case StayEnd::Discard:
      return "discard";
    case StayEnd::Open:
      return "open";
  }
  return "?";
}

// YYYYMMDDHHMMSS as "YYYYMMDD-HHMMSS".
std::string stampText(uint64_t stamp) {
  // 20240305070809 splits into 20240305 and 70809; the zero padding restores the second part to
  // 070809.
  char text[24];
  snprintf(text, sizeof text, "%08llu-%06llu", static_cast<unsigned long long>(stamp / 1000000),
           static_cast<unsigned long long>(stamp % 1000000));
  return text;
}

// A time of the log's clock (local time counted from 1970) in the same form.
std::string timeText(int64_t micros) {
  const time_t seconds = static_cast<time_t>(micros / kMicrosPerSecond);
  struct tm civil;
  gmtime_r(&seconds, &civil);  // the clock is local time already: no zone applies
  char text[24];
  strftime(text, sizeof text, "%Y%m%d-%H%M%S", &civil);
  return text;
}

// Process IDs from kTracePidBase up are shifted by that base. runIds and fileOf are keyed by the
// shifted value, while stampOf and the printed pid use the plain one, so a trace process finds the
// stamp of its log files.
uint32_t processOf(uint32_t pid) { return pid >= kTracePidBase ? pid - kTracePidBase : pid; }

}  // namespace

RowsWriter::RowsWriter(const RunModel& model, const std::vector<InputFile>& files) : model(model) {
  for (const InputFile& file : files) {
    if (file.pid == 0 || file.stamp == 0) continue;
    auto [at, added] = stampOf.emplace(file.pid, file.stamp);
    // The earliest stamp wins whatever the order of the files, so the rotated files of one process
    // share a run id.
    if (!added && file.stamp < at->second) at->second = file.stamp;
  }
}

// Closing twice is harmless, but the result is lost here: a caller who needs to know about failed
// writes must call close itself.
RowsWriter::~RowsWriter() { close(); }

bool RowsWriter::open(const std::string& path, bool perRunFiles, std::string* error) {
  perRun = perRunFiles;
  if (perRun) {
    folder = path;
    // A folder that already exists is fine. Only the last level of the path is created, and the
    // run files are opened later by flush.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + path + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  single.path = path;
  single.file = fopen(path.c_str(), "w");
  if (single.file == nullptr) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  single.created = true;
  return true;
}

// Empties the buffer even when the file cannot be opened or written: those rows are lost, memory
// stays bounded, and failed keeps the error for close.
bool RowsWriter::flush(Output& out) {
  if (out.buffer.empty()) return true;
  if (out.file == nullptr) {
    if (openFiles >= kMaxOpenRunFiles) {
      // The run used longest ago gives its file up; it is appended to when it comes back.
      Output* oldest = nullptr;
      for (auto& [run, other] : outputs) {
        if (other.file != nullptr && (oldest == nullptr || other.lastUse < oldest->lastUse)) {
          oldest = &other;
        }
      }
      if (oldest != nullptr) {
        // This output still has its file, so the nested call goes straight to the write and cannot
        // evict another one.
        flush(*oldest);
        fclose(oldest->file);
        oldest->file = nullptr;
        --openFiles;
      }
    }
    // The first opening replaces a file left by an earlier use of the tool; later ones append, or
    // the rows written before the eviction would be gone.
    out.file = fopen(out.path.c_str(), out.created ? "a" : "w");
    if (out.file == nullptr) {
      failed = true;
      out.buffer.clear();
      return false;
    }
    out.created = true;
    ++openFiles;
  }
  const bool ok = fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) == out.buffer.size();
  failed = failed || !ok;
  out.buffer.clear();
  return ok;
}

bool RowsWriter::close() {
  if (single.file != nullptr) {
    flush(single);
    // fclose stands first so that it runs even after an earlier failure; it can also report an
    // error of data still held by the stream.
    failed = fclose(single.file) != 0 || failed;
    single.file = nullptr;
  }
  for (auto& [run, out] : outputs) {
    // A run with few rows may never have reached its buffer limit, so this flush can be the one
    // that creates its file.
    flush(out);
    if (out.file != nullptr) failed = fclose(out.file) != 0 || failed;
    out.file = nullptr;
  }
  openFiles = 0;
  return !failed;
}

// The id is fixed by the first row of a pid and reused, so firstTs matters only then. Process 1234
// with the stamp 20240305070809 becomes "1234-20240305-070809". The returned reference stays valid
// as the map grows.
const std::string& RowsWriter::runId(uint32_t pid, int64_t firstTs) {
  auto found = runIds.find(pid);
  if (found != runIds.end()) return found->second;
  // A run is a process and when it started: process IDs come back on a device, and across a
  // fleet. The series stamp of its files names the start; without one, its first row does.
  const uint32_t process = processOf(pid);
  if (process == 0) return runIds.emplace(pid, "unknown").first->second;
  auto stamp = stampOf.find(process);
  std::string id = std::to_string(process) + "-" +
                   (stamp != stampOf.end() ? stampText(stamp->second) : timeText(firstTs));
  return runIds.emplace(pid, std::move(id)).first->second;
}

RowsWriter::Output& RowsWriter::outputOf(const std::string& run) {
  if (!perRun) return single;
  auto [at, added] = outputs.try_emplace(run);
  if (added) at->second.path = folder + "/" + run + ".ndjson";
  return at->second;
}

// Needs rowTs set by the caller, since the first row of a process without a stamp takes its run id
// from it. An explicit path overrides the file worked out here.
void RowsWriter::begin(const char* kind, uint32_t pid, uint32_t tid, const std::string* path) {
  const std::vector<FileStats>& files = model.data().files;
  // What a process left open ends after the reading: it belongs to its process's last file.
  size_t file = files.empty() ? 0 : files.size() - 1;
  if (finishing) {
    auto last = fileOf.find(pid);
    if (last != fileOf.end()) file = last->second;
  } else {
    // Recorded on every row while reading, so the last value left is the file that finishing rows
    // look up.
    fileOf[pid] = file;
  }
  row.clear();
  row += "{\"v\":";
  appendInt(row, kRowsSchema);
  row += ",\"kind\":\"";
  row += kind;
  row += '"';
  field(row, "run", runId(pid, rowTs));
  if (path == nullptr && !files.empty()) path = &files[file].path;
  field(row, "file", path != nullptr ? std::string_view(*path) : std::string_view());
  field(row, "pid", processOf(pid));
  if (tid != 0) {
    field(row, "tid", tid);
  } else {
    row += ",\"tid\":null";
  }
}

void RowsWriter::end(uint32_t pid) {
  row += "}\n";
  ++rowCount;
  // The lookup cannot fail: begin has called runId for the same pid.
  Output& out = outputOf(runIds.find(pid)->second);
  // A running count orders the outputs by use, which is what flush compares to choose the file to
  // give up.
  out.lastUse = ++uses;
  out.buffer += row;
  if (out.buffer.size() >= (perRun ? kRunBuffer : kSingleBuffer)) flush(out);
}

void RowsWriter::stay(const StayEvent& s) {
  const RunData& run = model.data();
  const ModuleStats& module = run.modules[s.module];
  rowTs = s.enter;
  begin("stay", s.pid, s.tid);
  if (module.moduleId != 0) {
    char id[16];
    snprintf(id, sizeof id, "%x", module.moduleId);
    field(row, "module_id", id);
  } else {
    row += ",\"module_id\":null";  // a module a trace file names has no ID
  }
  field(row, "module", run.names[module.name]);
  field(row, "type", run.names[s.type]);
  field(row, "serial", s.serial);
  field(row, "enter_us", s.enter);
  field(row, "exit_us", s.exit);
  // An exit before its enter, as after a clock step back, counts as 0; enter_us and exit_us still
  // show the times as they came.
  field(row, "duration_us", std::max<int64_t>(0, s.exit - s.enter));
  field(row, "end", stayEnd(s.end));
  end(s.pid);
}

void RowsWriter::slice(const SliceEvent& s) {
  rowTs = s.enter;
  begin("slice", s.pid, s.tid);
  field(row, "name", model.data().names[s.name]);
  field(row, "enter_us", s.enter);
  field(row, "exit_us", s.exit);
  field(row, "duration_us", std::max<int64_t>(0, s.exit - s.enter));
  field(row, "end", s.open ? "open" : "exit");
  end(s.pid);
}

void RowsWriter::marker(const Marker& m) {
  rowTs = m.ts;
  if (m.kind != Marker::Crash) {
    begin("watchdog", m.pid, m.tid);
    field(row, "what", markerLabel(m.kind));
    field(row, "at_us", m.ts);
    field(row, "text", m.text);
    end(m.pid);
    return;
  }
  // The crash comes at the end, from its crash file, which gave its last record.
  const Crash* crash = nullptr;
  for (const Crash& c : model.data().crashes) {
    // Process, time and header must all agree. The loop does not stop at a match, so the last of
    // several equal ones is taken.
    if (c.pid == m.pid && c.lastTs == m.ts && c.header == m.text) crash = &c;
  }
  // Passing the crash file's path keeps the row from being credited to the process's last file;
  // without a match that file is used.
  begin("anomaly", m.pid, m.tid, crash != nullptr ? &crash->path : nullptr);
  field(row, "what", "crash");
  field(row, "at_us", m.ts);
  field(row, "text", m.text);
  if (crash != nullptr) field(row, "last_line", crash->lastLine);
  end(m.pid);
}

void RowsWriter::timeout(const Timeout& t, uint32_t tid) {
  rowTs = t.ts;
  begin("anomaly", t.pid, tid);
  field(row, "what", "timeout");
  field(row, "at_us", t.ts);
  field(row, "text", t.text);
  // The member is left out, not written empty, when no suspect is known.
  if (!t.suspect.empty()) field(row, "suspect", t.suspect);
  end(t.pid);
}

void RowsWriter::loss(const Loss& l, uint32_t tid) {
  rowTs = l.ts;
  begin("loss", l.pid, tid);
  field(row, "at_us", l.ts);
  field(row, "records", static_cast<int64_t>(l.records));
  field(row, "text", l.text);
  end(l.pid);
}

void RowsWriter::report(const Report& r) {
  // The platform names a report kre_<pid>_<time>.txt: it belongs to that process's run. One
  // named otherwise has the run "unknown", pid 0.
  const size_t slash = r.path.rfind('/');
  const std::string base = r.path.substr(slash == std::string::npos ? 0 : slash + 1);
  // strtoul stops at the first character that is no digit, so "kre_1234_x.txt" gives 1234.
  const uint32_t pid = base.rfind("kre_", 0) == 0
                           ? static_cast<uint32_t>(strtoul(base.c_str() + 4, nullptr, 10))
                           : 0;
  // The row gets no at_us, and tid 0 makes begin write null for the thread.
  rowTs = 0;
  begin("anomaly", pid, 0);
  field(row, "what", "exception report");
  field(row, "text", r.text);
  end(pid);
}

}  // namespace JogView
