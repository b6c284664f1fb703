// What one or more runs recorded, built in reading order: per process its threads (with their open
// function and scope slices), the requests each module holds, and the figures the reports show
// (residence per module, scope times, anomalies, watchdog and crash events, line counts). Events
// are passed on to an optional TraceEventSink as they are found, so a trace of any length streams
// out without being held.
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
#include "LogLine.h"
#include "NameTable.h"
#include "ThinnedTimes.h"
#include "TraceEventSink.h"
#include "TraceLine.h"

namespace JogView {

constexpr size_t kMaxIntervals = 200000;  // residence intervals the timeline keeps
constexpr size_t kMaxListed = 500;        // entries kept per anomaly list (all are counted)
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

struct ModuleStats {
  uint32_t moduleId = 0;             // 0 for a module known only from a trace file's names
  uint32_t name = 0;                 // NameTable id
  std::vector<uint32_t> residences;  // microseconds, one per exit or discard
  uint64_t neverLeft = 0;
};

struct ScopeStats {
  uint64_t count = 0;
  int64_t totalMicros = 0;
  int64_t maxMicros = 0;
};

struct Interval {
  int64_t start = 0, end = 0;
  uint32_t module = 0;  // index into modules
  uint32_t type = 0;    // NameTable id
  uint32_t serial = 0;
  bool open = false;  // never left: ends at the last time seen
};

struct Marker {  // a watchdog line, a routine's overtime line or a crash on the timeline
  int64_t ts = 0;
  uint32_t pid = 0, tid = 0;
  enum Kind : uint8_t { TooLong, Timeout, ForceStop, StopWarning, Overtime, Crash } kind = TooLong;
  std::string text;
};
constexpr int kMarkerKinds = Marker::Crash + 1;

// "TOO LONG", "routine overtime", "crash": what a kind of mark is called in the reports.
const char* markerLabel(Marker::Kind kind);

struct OpenRequest {
  uint32_t pid = 0, type = 0, serial = 0, module = 0;  // module: index into modules
  int64_t since = 0, until = 0;
};

struct Discard {
  uint32_t pid = 0, tid = 0, type = 0, module = 0;
  int64_t ts = 0;
  std::string serials;
};

struct Timeout {
  int64_t ts = 0;
  uint32_t pid = 0;
  std::string text;
  std::string suspect;  // "SfRootNode:1004001", empty when the line names none
};

struct Crash {
  uint32_t pid = 0, tid = 0;  // tid: of the last record, the thread the hook ran on or near
  std::string header;         // "SIGSEGV : addr = 0x10"
  std::string path;
  int64_t lastTs = 0;  // the last record of the crash file
  std::string lastLine;
};

struct Report {
  std::string path;
  std::string text;
};

// A file sink's own line "<n> records lost (<reason>)": records missing from the file just
// before it (the serials after `#` show the same gap).
struct Loss {
  int64_t ts = 0;
  uint32_t pid = 0;
  uint64_t records = 0;
  std::string text;
};

struct FileStats {
  std::string path;
  InputKind kind = InputKind::Unknown;
  uint64_t bytes = 0, lines = 0, skipped = 0, duplicates = 0;
};

class ChunkPairs;

class RunModel {
 public:
  explicit RunModel(TraceEventSink* sink = nullptr) : sink(sink) {}

  NameTable names;

  void beginFile(const InputFile& file);
  void addLog(const LogRecord& record);
  void addTrace(const TraceLine& line);
  void addReport(const std::string& path, std::string text);
  // What a ChunkPairs took out of the chunk's records (names: chunk-local id -> NameTable id).
  // noteChunkStart before the chunk's remaining records, addChunkTotals after them.
  void noteChunkStart(const ChunkPairs& pairs);
  void addChunkTotals(const ChunkPairs& pairs, const std::vector<uint32_t>& names);
  // Without pairing: the chunk that just ended held this many records.
  void noteChunkEnd(size_t records);
  // Counts a line of the current file that could not be read.
  void skipLine() {
    ++files.back().skipped;
    ++linesSkipped;
  }
  // Ends whatever is still open at the last time seen of its process, marked as unfinished.
  void finish();

