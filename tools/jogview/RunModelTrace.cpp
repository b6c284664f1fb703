// The model's reading of trace-file lines.
#include <algorithm>

#include "LibraryLines.h"
#include "RunModel.h"

namespace JogView {

// "type module" (the trace sink's slice name): the request's stay in the module, as the log's
// enter and exit give it.
void RunModel::addTraceResidence(uint32_t pid, uint32_t tid, std::string_view name, uint32_t serial,
                                 int64_t since, int64_t until) {
  const size_t space = name.find(' ');
  // A name without a space serves as both module and type, since substr(0, npos) is the whole
  // name.
  const uint32_t module = traceModuleIndex(
      run.names.intern(space == std::string_view::npos ? name : name.substr(space + 1)));
  const uint32_t type = run.names.intern(name.substr(0, space));
  const int64_t micros = std::max<int64_t>(0, until - since);
  // A stay that ends before it began counts as 0, and one too long for 32 bits is held at
  // UINT32_MAX.
  run.modules[module].residences.push_back(
      static_cast<uint32_t>(std::min<int64_t>(micros, UINT32_MAX)));
  addInterval(Interval{since, until, module, type, serial, false});
  if (rows != nullptr) {
    rows->stay(StayEvent{pid, tid, module, type, serial, since, until, StayEnd::Exit});
  }
}

void RunModel::addTraceAsync(ProcessState& proc, uint32_t pid, const TraceLine& line) {
  // "AppRequest CamDevice" with cookie 5 goes on the track AppRequest:5, like the log's. Names
  // are type and module: few, so interned; the cookie is the request's serial.
  const std::string_view name = line.name;
  const int64_t ts = line.micros;
  const uint32_t nameId = run.names.intern(name);
  // The name id fills the high 32 bits and the cookie's low 32 bits the rest. The cast keeps a
  // negative cookie from spreading its sign into the name half.
  const uint64_t key = (static_cast<uint64_t>(nameId) << 32) | static_cast<uint32_t>(line.value);
  std::string id;
  if (sink != nullptr) {
    id = std::string(name.substr(0, name.find(' '))) + ":" + std::to_string(line.value);
  }
  if (line.kind == TraceKind::AsyncBegin) {
    proc.asyncOpen.set(key, TraceAsync{ts, line.value, nameId});
    if (sink != nullptr) sink->asyncBegin(pid, line.tid, ts, "trace", id, name);
    return;
  }
  const TraceAsync* found = proc.asyncOpen.find(key);
  // Cookies that differ only above 32 bits share a key, so the full cookie is compared. On a
  // mismatch the open entry stays.
  if (found == nullptr || found->cookie != line.value) {
    ++run.unmatchedExits;
    return;
  }
  if (figuresFromTrace) {
    addTraceResidence(pid, line.tid, name, static_cast<uint32_t>(line.value), found->ts, ts);
  }
  // Erased only after found->ts has been used, as found points at the map's entry.
  proc.asyncOpen.erase(key);
  if (sink != nullptr) sink->asyncEnd(pid, line.tid, ts, "trace", id, name, false);
}

// An end closes the thread's innermost open section, with no name compared. The stack, traceNames
// and traceNameEnds grow and shrink together.
void RunModel::addTraceSection(ThreadState& th, uint32_t pid, const TraceLine& line) {
  const int64_t ts = line.micros;
  if (line.kind == TraceKind::Begin) {
    th.stack.push_back(
        OpenSlice{figuresFromTrace ? run.names.intern(traceScopeName(line.name)) : 0, ts});
    // Open names lie end to end in one string: "foo" then "ab" gives "fooab" with ends 3 and 5.
    th.traceNames.append(line.name);
    th.traceNameEnds.push_back(static_cast<uint32_t>(th.traceNames.size()));
    if (sink != nullptr) sink->sliceBegin(pid, line.tid, ts, line.name);
    return;
  }
  if (th.stack.empty()) {
    ++run.unmatchedFuncExits;
    return;
  }
  if (figuresFromTrace) {
    // The time includes that of sections nested inside.
    addScopeTime(th.stack.back().name, std::max<int64_t>(0, ts - th.stack.back().ts));
    if (rows != nullptr) {
      rows->slice(SliceEvent{pid, line.tid, th.stack.back().name, th.stack.back().ts, ts, false});
    }
  }
  // The name is read here, before popTraceName drops it.
  if (sink != nullptr) sink->sliceEnd(pid, line.tid, ts, th.openTraceName(), false);
  th.stack.pop_back();
  th.popTraceName();
}

void RunModel::addTrace(const TraceLine& line) {
  ++run.files.back().lines;
  ++run.linesRead;
  switch (line.kind) {
    case TraceKind::Comment:
      return;
    case TraceKind::Clock:
      mapTraceClock(line);
      return;
    case TraceKind::OtherEvent:
    case TraceKind::Malformed:
      skipLine();
      return;
    default:
      break;
  }
  ++run.traceMarkers;
  // Clock lines return above, so their times are never shifted and a later clock marker sets the
  // offset afresh.
  if (traceOffset != 0) {
    TraceLine mapped = line;
    mapped.micros += traceOffset;
    addTraceMarker(mapped);
  } else {
    addTraceMarker(line);
  }
}

void RunModel::mapTraceClock(const TraceLine& clock) {
  // A marker at 1000 with value 5000 gives offset 4000, and a line at 1500 then maps to 5500.
  traceOffset = clock.value - clock.micros;
  run.files.back().ownClock = false;
}

void RunModel::noteTraceTime(ProcessState& proc, int64_t ts) {
  if (ts > proc.lastTs) proc.lastTs = ts;
  // A trace on its own clock beside a log stays out of the run's span.
  if (figuresFromTrace || (!run.files.back().ownClock && !monoApartSeen)) {
    if (ts < run.firstTs) run.firstTs = ts;
    if (ts > run.lastTs) run.lastTs = ts;
  }
}

void RunModel::addTraceMarker(const TraceLine& line) {
  // From here on the shifted pid stands for the process, in the model and in the sink alike.
  const uint32_t pid = kTracePidBase + line.pid;
  ProcessState& proc = process(pid);
  const int64_t ts = line.micros;
  noteTraceTime(proc, ts);
  // Lines come in runs of one thread: the map is asked only when the thread changes.
  if (lastTraceThread == nullptr || pid != lastTracePid || line.tid != lastTraceTid) {
    // This pointer outlives the call, so entries of proc.threads must keep their address while
    // others are added.
    lastTraceThread = &proc.threads[line.tid];
    lastTracePid = pid;
    lastTraceTid = line.tid;
  }
  ThreadState& th = *lastTraceThread;
  // The first non-empty name stays, even if later lines give another.
  if (th.name.empty()) th.name = std::string(line.comm);
  switch (line.kind) {
    case TraceKind::Begin:
    case TraceKind::End:
      addTraceSection(th, pid, line);
      break;
    case TraceKind::AsyncBegin:
    case TraceKind::AsyncEnd:
      addTraceAsync(proc, pid, line);
      break;
    case TraceKind::Counter:
      // Counter values go only to the sink; the model keeps just the line's count and time.
      if (sink != nullptr) sink->counter(pid, line.tid, ts, line.name, line.value);
      break;
    default:
      break;
  }
}

}  // namespace JogView
