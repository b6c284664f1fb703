// The model's reading of log and crash-file lines.
#include <algorithm>

#include "LibraryLines.h"
#include "RunModel.h"

namespace JogView {

bool RunModel::isDuplicate(ProcessState& proc, const LogRecord& r, int64_t ts) {
  // A crash file repeats the records of the buffer a flush thread was writing when the process
  // died: those up to the last line number the log files hold. Records are in line-number order,
  // and a details line (no number) belongs with the numbered line before it.
  if (!crashDupState) return false;
  if (r.logSerial != 0) {
    crashDupState = r.logSerial <= proc.maxLogSerial;
    return crashDupState;
  }
  return ts <= proc.maxLogTs;
}

void RunModel::closeResidence(ProcessState& proc, const LogRecord& r, uint32_t module,
                              uint32_t serial, int64_t ts, bool discard) {
  const uint64_t key = residenceKey(typeIndex(r.type), module, serial);
  const Residence* found = proc.open.find(key);
  if (found == nullptr) {
    if (!discard) ++run.unmatchedExits;
    return;
  }
  const int64_t start = found->ts;
  proc.open.erase(key);
  const int64_t micros = std::max<int64_t>(0, ts - start);
  run.modules[module].residences.push_back(
      static_cast<uint32_t>(std::min<int64_t>(micros, UINT32_MAX)));
  addInterval(Interval{start, ts, module, r.type, serial, false});
  if (rows != nullptr) {
    rows->stay(StayEvent{r.pid, r.tid, module, r.type, serial, start, ts,
                         discard ? StayEnd::Discard : StayEnd::Exit});
  }
  if (sink != nullptr) {
    sink->asyncEnd(r.pid, r.tid, ts, "request", asyncId(r.type, serial),
                   run.names[run.modules[module].name], false);
  }
}

void RunModel::nameFromBacktrace(ProcessState& proc, const LogRecord& r) {
  // The watchdog's back traces name the threads: pid(P) tid(T) "name".
  uint32_t tid = 0;
  std::string_view name;
  if (backtraceThreadOf(r.text(), &tid, &name)) proc.threads[tid].name = std::string(name);
}

void RunModel::noteLoss(const LogRecord& r, int64_t ts) {
  uint64_t records = 0;
  if (run.names[r.tag] != "JogFile" || !lostRecordsOf(r.text(), &records)) return;
  ++run.lossLines;
  run.lostRecords += records;
  if (run.losses.size() < kMaxListed) {
    run.losses.push_back(Loss{ts, r.pid, records, std::string(r.text())});
  }
  if (rows != nullptr) rows->loss(Loss{ts, r.pid, records, std::string(r.text())}, r.tid);
}

void RunModel::addDetails(ProcessState& proc, const LogRecord& r, int64_t ts) {
  ++run.detailsLines;
  const std::string_view text = r.text();
  if (r.level == 'W') noteLoss(r, ts);
  if (r.level == 'E' || r.level == 'F') ++run.errorLines;
  if (r.level == 'W') ++run.warningLines;
  Marker::Kind kind;
  // Watchdog report lines are warnings and errors; the info lines of a dump are not reports.
  const bool watchdog = (r.level == 'E' || r.level == 'W') && watchdogKind(text, &kind);
  if (watchdog) {
    addMarker(Marker{ts, r.pid, r.tid, kind, std::string(text)});
    if (text.rfind("TIMEOUT ", 0) == 0 || kind == Marker::ForceStop) {
      Timeout timeout{ts, r.pid, std::string(text), suspectOf(text)};
      if (rows != nullptr) rows->timeout(timeout, r.tid);
      run.timeouts.push_back(std::move(timeout));
    }
  }
  if (r.level == 'I' && text.rfind("pid(", 0) == 0) nameFromBacktrace(proc, r);
  if (sink == nullptr) return;
  if (watchdog) {
    // A forced stop ends the whole process: drawn across it, not only on the patrol's thread.
    const InstantScope scope =
        kind == Marker::ForceStop ? InstantScope::Process : InstantScope::Thread;
    sink->instant(r.pid, r.tid, ts, scope, kind == Marker::Overtime ? "overtime" : "watchdog",
                  markerLabel(kind), text);
  } else if (r.level == 'E' || r.level == 'W' || r.level == 'F') {
    std::string name(run.names[r.tag]);
    name += r.level == 'W' ? " warning" : " error";
    sink->instant(r.pid, r.tid, ts, InstantScope::Thread, "details", name, text);
  }
}

// Blank, unreadable, rotation and crash-header lines carry no event: counted here and done.
bool RunModel::admitLine(const LogRecord& r) {
  switch (r.kind) {
    case LineKind::Blank:
    case LineKind::Frame:  // named offline for the summary's crash back trace
      return false;
    case LineKind::Malformed:
      skipLine();
      return false;
    case LineKind::Continued:
      ++run.rotations;
      return false;
    case LineKind::CrashHeader:
      if (currentCrash != nullptr && currentCrash->header.empty()) {
        currentCrash->header = std::string(r.text());
      } else {
        skipLine();
      }
      return false;
    default:
      return true;
  }
}

// False for a crash file's line that the log files already gave.
bool RunModel::noteLogTime(ProcessState& proc, const LogRecord& r, int64_t ts) {
  if (current.kind == InputKind::Crash) {
    if (isDuplicate(proc, r, ts)) {
      ++run.duplicates;
      ++run.files.back().duplicates;
      return false;
    }
    if (currentCrash != nullptr) {
      currentCrash->pid = r.pid;
      currentCrash->tid = r.tid;
      currentCrash->lastTs = ts;
    }
  } else {
    if (r.logSerial > proc.maxLogSerial) proc.maxLogSerial = r.logSerial;
    if (ts > proc.maxLogTs) proc.maxLogTs = ts;
  }
  if (ts > proc.lastTs) proc.lastTs = ts;
  if (ts < run.firstTs) run.firstTs = ts;
  if (ts > run.lastTs) run.lastTs = ts;
  return true;
}

void RunModel::addEnter(ProcessState& proc, const LogRecord& r, int64_t ts) {
  const uint32_t module = moduleIndex(r.moduleId, r.module);
  proc.open.set(residenceKey(typeIndex(r.type), module, r.serial),
                Residence{ts, chunkBase + r.index, r.tid});
  if (sink == nullptr) return;
  sink->asyncBegin(r.pid, r.tid, ts, "request", asyncId(r.type, r.serial), run.names[r.module]);
  if (proc.pendingFlows.empty()) return;
  const uint64_t key = requestKey(r.type, r.serial);
  if (const PendingFlow* flow = proc.pendingFlows.find(key)) {
    sink->flow(nextFlowId++, r.pid, flow->tid, flow->ts, r.tid, ts);
    proc.pendingFlows.erase(key);
  }
}

// False when the line's serial list cannot be read.
bool RunModel::addDiscard(ProcessState& proc, const LogRecord& r, int64_t ts) {
  const uint32_t module = moduleIndex(r.moduleId, r.module);
  auto one = [&](uint32_t serial) {
    ++run.discardCount;
    closeResidence(proc, r, module, serial, ts, true);
  };
  const uint64_t before = run.discardCount;
  if (!r.serialList) {
    one(r.serial);
  } else if (!forEachSerial(r.serials(), one)) {
    skipLine();
    return false;
  }
  const std::string serials = r.serialList ? std::string(r.serials()) : std::to_string(r.serial);
  ++run.discardLines;
  if (run.discards.size() < kMaxListed) {
    run.discards.push_back(Discard{r.pid, r.tid, r.type, module, ts, serials});
  }
  if (sink != nullptr) {
    const std::string name = "discard " + std::string(run.names[r.type]) + ":" + serials;
    const std::string text = std::to_string(run.discardCount - before) + " discarded in M[" +
                             std::string(run.names[r.module]) + "]";
    sink->instant(r.pid, r.tid, ts, InstantScope::Thread, "discard", name, text);
  }
  return true;
}

void RunModel::addSubreqs(ProcessState& proc, const LogRecord& r, int64_t ts) {
  // Flows are drawn only in a trace: without a sink they are just counted.
  auto one = [&](uint32_t serial) {
    ++run.subreqs;
    if (sink != nullptr)
      proc.pendingFlows.set(requestKey(r.subType, serial), PendingFlow{r.tid, ts});
  };
  // Single forms were read by the parser: the line's text stays out of this thread's cache.
  if (!r.serialList) {
    one(r.subSerial);
  } else if (!forEachSerial(r.serials(), one)) {
    skipLine();
  }
}

void RunModel::addScopeTime(uint32_t name, int64_t micros) {
  if (name >= run.scopes.size()) run.scopes.resize(name + 1);
  ScopeStats& stats = run.scopes[name];
  ++stats.count;
  stats.totalMicros += micros;
  stats.maxMicros = std::max(stats.maxMicros, micros);
}

void RunModel::closeScopes(ThreadState& th, const LogRecord& r, int64_t ts) {
  // Exits come in reverse order of their enters on the same thread; an exit whose enter is not
  // in the files read (it came before the first of them) is counted and dropped.
  size_t depth = th.stack.size();
  while (depth > 0 && th.stack[depth - 1].name != r.name) --depth;
  if (depth == 0) {
    ++run.unmatchedFuncExits;
    return;
  }
  // Slices opened inside the one that ends and never closed end with it, as unfinished.
  while (th.stack.size() >= depth) {
    const OpenSlice slice = th.stack.back();
    th.stack.pop_back();
    const bool matched = th.stack.size() + 1 == depth;
    if (matched) {
      addScopeTime(slice.name, std::max<int64_t>(0, ts - slice.ts));
    } else {
      ++run.openScopeCount;
    }
    if (rows != nullptr) rows->slice(SliceEvent{r.pid, r.tid, slice.name, slice.ts, ts, !matched});
    if (sink != nullptr) sink->sliceEnd(r.pid, r.tid, ts, run.names[slice.name], !matched);
    if (matched) break;
  }
}

void RunModel::addLog(const LogRecord& r) {
  ++run.linesRead;
  ++run.files.back().lines;
  if (!admitLine(r)) return;
  const int64_t ts = toMicros(r);
  ProcessState& proc = process(r.pid);
  if (!noteLogTime(proc, r, ts)) return;
  ThreadState& th = thread(proc, r.tid, r.tag);
  switch (r.kind) {
    case LineKind::Enter:
      ++run.requestEvents;
      addEnter(proc, r, ts);
      break;
    case LineKind::Exit:
      ++run.requestEvents;
      closeResidence(proc, r, moduleIndex(r.moduleId, r.module), r.serial, ts, false);
      break;
    case LineKind::Discard:
      ++run.requestEvents;
      if (!addDiscard(proc, r, ts)) return;
      break;
    case LineKind::Subreqs:
      ++run.requestEvents;
      addSubreqs(proc, r, ts);
      break;
    case LineKind::FuncEnter:
      ++run.funcEvents;
      th.stack.push_back(OpenSlice{r.name, ts});
      if (sink != nullptr) sink->sliceBegin(r.pid, r.tid, ts, run.names[r.name]);
      break;
    case LineKind::FuncExit:
      ++run.funcEvents;
      closeScopes(th, r, ts);
      break;
    case LineKind::Details:
      addDetails(proc, r, ts);
      break;
    default:
      break;
  }
  if (currentCrash != nullptr) currentCrash->lastLine = std::string(r.line());
}

}  // namespace JogView
