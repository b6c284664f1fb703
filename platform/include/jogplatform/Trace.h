// Host trace markers. The enabled tags are the number in "debug.atrace.tags.enableflags" (0 when
// unset), kept in an atomic that the property setter refreshes, so the per-event test is one
// load. Markers ("B|pid|name", "E|pid", "S|pid|name|cookie", "F|pid|name|cookie",
// "C|pid|name|value") go with one write each to tracefs trace_marker when it opens, or, when
// JOG_TRACE_FILE names a file, there as ftrace text lines under a "# tracer: nop" header
// ("<comm>-<tid> [000] .... <seconds.micros>: tracing_mark_write: <marker>", monotonic clock).
// Before the first marker of an output and of every later second (monotonic clock) goes a clock
// marker "jog clock|real=<seconds.micros>|zone=<+-seconds>": the wall time (CLOCK_REALTIME) when
// it was written and the local zone's offset, which maps the trace's clock to the log's.
// A marker is cut after 1023 bytes. Markers take no lock and allocate nothing; the output is
// opened by the first marker (or the first after resetTraceOutput); when neither the file nor
// tracefs opens, markers are dropped. A JOG_TRACE_FILE that cannot be opened is reported in one
// WARN line under the tag "Trace" (path and reason) each time the output is opened.
#pragma once

#include <cstdint>

constexpr uint64_t ATRACE_TAG_CAMERA = 0x400;

extern "C" uint64_t atrace_get_enabled_tags();
extern "C" void atrace_begin_body(const char* name);
extern "C" void atrace_end_body();
extern "C" void atrace_async_begin_body(const char* name, int32_t cookie);
extern "C" void atrace_async_end_body(const char* name, int32_t cookie);
extern "C" void atrace_int_body(const char* name, int32_t value);

namespace Optik {
namespace Host {

// Receives every marker text (as written to trace_marker, without line end) instead of the
// trace output. Called concurrently from any thread.
class TraceHook {
 public:
  virtual void onMarker(const char* marker) = 0;

 protected:
  ~TraceHook() = default;
};

// Installs the hook (null restores the trace output). Install before the threads that trace start.
void setTraceHook(TraceHook* hook);
// The installed hook, or null.
TraceHook* traceHook();
// Re-reads "debug.atrace.tags.enableflags" (the property setter calls it).
void refreshTraceTags();
// Closes the trace output so a later marker opens it again (tests switch JOG_TRACE_FILE). Call it
// only while no other thread writes markers: a marker in flight could use the closed descriptor.
void resetTraceOutput();

}  // namespace Host
}  // namespace Optik
