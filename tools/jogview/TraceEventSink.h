// What the model emits while it reads, in reading order, for a writer that streams it out (the
// Chrome Trace Event JSON writer). Times are microseconds; names stay valid only for the call.
#pragma once

#include <cstdint>
#include <string_view>

namespace JogView {

// Where an instant is drawn: on its thread's track, or across its whole process (a crash, the
// watchdog's forced stop).
enum class InstantScope : char { Thread = 't', Process = 'p' };

class TraceEventSink {
 public:
  virtual ~TraceEventSink() = default;

  virtual void processName(uint32_t pid, std::string_view name) = 0;
  // Called once per thread, after its events: the best name is known only once all is read.
  virtual void threadName(uint32_t pid, uint32_t tid, std::string_view name) = 0;
  // A function or scope slice of a thread; an end closes the innermost open slice, which it
  // names.
  virtual void sliceBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name) = 0;
  virtual void sliceEnd(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name,
                        bool unfinished) = 0;
  // A slice on the async track id (a request, "AppRequest:5") of its process, named after the
  // module.
  virtual void asyncBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat,
                          std::string_view id, std::string_view name) = 0;
  virtual void asyncEnd(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat,
                        std::string_view id, std::string_view name, bool unfinished) = 0;
  // An arrow from the slice enclosing (fromTid, fromTs) to the one enclosing (toTid, toTs).
  virtual void flow(uint64_t id, uint32_t pid, uint32_t fromTid, int64_t fromTs, uint32_t toTid,
                    int64_t toTs) = 0;
  virtual void instant(uint32_t pid, uint32_t tid, int64_t ts, InstantScope scope,
                       std::string_view cat, std::string_view name, std::string_view text) = 0;
  virtual void counter(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name,
                       int64_t value) = 0;
};

}  // namespace JogView
