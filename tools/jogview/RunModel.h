// Builds what one or more runs recorded (RunData) in reading order: per process it follows the
// threads (with their open function and scope slices) and the requests each module holds, and
// counts what the reports show. Events are passed on to an optional TraceEventSink as they are
// found, so a trace of any length streams out without being held.
//
// The work is split by what is read: RunModel.cpp (files, processes, the end of the reading),
// RunModelLog.cpp (log and crash-file lines), RunModelTrace.cpp (trace-file lines) and
// RunModelChunks.cpp (what a parse thread paired in a chunk).
//
// Threading: one thread feeds a model; the parsing that precedes it may run on many.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "FlatMap.h"
#include "InputFiles.h"
#include "IntervalSample.h"
#include "LogClock.h"
#include "LogLine.h"
#include "MonoClockMap.h"
#include "NameTable.h"
#include "RowSink.h"
#include "RunData.h"
#include "TraceEventSink.h"
#include "TraceLine.h"

namespace JogView {

// Tracks read from a trace file form a process of their own: their thread IDs are the same as
// the log's, and their clock is another one.
constexpr uint32_t kTracePidBase = 1000000000;

// A parsed log line with its names interned in the model's NameTable. Kept small: the records of
// a window cross from the parse threads to the model's thread.
struct LogRecord {
  LineKind kind = LineKind::Malformed;
  char level = 0;
  uint8_t month = 0, day = 0;
  bool serialList = false;
  int64_t dayMicros = 0;
  uint32_t pid = 0, tid = 0, logSerial = 0, moduleId = 0, serial = 0, subSerial = 0;
  uint32_t type = 0, module = 0, subType = 0, name = 0, tag = 0;  // NameTable ids
  const char* lineStart = nullptr;                                // the whole line as read
  uint32_t lineSize = 0;
  uint32_t textAt = 0, textSize = 0;        // details text, crash header: a part of the line
  uint16_t serialsAt = 0, serialsSize = 0;  // Discard and Subreqs: the serials as printed
  uint32_t index = 0;                       // position in its chunk as parsed

  std::string_view line() const { return {lineStart, lineSize}; }
  std::string_view text() const { return {lineStart + textAt, textSize}; }
  std::string_view serials() const { return {lineStart + serialsAt, serialsSize}; }
};

class ChunkPairs;

class RunModel {
 public:
  explicit RunModel(TraceEventSink* sink = nullptr) : sink(sink) {}

  // Every stay, slice and anomaly goes to rows too, as it is complete (null: none). Give it before
  // the first file, and read without pairing in chunks (ReadOptions::pairInChunks).
  void setRowSink(RowSink* sink) { rows = sink; }

  // What was read so far; complete after finish().
  const RunData& data() const { return run; }
  // The model's id of a name, for records parsed elsewhere with names of their own.
  uint32_t intern(std::string_view name) { return run.names.intern(name); }

  // A system-log capture, before the files it maps: the sink's status lines that put a
  // monotonic log file on wall time.
  void scanSystemLog(const std::string& path, std::string_view text);
  void beginFile(const InputFile& file);
  // The text of the log or crash file just begun: a file on the monotonic clock that no status
  // line maps is found by its first time, far from the wall-clock stamp in its name.
  void checkLogClock(std::string_view text);
  void addLog(const LogRecord& record);
  void addTrace(const TraceLine& line);
  // A clock marker of the current trace file (TraceKind::Clock): its lines from here on, and
  // those before the first marker, go on the log's wall time.
  void mapTraceClock(const TraceLine& clock);
  void addReport(const std::string& path, std::string text);
  // What a ChunkPairs took out of the chunk's records (names: chunk-local id -> NameTable id).
  // noteChunkStart before the chunk's remaining records, addChunkTotals after them.
  void noteChunkStart(const ChunkPairs& pairs);
  void addChunkTotals(const ChunkPairs& pairs, const std::vector<uint32_t>& names);
  // Without pairing: the chunk that just ended held this many records.
  void noteChunkEnd(size_t records);
  // Counts a line of the current file that could not be read.
  void skipLine() {
    ++run.files.back().skipped;
    ++run.linesSkipped;
  }
  // Ends whatever is still open at the last time seen of its process, marked as unfinished.
  void finish();

 private:
  struct OpenSlice {
    uint32_t name;
    int64_t ts;
  };
  struct ThreadState {
    std::vector<OpenSlice> stack;
    // A trace file's section names carry the call's value ("onNode(7)"): kept as text while
    // open, for the end event, rather than interned one per request. The open names one after
    // the other in one string, with where each ends.
    std::string traceNames;
    std::vector<uint32_t> traceNameEnds;
    std::string_view openTraceName() const {
      const uint32_t from = traceNameEnds.size() > 1 ? traceNameEnds[traceNameEnds.size() - 2] : 0;
      return std::string_view(traceNames).substr(from, traceNameEnds.back() - from);
    }
    void popTraceName() {
      traceNameEnds.pop_back();
      traceNames.resize(traceNameEnds.empty() ? 0 : traceNameEnds.back());
    }
    std::string name;  // the tag it logged first, until the watchdog's back trace names it
  };
  struct TraceAsync {  // an open S|pid|name|cookie slice of a trace file
    int64_t ts = 0;
    int64_t cookie = 0;
    uint32_t name = 0;  // NameTable id: "type module"
  };
  struct Residence {
    int64_t ts = 0;
    uint64_t position = 0;  // of the enter in the stream of records
    uint32_t tid = 0;
  };
  struct PendingFlow {
    uint32_t tid = 0;
    int64_t ts = 0;
  };
  struct ProcessState {
    std::unordered_map<uint32_t, ThreadState> threads;
    FlatMap<Residence> open;            // by residenceKey
    FlatMap<PendingFlow> pendingFlows;  // by requestKey of the sub-request
    FlatMap<TraceAsync> asyncOpen;      // trace files: by name id and cookie
    int64_t lastTs = INT64_MIN;
    uint32_t maxLogSerial = 0;  // of the log files read, for the crash file's overlap
    int64_t maxLogTs = INT64_MIN;
  };

