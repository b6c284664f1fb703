// What one or more runs recorded, as the reports read it: the files and lines read, the event
// counts, residence per module, scope times, the timeline's intervals and marks and the
// anomalies. A RunModel fills it in reading order; everything else only reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InputFiles.h"
#include "NameTable.h"
#include "ThinnedTimes.h"

namespace JogView {

constexpr size_t kMaxIntervals = 200000;  // residence intervals the timeline keeps
constexpr size_t kMaxListed = 500;        // entries kept per anomaly list (all are counted)

struct ModuleStats {
  uint32_t moduleId = 0;             // 0 for a module known only from a trace file's names
  uint32_t name = 0;                 // NameTable id
  std::vector<uint32_t> residences;  // microseconds, one per exit or discard
  uint64_t neverLeft = 0;
  int64_t longestOpen = -1;  // the longest stay that never ended, up to the end; -1: none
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

// Said of a file with FileStats::ownClock, in the summary and the report.
constexpr const char* kOwnClockNote =
    "; no clock marker: its times are its own trace clock, kept apart from the log's";

struct FileStats {
  std::string path;
  InputKind kind = InputKind::Unknown;
  uint64_t bytes = 0, lines = 0, skipped = 0, duplicates = 0;
  // A trace file without the library's clock marker: its times stay on its own trace clock,
  // drawn apart from the log's (the other files are on the log's local wall time).
  bool ownClock = false;
  // A log file on the monotonic clock: put on wall time by this many status lines of a system
  // log given with it, or (monoApart) by none, so its times stay the seconds since boot.
  uint32_t monoMappings = 0;
  bool monoApart = false;
  uint32_t clockStatusLines = 0;  // a system-log capture: the status lines that map clocks
};

// What the summary and the report add to a file's line about its clock ("" when it is on the
// log's wall time as read).
std::string clockNote(const FileStats& file);

struct RunData {
  NameTable names;  // the NameTable ids of everything below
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
};

}  // namespace JogView
