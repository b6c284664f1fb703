// jogview --rows: what the model reads as rows of newline-delimited JSON, one object a line, for
// engines that read such files as they are (a query engine over a fleet of runs). A row per
// request stay, function or scope slice, watchdog line, anomaly (timeout, crash, exception
// report) and loss, each with its run, file, process and thread. The schema is versioned by
// kRowsSchema in every row's "v" and documented in docs/jogview.md.
//
// Rows stream out as the model completes them, through bounded buffers: memory does not grow
// with the input. With a folder, each run (process and series start) gets a file of its own
// there, "<run>.ndjson"; at most kMaxOpenRunFiles are open at a time.
//
// Threading: the model's thread only.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "InputFiles.h"
#include "RowSink.h"
#include "RunModel.h"

namespace JogView {

constexpr int kRowsSchema = 1;
constexpr size_t kMaxOpenRunFiles = 32;

class RowsWriter : public RowSink {
 public:
  // files: the inputs as collected, for the series start of each process.
  RowsWriter(const RunModel& model, const std::vector<InputFile>& files);
  ~RowsWriter() override;
  RowsWriter(const RowsWriter&) = delete;
  RowsWriter& operator=(const RowsWriter&) = delete;

  // Where the rows go: one file, or with perRun one file per run in the folder path (created
  // when missing). False with a message in error.
  bool open(const std::string& path, bool perRun, std::string* error);
  // Writes out what is buffered and closes; false when a write failed.
  bool close();
  uint64_t rows() const { return rowCount; }
  size_t runs() const { return runIds.size(); }

  void stay(const StayEvent& stay) override;
  void slice(const SliceEvent& slice) override;
  void marker(const Marker& marker) override;
  void timeout(const Timeout& timeout, uint32_t tid) override;
  void loss(const Loss& loss, uint32_t tid) override;
  void report(const Report& report) override;
  void endOfInput() override { finishing = true; }

 private:
  struct Output {
    std::string path;
    FILE* file = nullptr;
    bool created = false;  // once written, it is opened again to append
    uint64_t lastUse = 0;
    std::string buffer;
  };

  // Starts a row of kind for pid and tid in row: the common fields, the file read (or path).
  void begin(const char* kind, uint32_t pid, uint32_t tid, const std::string* path = nullptr);
  void end(uint32_t pid);
  const std::string& runId(uint32_t pid, int64_t firstTs);
  Output& outputOf(const std::string& run);
  bool flush(Output& out);

  const RunModel& model;
  std::unordered_map<uint32_t, uint64_t> stampOf;  // pid -> earliest series stamp of its files
  std::unordered_map<uint32_t, std::string> runIds;
  std::unordered_map<uint32_t, size_t> fileOf;  // pid -> index of the file it was last read in
  std::unordered_map<std::string, Output> outputs;
  std::string folder;
  bool perRun = false;
  Output single;
  std::string row;  // the row being built
  int64_t rowTs = 0;
  size_t openFiles = 0;
  uint64_t uses = 0;
  uint64_t rowCount = 0;
  bool finishing = false;
  bool failed = false;
};

}  // namespace JogView