  int64_t toMicros(const LogRecord& r) {
    if (monoMapped) return monoOffsets.toWall(monoMicros(r.month, r.day, r.dayMicros));
    return clock.toMicros(r.month, r.day, r.dayMicros);
  }
  uint32_t moduleIndex(uint32_t moduleId, uint32_t name);
  uint32_t traceModuleIndex(uint32_t name);
  uint32_t moduleSlot(uint64_t key, uint32_t moduleId, uint32_t name);
  // Open residences are keyed by 20 bits of module index, 12 of request type and the serial.
  static constexpr size_t kMaxTypes = 4096;
  static constexpr uint32_t kMaxModules = (1u << 20) - 1;  // no key is all ones
  uint32_t typeIndex(uint32_t type);
  static uint64_t residenceKey(uint32_t typeIndex, uint32_t module, uint32_t serial) {
    return (static_cast<uint64_t>(module) << 44) | (static_cast<uint64_t>(typeIndex) << 32) |
           serial;
  }
  static uint64_t requestKey(uint32_t type, uint32_t serial) {
    return (static_cast<uint64_t>(type) << 32) | serial;
  }
  ProcessState& process(uint32_t pid);
  ThreadState& thread(ProcessState& proc, uint32_t tid, uint32_t tag);
  bool admitLine(const LogRecord& r);
  bool noteLogTime(ProcessState& proc, const LogRecord& r, int64_t ts);
  void addEnter(ProcessState& proc, const LogRecord& r, int64_t ts);
  bool addDiscard(ProcessState& proc, const LogRecord& r, int64_t ts);
  void addSubreqs(ProcessState& proc, const LogRecord& r, int64_t ts);
  void closeScopes(ThreadState& th, const LogRecord& r, int64_t ts);
  void addScopeTime(uint32_t name, int64_t micros);
  void noteTraceTime(ProcessState& proc, int64_t ts);
  void addTraceMarker(const TraceLine& line);
  void addTraceAsync(ProcessState& proc, uint32_t pid, const TraceLine& line);
  void addTraceSection(ThreadState& th, uint32_t pid, const TraceLine& line);
  void addTraceResidence(uint32_t pid, uint32_t tid, std::string_view name, uint32_t serial,
                         int64_t since, int64_t until);
  void closeResidence(ProcessState& proc, const LogRecord& r, uint32_t module, uint32_t serial,
                      int64_t ts, bool discard);
  void nameFromBacktrace(ProcessState& proc, const LogRecord& r);
  void finishProcess(uint32_t pid, ProcessState& proc);
  void addOpenRequest(uint32_t pid, uint32_t type, uint32_t serial, uint32_t module, int64_t since,
                      int64_t until, uint32_t tid);
  void addInterval(const Interval& interval);
  void addDetails(ProcessState& proc, const LogRecord& r, int64_t ts);
  // A file sink's loss line (level W, tag JogFile, "<n> records lost (<reason>)") is kept.
  void noteLoss(const LogRecord& r, int64_t ts);
  void addMarker(Marker marker);
  std::string asyncId(uint32_t type, uint32_t serial) const;
  bool isDuplicate(ProcessState& proc, const LogRecord& r, int64_t ts);
  void noteTime(const LogRecord& r);

  RunData run;
  TraceEventSink* sink;
  RowSink* rows = nullptr;
  std::unordered_map<uint32_t, ProcessState> processes;
  FlatMap<uint32_t> moduleIndexById;  // module ID, or 2^32 + name id for a trace's module
  // Consecutive lines mostly come from one process and often from one thread.
  uint32_t lastPid = 0, lastTid = 0;
  ProcessState* lastProcess = nullptr;
  ThreadState* lastThread = nullptr;
  uint32_t lastTracePid = 0, lastTraceTid = 0;  // the same for a trace file's lines
  ThreadState* lastTraceThread = nullptr;
  std::vector<uint32_t> typeIndexByName;  // NameTable id -> type index
  std::vector<uint32_t> typeNames;        // type index -> NameTable id
  InputFile current;
  int64_t traceOffset = 0;  // wall time minus trace clock, of the current trace file's last marker
  LogClock clock;
  MonoClockMap monoMap;
  std::unordered_map<std::string, uint32_t> statusLinesByPath;
  MonoOffsets monoOffsets;  // of the current file when monoMapped
  bool monoMapped = false;
  // A log of the run stays on the monotonic clock: the traces' wall times stay out of its span.
  bool monoApartSeen = false;
  bool crashDupState = false;
  uint64_t nextFlowId = 1;
  uint64_t chunkBase = 0;  // records of the stream before the current chunk
  IntervalSample sample;
  Crash* currentCrash = nullptr;
  // With no request or function line read from a log, a trace file's slices make the figures
  // (a trace-only mode); beside a log of the same run they would count everything twice.
  bool figuresFromTrace = false;
};

}  // namespace JogView
