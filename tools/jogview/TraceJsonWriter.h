// Streams the model's events as a Chrome Trace Event JSON file ({"traceEvents": [...]}), which
// trace viewers open: thread tracks with function and scope slices (B/E, each E named like its
// B), one async track per request (nestable b/e, id2.local "type:serial", so that two processes'
// requests never share a track; one slice per module), flow arrows (s/f) from a request's slice
// to its sub-requests', instants (i) for discards, error and warning details, watchdog and
// routine-overtime lines, crashes and forced stops, counters (C), process and thread names (M,
// one per thread). Slices a file left open end at the last time seen with args.unfinished = true.
// Every event carries name, ph, ts, pid and tid: viewers stricter than the format drop events
// without them.
//
// The file is written as events arrive, through a buffer of kFlushBytes: a trace of a 180 MiB log
// is never held in memory.
#pragma once

#include <cstdio>
#include <string>

#include "RunData.h"
#include "TraceEventSink.h"

namespace JogView {

class TraceJsonWriter : public TraceEventSink {
 public:
  static constexpr size_t kFlushBytes = 1u << 20;

  // Writes to out, which stays owned by the caller.
  explicit TraceJsonWriter(FILE* out);
  // Ends the event list and adds the reading figures as "otherData"; returns false when a write
  // failed.
  bool close(const RunData& run);

  void processName(uint32_t pid, std::string_view name) override;
  void threadName(uint32_t pid, uint32_t tid, std::string_view name) override;
  void sliceBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name) override;
  void sliceEnd(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name,
                bool unfinished) override;
  void asyncBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat, std::string_view id,
                  std::string_view name) override;
  void asyncEnd(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat, std::string_view id,
                std::string_view name, bool unfinished) override;
  void flow(uint64_t id, uint32_t pid, uint32_t fromTid, int64_t fromTs, uint32_t toTid,
            int64_t toTs) override;
  void instant(uint32_t pid, uint32_t tid, int64_t ts, InstantScope scope, std::string_view cat,
               std::string_view name, std::string_view text) override;
  void counter(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name,
               int64_t value) override;

 private:
  void start(char phase);
  void field(const char* key, std::string_view value);
  void field(const char* key, int64_t value);
  void localId(std::string_view id);
  void metadata(const char* name, uint32_t pid, uint32_t tid, std::string_view value);
  void where(int64_t ts, uint32_t pid, uint32_t tid);
  void end();
  void flushIfFull();

  FILE* out;
  std::string buffer;
  bool first = true;
  bool failed = false;
};

}  // namespace JogView
