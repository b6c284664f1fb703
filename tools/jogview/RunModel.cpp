/*
 * Does the model's bookkeeping around the records: it sets up each file, hands out the slots for
 * processes, threads, modules and types, and closes what is left at the end. beginFile comes first
 * for each file, as the other methods read current, monoMapped and run.files.back(). checkLogClock
 * belongs between it and the file's records, because a process is named with the clock state known
 * at its first record. finish runs once after the last file and turns leftover slices and requests
 * into open entries, which also go to sink and rows when those are set.
 */
#include "RunModel.h"

#include <algorithm>
#include <cstdio>

namespace JogView {

void RunModel::beginFile(const InputFile& file) {
  current = file;
  FileStats stats;
  stats.path = file.path;
  stats.kind = file.kind;
  stats.bytes = file.bytes;
  run.files.push_back(stats);
  clock.beginFile(file.year, file.stampMonth);
  // The map must hold the status lines by now, so system logs are scanned before the files they
  // map. For other kinds of file select is not called at all.
  monoMapped = (file.kind == InputKind::Log || file.kind == InputKind::Crash) &&
               monoMap.select(file, &monoOffsets);
  run.files.back().monoMappings = monoMapped ? static_cast<uint32_t>(monoOffsets.size()) : 0;
  if (const auto found = statusLinesByPath.find(file.path); found != statusLinesByPath.end()) {
    run.files.back().clockStatusLines = found->second;
  }
  crashDupState = false;
  currentCrash = nullptr;
  if (file.kind == InputKind::Trace) {
    // Decided from the counts so far, so a log has to be read before the trace of the same run to
    // keep the trace out of the figures.
    figuresFromTrace = run.requestEvents == 0 && run.funcEvents == 0;
    run.files.back().ownClock = true;
    traceOffset = 0;
  }
  if (file.kind == InputKind::Crash) {
    run.crashes.emplace_back();
    // A later emplace_back may move the elements, so the pointer is taken anew for each crash file
    // and cleared at the start of every file.
    currentCrash = &run.crashes.back();
    currentCrash->pid = file.pid;
    currentCrash->path = file.path;
    // An overlap is possible only if log lines of this process were read before. For a new pid
    // process() creates the state, whose maxLogSerial is 0.
    crashDupState = file.pid != 0 && process(file.pid).maxLogSerial > 0;
  }
}

void RunModel::scanSystemLog(const std::string& path, std::string_view text) {
  const size_t found = monoMap.scan(text);
  if (found > 0) statusLinesByPath[path] = static_cast<uint32_t>(found);
}

void RunModel::checkLogClock(std::string_view text) {
  // Passive flushes hold history from before their stamp, never a day of it.
  constexpr int64_t kStampSlackMicros = kMicrosPerDay;
  constexpr int kLinesLooked = 16;
  // A mapped file is on wall time already, and without a stamp there is nothing to compare with.
  if (monoMapped || current.stamp == 0) return;
  LogLine line;
  size_t at = 0;
  for (int i = 0; i < kLinesLooked && at < text.size(); ++i) {
    // The last line may have no newline: npos then becomes the text's size, and at moves past the
    // end and stops the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    parseLogLine(text.substr(at, end - at), &line);
    at = end + 1;
    // The first line of any other kind decides alone, through the return below. If all the lines
    // looked at are skipped, the file stays unmarked.
    if (line.kind == LineKind::Malformed || line.kind == LineKind::Blank ||
        line.kind == LineKind::Continued || line.kind == LineKind::CrashHeader ||
        line.kind == LineKind::Frame) {
      continue;
    }
    // For 20261225143350 the divisions below give month 12, day 25 and 14:33:50, which is 52430
    // seconds into the day.
    const uint64_t s = current.stamp;  // YYYYMMDDHHMMSS
    // Local clocks leave the member clock, which the file's records go through, as beginFile set
    // it.
    LogClock stampClock;
    stampClock.beginFile(current.year, current.stampMonth);
    const int64_t stamp = stampClock.toMicros(
        static_cast<int>(s / 100000000 % 100), static_cast<int>(s / 1000000 % 100),
        static_cast<int64_t>((s / 10000 % 100) * 3600 + (s / 100 % 100) * 60 + s % 100) * 1000000);
    LogClock lineClock;
    lineClock.beginFile(current.year, current.stampMonth);
    const int64_t first = lineClock.toMicros(line.month, line.day, line.dayMicros);
    if (first < stamp - kStampSlackMicros || first > stamp + kStampSlackMicros) {
      run.files.back().monoApart = true;
      monoApartSeen = true;
    }
    return;
  }
}

uint32_t RunModel::typeIndex(uint32_t type) {
  // UINT32_MAX marks a name that has no type index yet. The resize comes before the reference
  // below is taken, since it may move the elements.
  if (type >= typeIndexByName.size()) typeIndexByName.resize(type + 1, UINT32_MAX);
  uint32_t& index = typeIndexByName[type];
  if (index == UINT32_MAX) {
    // Keys hold 12 bits of type: a log with more distinct types than the library has is not
    // one of ours, and its extra types share the last slot.
    index = static_cast<uint32_t>(std::min<size_t>(typeNames.size(), kMaxTypes - 1));
    if (typeNames.size() < kMaxTypes) typeNames.push_back(type);
  }
  return index;
}

RunModel::ProcessState& RunModel::process(uint32_t pid) {
  // The cached pointers rely on unordered_map keeping its elements in place as it grows; erasing a
  // process would leave them dangling.
  if (lastProcess != nullptr && pid == lastPid) return *lastProcess;
  auto found = processes.find(pid);
  if (found != processes.end()) {
    lastPid = pid;
    lastProcess = &found->second;
    // The cached thread belongs to the previous process. If it stayed, thread() would return it
    // for an equal tid in this one.
    lastThread = nullptr;
    return found->second;
  }
  ProcessState& proc = processes[pid];
  lastPid = pid;
  lastProcess = &proc;
  lastThread = nullptr;
  if (sink != nullptr) {
    char name[64];
    // The base is taken off again for display: 1000001234 is shown as pid 1234.
    if (pid >= kTracePidBase) {
      snprintf(name, sizeof name, "pid %u (trace file%s)", pid - kTracePidBase,
               run.files.back().ownClock ? ", its own trace clock" : "");
    } else {
      snprintf(name, sizeof name, "pid %u (log%s)", pid,
               run.files.back().monoApart ? ", monotonic clock: times since boot" : "");
    }
    sink->processName(pid, name);
  }
  return proc;
}

RunModel::ThreadState& RunModel::thread(ProcessState& proc, uint32_t tid, uint32_t tag) {
  if (lastThread != nullptr && tid == lastTid && &proc == lastProcess) return *lastThread;
  ThreadState& state = proc.threads[tid];
  // Cached only for the last process, because the shortcut above takes lastThread to be one of its
  // threads.
  if (&proc == lastProcess) {
    lastTid = tid;
    lastThread = &state;
  }
  if (state.name.empty()) state.name = std::string(run.names[tag]);
  return state;
}

uint32_t RunModel::moduleIndex(uint32_t moduleId, uint32_t name) {
  return moduleSlot(moduleId, moduleId, name);
}

uint32_t RunModel::traceModuleIndex(uint32_t name) {
  // Keyed above the 32 bits of module IDs: a trace names modules, it has no IDs.
  return moduleSlot((1ull << 32) | name, 0, name);
}

uint32_t RunModel::moduleSlot(uint64_t key, uint32_t moduleId, uint32_t name) {
  if (const uint32_t* found = moduleIndexById.find(key)) return *found;
  // The index must fit the 20 bits residenceKey has for it. Once the table is full, a new module
  // shares the last slot and no key is stored for it.
  if (run.modules.size() >= kMaxModules) return kMaxModules - 1;
  const uint32_t index = static_cast<uint32_t>(run.modules.size());
  moduleIndexById.set(key, index);
  ModuleStats stats;
  stats.moduleId = moduleId;
  stats.name = name;
  run.modules.push_back(std::move(stats));
  return index;
}

std::string RunModel::asyncId(uint32_t type, uint32_t serial) const {
  std::string id(run.names[type]);
  id += ':';
  id += std::to_string(serial);
  return id;
}

void RunModel::addInterval(const Interval& interval) {
  sample.add(interval, run.intervalsSeen++, &run.intervals);
}

void RunModel::addMarker(Marker marker) {
  run.markerTimes[marker.kind].add(marker.ts);
  // Every marker is counted and timed, but only the first kMaxListed of its kind are kept. The
  // move comes last, after rows has read the marker.
  const uint64_t seen = run.markerCounts[marker.kind]++;
  if (rows != nullptr) rows->marker(marker);
  if (seen < kMaxListed) run.markers.push_back(std::move(marker));
}

void RunModel::addReport(const std::string& path, std::string text) {
  run.reports.push_back(Report{path, std::move(text)});
  // Passes the stored report, as text has been moved from.
  if (rows != nullptr) rows->report(run.reports.back());
}

void RunModel::addOpenRequest(uint32_t pid, uint32_t type, uint32_t serial, uint32_t module,
                              int64_t since, int64_t until, uint32_t tid) {
  ++run.openRequestCount;
  ModuleStats& stats = run.modules[module];
  ++stats.neverLeft;
  // longestOpen starts at -1, so even an open stay of length 0 replaces it.
  stats.longestOpen = std::max(stats.longestOpen, until - since);
  if (run.openRequests.size() < kMaxListed) {
    run.openRequests.push_back(OpenRequest{pid, type, serial, module, since, until});
  }
  addInterval(Interval{since, until, module, type, serial, true});
  if (rows != nullptr) {
    rows->stay(StayEvent{pid, tid, module, type, serial, since, until, StayEnd::Open});
  }
}

void RunModel::finishProcess(uint32_t pid, ProcessState& proc) {
  // Open items end at the last time of their own process, so one that stopped early is not charged
  // for the time others ran on.
  const int64_t end = proc.lastTs;
  for (auto& [tid, th] : proc.threads) {
    // Popping from the top ends inner slices before those around them, as nested slices require.
    for (; !th.stack.empty(); th.stack.pop_back()) {
      ++run.openScopeCount;
      // A trace's sections beside a log have no names of their own in the figures.
      if (rows != nullptr && (th.traceNameEnds.empty() || figuresFromTrace)) {
        rows->slice(SliceEvent{pid, tid, th.stack.back().name, th.stack.back().ts, end, true});
      }
      if (sink == nullptr) continue;
      // Sections of a trace keep their names as text beside the stack. popTraceName has to go with
      // each pop of the stack, or the next end event would carry the wrong name.
      if (th.traceNameEnds.empty()) {
        sink->sliceEnd(pid, tid, end, run.names[th.stack.back().name], true);
      } else {
        sink->sliceEnd(pid, tid, end, th.openTraceName(), true);
        th.popTraceName();
      }
    }
    if (sink != nullptr && !th.name.empty()) sink->threadName(pid, tid, th.name);
  }
  proc.open.forEach([&](uint64_t key, const Residence& residence) {
    // Undoes residenceKey: the top 20 bits are the module, the next 12 the type index and the low
    // 32 the serial. Module 3, type index 5 and serial 42 come back as just these, and typeNames
    // turns the 5 into a name id.
    const uint32_t module = static_cast<uint32_t>(key >> 44);
    const uint32_t type = typeNames[(key >> 32) & (kMaxTypes - 1)];
    const uint32_t serial = static_cast<uint32_t>(key);
    addOpenRequest(pid, type, serial, module, residence.ts, end, residence.tid);
    if (sink != nullptr) {
      sink->asyncEnd(pid, residence.tid, end, "request", asyncId(type, serial),
                     run.names[run.modules[module].name], true);
    }
  });
  // Cleared only after the walk, so the map does not change under forEach.
  proc.open.clear();
  proc.asyncOpen.forEach([&](uint64_t, const TraceAsync& open) {
    const std::string name(run.names[open.name]);
    // "capture CamDevice" splits into type "capture" and module "CamDevice". Without a space
    // substr takes the whole name as the type, and it serves as the module too.
    const size_t space = name.find(' ');
    const std::string typeName = name.substr(0, space);
    // The log's own lines count the requests left open; a trace of the same run repeats them.
    ++run.openTraceSlices;
    if (figuresFromTrace) {
      const uint32_t module = traceModuleIndex(
          run.names.intern(space == std::string::npos ? name : name.substr(space + 1)));
      addOpenRequest(pid, run.names.intern(typeName), static_cast<uint32_t>(open.cookie), module,
                     open.ts, end, 0);
    }
    if (sink != nullptr) {
      sink->asyncEnd(pid, 0, end, "trace", typeName + ":" + std::to_string(open.cookie), name,
                     true);
    }
  });
  proc.asyncOpen.clear();
  run.unresolvedSubreqs += proc.pendingFlows.size();
  proc.pendingFlows.clear();
}

void RunModel::finish() {
  // Told first, so what rows receives after this call is what the end of the input left open, and
  // the crash markers.
  if (rows != nullptr) rows->endOfInput();
  for (auto& [pid, proc] : processes) finishProcess(pid, proc);
  for (const Crash& crash : run.crashes) {
    // A crash without a header stays in run.crashes but gets no mark on the timeline.
    if (crash.header.empty()) continue;
    addMarker(Marker{crash.lastTs, crash.pid, crash.tid, Marker::Crash, crash.header});
    if (sink != nullptr) {
      sink->instant(crash.pid, crash.tid, crash.lastTs, InstantScope::Process, "crash",
                    "crash: " + crash.header, crash.lastLine);
    }
  }
  // The processes come out of an unordered map, so the requests were added in no order of time;
  // this puts the oldest first.
  std::sort(run.openRequests.begin(), run.openRequests.end(),
            [](const OpenRequest& a, const OpenRequest& b) { return a.since < b.since; });
}

}  // namespace JogView
