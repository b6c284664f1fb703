// What the model emits while it reads, in reading order, for a writer that streams it out (the
// Chrome Trace Event JSON writer). Times are microseconds; names stay valid only for the call.
#pragma once

#include <cstdint>
#include <string_view>

namespace JogView {

class TraceEventSink {
 public:
  virtual ~TraceEventSink() = default;

  virtual void processName(uint32_t pid, std::string_view name) = 0;
  virtual void threadName(uint32_t pid, uint32_t tid, std::string_view name) = 0;
  // A function or scope slice of a thread; ends close the innermost open slice.
  virtual void sliceBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name) = 0;
  virtual void sliceEnd(uint32_t pid, uint32_t tid, int64_t ts, bool unfinished) = 0;
  // A slice on the async track id (a request, "AppRequest:5"), named after the module.
  virtual void asyncBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat,
                          std::string_view id, std::string_view name) = 0;
  virtual void asyncEnd(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat,
                        std::string_view id, std::string_view name, bool unfinished) = 0;
  // An arrow from the slice enclosing (fromTid, fromTs) to the one enclosing (toTid, toTs).
  virtual void flow(uint64_t id, uint32_t pid, uint32_t fromTid, int64_t fromTs, uint32_t toTid,
                    int64_t toTs) = 0;
  virtual void instant(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat,
                       std::string_view name, std::string_view text) = 0;
  virtual void counter(uint32_t pid, int64_t ts, std::string_view name, int64_t value) = 0;
};

}  // namespace JogView