  // Figures.
  std::vector<FileStats> files;
  uint64_t linesRead = 0, linesSkipped = 0, duplicates = 0, rotations = 0;
  uint64_t requestEvents = 0, funcEvents = 0, detailsLines = 0, traceMarkers = 0;
  uint64_t unmatchedExits = 0, unmatchedFuncExits = 0, subreqs = 0;
  uint64_t unresolvedSubreqs = 0;  // sub-requests never entered; followed only with a sink
  uint64_t errorLines = 0, warningLines = 0;
  std::vector<ModuleStats> modules;
  std::vector<ScopeStats> scopes;   // by NameTable id
  std::vector<Interval> intervals;  // in reading order; a uniform sample past kMaxIntervals
  uint64_t intervalsSeen = 0;
  std::vector<Marker> markers;  // at most kMaxListed per kind
  uint64_t markerCounts[kMarkerKinds] = {};
  ThinnedTimes markerTimes[kMarkerKinds];  // every marker's time, thinned past a bound
  std::vector<OpenRequest> openRequests;   // at most kMaxListed
  uint64_t openRequestCount = 0;
  std::vector<Discard> discards;  // at most kMaxListed
  uint64_t discardCount = 0;
  uint64_t discardLines = 0;  // a line may discard many serials
  uint64_t openScopeCount = 0;
  uint64_t openTraceSlices = 0;  // async slices a trace file left open
  std::vector<Timeout> timeouts;
  std::vector<Loss> losses;  // at most kMaxListed
  uint64_t lossLines = 0, lostRecords = 0;
  std::vector<Crash> crashes;
  std::vector<Report> reports;
  int64_t firstTs = INT64_MAX, lastTs = INT64_MIN;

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

  int64_t toMicros(const LogRecord& record);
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
  void addTraceAsync(ProcessState& proc, uint32_t pid, const TraceLine& line);
  void addTraceSection(ThreadState& th, uint32_t pid, const TraceLine& line);
  void addTraceResidence(std::string_view name, uint32_t serial, int64_t since, int64_t until);
  void closeResidence(ProcessState& proc, const LogRecord& r, uint32_t module, uint32_t serial,
                      int64_t ts, bool discard);
  void nameFromBacktrace(ProcessState& proc, const LogRecord& r);
  void finishProcess(uint32_t pid, ProcessState& proc);
  void addOpenRequest(uint32_t pid, uint32_t type, uint32_t serial, uint32_t module, int64_t since,
                      int64_t until);
  void addInterval(const Interval& interval);
  void addDetails(ProcessState& proc, const LogRecord& r, int64_t ts);
  // A file sink's loss line (level W, tag JogFile, "<n> records lost (<reason>)") is kept.
  void noteLoss(const LogRecord& r, int64_t ts);
  void addMarker(Marker marker);
  std::string asyncId(uint32_t type, uint32_t serial) const;
  bool isDuplicate(ProcessState& proc, const LogRecord& r, int64_t ts);
  void noteTime(const LogRecord& r);
  double nextRandom();  // in (0, 1), for the interval sample

  TraceEventSink* sink;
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
  int year = 1970;
  int lastMonth = 0;
  int cacheMonth = -1, cacheDay = -1, cacheYear = 0;
  int64_t cacheDayStart = 0;
  bool crashDupState = false;
  uint64_t nextFlowId = 1;
  uint64_t chunkBase = 0;  // records of the stream before the current chunk
  uint64_t sampleState = 0x9e3779b97f4a7c15ull;
  double sampleWeight = 0;
  uint64_t nextSample = 0;
  Crash* currentCrash = nullptr;
  // With no request or function line read from a log, a trace file's slices make the figures
  // (a trace-only mode); beside a log of the same run they would count everything twice.
  bool figuresFromTrace = false;
};

}  // namespace JogView
