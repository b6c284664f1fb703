/*
 * Builds the model of a run from parsed records, file by file. beginFile resets the per-file
 * state; addLog and addTrace then pair request enters and exits per process and function slices
 * per thread, gather times, and emit drawing events when a sink is set. Chunks paired beforehand
 * are merged by addChunkTotals and must arrive in stream order, since year tracking and enter
 * positions depend on it. Log files have to come before crash and trace files, whose handling
 * depends on what the logs already gave. finish closes what is still open and runs last.
 */
#include "RunModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ChunkPairs.h"

namespace JogView {
namespace {

constexpr int64_t kMicrosPerDay = 86400LL * 1000000;
constexpr std::string_view kSuspect = "suspect: M[";

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end and one formula gives the month
  // starts. Whole 400-year eras of 146097 days are split off; for 1970-01-01 the sum is 584388 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The watchdog's report lines, by the words they end with.
bool watchdogKind(std::string_view text, Marker::Kind* kind) {
  // The first match wins, and kind is written only when the result is true. A line that starts
  // with "TIMEOUT " has no space before that word, so the " TIMEOUT" test does not see it and the
  // last branch is needed.
  if (contains(text, "FORCE STOP")) {
    *kind = Marker::ForceStop;
  } else if (contains(text, "STOP WARNING")) {
    *kind = Marker::StopWarning;
  } else if (contains(text, " TIMEOUT")) {
    *kind = Marker::Timeout;
  } else if (contains(text, "TOO LONG")) {
    // A routine's own overtime line names the routine first: "[name] executed ... TOO LONG".
    *kind = text.front() == '[' ? Marker::Overtime : Marker::TooLong;
  } else if (text.rfind("TIMEOUT ", 0) == 0) {
    *kind = Marker::Timeout;
  } else {
    return false;
  }
  return true;
}

// "... NO EXIT(suspect: M[name:id]) ..." or, for a function, "TIMEOUT tid=.. ... M[name:id]".
std::string suspectOf(std::string_view text) {
  // The result is the text between "M[" and "]", such as "Cam:1a", or empty when no such pair is
  // found. In the function form the last "M[" of the line counts.
  size_t at = text.find(kSuspect);
  if (at != std::string_view::npos) {
    at += kSuspect.size();
  } else if (text.rfind("TIMEOUT tid=", 0) == 0 &&
             (at = text.rfind("M[")) != std::string_view::npos) {
    at += 2;
  } else {
    return {};
  }
  const size_t end = text.find(']', at);
  return end == std::string_view::npos ? std::string() : std::string(text.substr(at, end - at));
}

// A section's name without the call's value: "onNode(7)" counts as "onNode".
std::string_view traceScopeName(std::string_view name) {
  // Only parentheses holding nothing but digits and minus signs are cut: "f(-1)" and "f()" become
  // "f", while "f(a)" and "(7)" stay whole.
  if (name.empty() || name.back() != ')') return name;
  const size_t open = name.rfind('(');
  if (open == std::string_view::npos || open == 0) return name;
  for (size_t i = open + 1; i + 1 < name.size(); ++i) {
    if ((name[i] < '0' || name[i] > '9') && name[i] != '-') return name;
  }
  return name.substr(0, open);
}

}  // namespace

void RunModel::beginFile(const InputFile& file) {
  current = file;
  FileStats stats;
  stats.path = file.path;
  stats.kind = file.kind;
  stats.bytes = file.bytes;
  files.push_back(stats);
  // A file without a year starts at 1970. A lastMonth of 0 means that no line has been read yet,
  // and a cacheMonth of -1 matches no month, so the first line computes its day afresh.
  year = file.year > 0 ? file.year : 1970;
  lastMonth = 0;
  cacheMonth = -1;
  crashDupState = false;
  currentCrash = nullptr;
  // Figures come from a trace only if no log event was read before it; otherwise the same requests
  // would count twice. This is decided when the trace file begins.
  if (file.kind == InputKind::Trace) figuresFromTrace = requestEvents == 0 && funcEvents == 0;
  if (file.kind == InputKind::Crash) {
    crashes.emplace_back();
    currentCrash = &crashes.back();
    currentCrash->pid = file.pid;
    currentCrash->path = file.path;
    // Duplicates are looked for only if the logs gave numbered lines for this process; a crash
    // file on its own keeps all its lines.
    crashDupState = file.pid != 0 && process(file.pid).maxLogSerial > 0;
  }
}

int64_t RunModel::toMicros(const LogRecord& r) {
  // Lines carry no year: it starts at the series stamp's and steps where the month wraps.
  const int month = r.month;
  // A jump of six months or more is read as a year change: December to January (1 + 6 <= 12) adds
  // a year, and a late December line after January (12 >= 1 + 6) takes it back. The first line is
  // compared with the stamp's month instead. Each call updates this state, so times must be
  // converted in file order.
  if (lastMonth == 0) {
    if (current.stampMonth != 0 && month + 6 <= current.stampMonth) ++year;
  } else if (month + 6 <= lastMonth) {
    ++year;
  } else if (month >= lastMonth + 6) {
    --year;
  }
  lastMonth = month;
  if (month != cacheMonth || r.day != cacheDay || year != cacheYear) {
    cacheMonth = month;
    cacheDay = r.day;
    cacheYear = year;
    // The all-zero time of a failed conversion stays at the start of the year.
    cacheDayStart =
        daysFromCivil(year, month == 0 ? 1 : static_cast<unsigned>(month), r.day == 0 ? 1 : r.day) *
        kMicrosPerDay;
  }
  return cacheDayStart + r.dayMicros;
}

// Turns a name id into a small dense number that fits into a residence key; typeNames is the way
// back, used by finishProcess. The table grows on demand, with UINT32_MAX for names not yet seen
// as a type.
uint32_t RunModel::typeIndex(uint32_t type) {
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

// The last process is remembered by address, so the map must not move its entries. Changing the
// process also clears lastThread, because a tid is looked up within one process.
RunModel::ProcessState& RunModel::process(uint32_t pid) {
  if (lastProcess != nullptr && pid == lastPid) return *lastProcess;
  auto found = processes.find(pid);
  if (found != processes.end()) {
    lastPid = pid;
    lastProcess = &found->second;
    lastThread = nullptr;
    return found->second;
  }
  ProcessState& proc = processes[pid];
  lastPid = pid;
  lastProcess = &proc;
  lastThread = nullptr;
  if (sink != nullptr) {
    char name[64];
    if (pid >= kTracePidBase) {
      snprintf(name, sizeof name, "pid %u (trace file)", pid - kTracePidBase);
    } else {
      snprintf(name, sizeof name, "pid %u (log)", pid);
    }
    sink->processName(pid, name);
  }
  return proc;
}

// A thread starts out with the tag of its first line as its name; nameFromBacktrace replaces it
// when a dump gives one.
RunModel::ThreadState& RunModel::thread(ProcessState& proc, uint32_t tid, uint32_t tag) {
  if (lastThread != nullptr && tid == lastTid && &proc == lastProcess) return *lastThread;
  ThreadState& state = proc.threads[tid];
  if (&proc == lastProcess) {
    lastTid = tid;
    lastThread = &state;
  }
  if (state.name.empty()) state.name = std::string(names[tag]);
  return state;
}

uint32_t RunModel::moduleIndex(uint32_t moduleId, uint32_t name) {
  return moduleSlot(moduleId, moduleId, name);
}

uint32_t RunModel::traceModuleIndex(uint32_t name) {
  // Keyed above the 32 bits of module IDs: a trace names modules, it has no IDs.
  return moduleSlot((1ull << 32) | name, 0, name);
}

// The first name seen for a key stays. Past kMaxModules nothing is added: further modules share
// the last slot, so an index never reaches kMaxModules.
uint32_t RunModel::moduleSlot(uint64_t key, uint32_t moduleId, uint32_t name) {
  if (const uint32_t* found = moduleIndexById.find(key)) return *found;
  if (modules.size() >= kMaxModules) return kMaxModules - 1;
  const uint32_t index = static_cast<uint32_t>(modules.size());
  moduleIndexById.set(key, index);
  ModuleStats stats;
  stats.moduleId = moduleId;
  stats.name = name;
  modules.push_back(std::move(stats));
  return index;
}

std::string RunModel::asyncId(uint32_t type, uint32_t serial) const {
  std::string id(names[type]);
  id += ':';
  id += std::to_string(serial);
  return id;
}

// A xorshift generator: a state of zero would stay zero, so sampleState must start nonzero. The
// top 53 bits are what a double holds exactly, and adding 0.5 keeps the result above 0, where log
// is finite.
double RunModel::nextRandom() {
  sampleState ^= sampleState << 13;
  sampleState ^= sampleState >> 7;
  sampleState ^= sampleState << 17;
  return (static_cast<double>(sampleState >> 11) + 0.5) / 9007199254740992.0;  // in (0, 1)
}

void RunModel::addInterval(const Interval& interval) {
  const uint64_t index = intervalsSeen++;
  if (intervals.size() < kMaxIntervals) {
    intervals.push_back(interval);
    if (intervals.size() == kMaxIntervals) {
      // The list has just become full. From here on nextSample names the next index to take, drawn
      // from a geometric distribution, so random numbers are needed only when an interval is
      // taken.
      sampleWeight = std::exp(std::log(nextRandom()) / kMaxIntervals);
      nextSample =
          index + 1 + static_cast<uint64_t>(std::log(nextRandom()) / std::log(1 - sampleWeight));
    }
    return;
  }
  // A uniform sample of every interval seen (reservoir sampling with geometric skips, so the
  // intervals not taken cost one comparison).
  if (index != nextSample) return;
  // intervalsSeen rises by one per call, so the equality test above cannot step over nextSample.
  // The weight shrinks with each interval taken, which tends to make the skips longer as the run
  // grows.
  intervals[static_cast<size_t>(nextRandom() * kMaxIntervals) % kMaxIntervals] = interval;
  sampleWeight *= std::exp(std::log(nextRandom()) / kMaxIntervals);
  nextSample += 1 + static_cast<uint64_t>(std::log(nextRandom()) / std::log(1 - sampleWeight));
}

// Times and counts include every marker. Only the list is capped, and per kind, so a flood of one
// kind cannot push out the others.
void RunModel::addMarker(Marker marker) {
  markerTimes[marker.kind].add(marker.ts);
  const uint64_t seen = markerCounts[marker.kind]++;
  if (seen < kMaxListed) markers.push_back(std::move(marker));
}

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
    // A discard without an open enter is accepted silently; only an exit counts as unmatched.
    if (!discard) ++unmatchedExits;
    return;
  }
  const int64_t start = found->ts;
  proc.open.erase(key);
  // A clock that steps back gives 0 and not a negative stay. The cap of UINT32_MAX is about 71.6
  // minutes; the interval below keeps the uncapped times.
  const int64_t micros = std::max<int64_t>(0, ts - start);
  modules[module].residences.push_back(
      static_cast<uint32_t>(std::min<int64_t>(micros, UINT32_MAX)));
  addInterval(Interval{start, ts, module, r.type, serial, false});
  if (sink != nullptr) {
    sink->asyncEnd(r.pid, r.tid, ts, "request", asyncId(r.type, serial),
                   names[modules[module].name], false);
  }
}

void RunModel::nameFromBacktrace(ProcessState& proc, const LogRecord& r) {
  // The watchdog's back traces name the threads: pid(P) tid(T) "name".
  const std::string_view text = r.text();
  // For text like pid(10) tid(42) "Main", thread 42 gets the name Main in place of its tag.
  // addDetails has checked the "pid(" start, so the text is not empty and back() is valid.
  const size_t tidAt = text.find(" tid(");
  const size_t quote = text.find('"');
  if (tidAt == std::string_view::npos || quote == std::string_view::npos || text.back() != '"') {
    return;
  }
  const uint32_t tid =
      static_cast<uint32_t>(strtoul(std::string(text.substr(tidAt + 5)).c_str(), nullptr, 10));
  if (tid != 0)
    proc.threads[tid].name = std::string(text.substr(quote + 1, text.size() - quote - 2));
}

void RunModel::noteLoss(const LogRecord& r, int64_t ts) {
  static constexpr std::string_view kLost = " lost (";
  const std::string_view text = r.text();
  const size_t at = text.find(kLost);
  if (at == std::string_view::npos || names[r.tag] != "JogFile" || text.back() != ')') return;
  char* end = nullptr;
  const std::string count(text.substr(0, at));
  const unsigned long long records = strtoull(count.c_str(), &end, 10);
  // The text before " lost (" must be a number followed by exactly " records" or " record": "12
  // records lost (...)" adds 12. Other warnings that contain the words are left alone.
  if (end == count.c_str() || (strcmp(end, " records") != 0 && strcmp(end, " record") != 0)) {
    return;
  }
  ++lossLines;
  lostRecords += records;
  if (losses.size() < kMaxListed) losses.push_back(Loss{ts, r.pid, records, std::string(text)});
}

void RunModel::addDetails(ProcessState& proc, const LogRecord& r, int64_t ts) {
  ++detailsLines;
  const std::string_view text = r.text();
  if (r.level == 'W') noteLoss(r, ts);
  if (r.level == 'E' || r.level == 'F') ++errorLines;
  if (r.level == 'W') ++warningLines;
  Marker::Kind kind;
  // Watchdog report lines are warnings and errors; the info lines of a dump are not reports.
  const bool watchdog = (r.level == 'E' || r.level == 'W') && watchdogKind(text, &kind);
  if (watchdog) {
    addMarker(Marker{ts, r.pid, r.tid, kind, std::string(text)});
    if (text.rfind("TIMEOUT ", 0) == 0 || kind == Marker::ForceStop) {
      Timeout timeout{ts, r.pid, std::string(text), suspectOf(text)};
      timeouts.push_back(std::move(timeout));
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
    std::string name(names[r.tag]);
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
      ++rotations;
      return false;
    case LineKind::CrashHeader:
      // Only the first header of a crash file is kept; a second one, or one in another kind of
      // file, goes to skipLine.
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
  // Crash lines do not raise maxLogSerial or maxLogTs here: those stay the logs' high-water marks
  // that isDuplicate compares with. The crash's pid, tid and lastTs end up as those of its last
  // line that is no duplicate.
  if (current.kind == InputKind::Crash) {
    if (isDuplicate(proc, r, ts)) {
      ++duplicates;
      ++files.back().duplicates;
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
  if (ts < firstTs) firstTs = ts;
  if (ts > lastTs) lastTs = ts;
  return true;
}

void RunModel::addEnter(ProcessState& proc, const LogRecord& r, int64_t ts) {
  const uint32_t module = moduleIndex(r.moduleId, r.module);
  // A second enter of the same request into the same module replaces the first. The position lets
  // addChunkTotals tell which of two enters came earlier in the stream.
  proc.open.set(residenceKey(typeIndex(r.type), module, r.serial),
                Residence{ts, chunkBase + r.index, r.tid});
  if (sink == nullptr) return;
  sink->asyncBegin(r.pid, r.tid, ts, "request", asyncId(r.type, r.serial), names[r.module]);
  if (proc.pendingFlows.empty()) return;
  const uint64_t key = requestKey(r.type, r.serial);
  // The arrow ends at the sub-request's first enter after the line that announced it; the erase
  // keeps later modules from drawing it again.
  if (const PendingFlow* flow = proc.pendingFlows.find(key)) {
    sink->flow(nextFlowId++, r.pid, flow->tid, flow->ts, r.tid, ts);
    proc.pendingFlows.erase(key);
  }
}

// False when the line's serial list cannot be read.
bool RunModel::addDiscard(ProcessState& proc, const LogRecord& r, int64_t ts) {
  const uint32_t module = moduleIndex(r.moduleId, r.module);
  auto one = [&](uint32_t serial) {
    ++discardCount;
    closeResidence(proc, r, module, serial, ts, true);
  };
  const uint64_t before = discardCount;
  if (!r.serialList) {
    one(r.serial);
  } else if (!forEachSerial(r.serials(), one)) {
    skipLine();
    return false;
  }
  const std::string serials = r.serialList ? std::string(r.serials()) : std::to_string(r.serial);
  ++discardLines;
  if (discards.size() < kMaxListed) {
    discards.push_back(Discard{r.pid, r.tid, r.type, module, ts, serials});
  }
  if (sink != nullptr) {
    const std::string name = "discard " + std::string(names[r.type]) + ":" + serials;
    const std::string text = std::to_string(discardCount - before) + " discarded in M[" +
                             std::string(names[r.module]) + "]";
    sink->instant(r.pid, r.tid, ts, InstantScope::Thread, "discard", name, text);
  }
  return true;
}

void RunModel::addSubreqs(ProcessState& proc, const LogRecord& r, int64_t ts) {
  // Flows are drawn only in a trace: without a sink they are just counted.
  auto one = [&](uint32_t serial) {
    ++subreqs;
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
  if (name >= scopes.size()) scopes.resize(name + 1);
  ScopeStats& stats = scopes[name];
  ++stats.count;
  stats.totalMicros += micros;
  stats.maxMicros = std::max(stats.maxMicros, micros);
}

void RunModel::closeScopes(ThreadState& th, const LogRecord& r, int64_t ts) {
  // Exits come in reverse order of their enters on the same thread; an exit whose enter is not
  // in the files read (it came before the first of them) is counted and dropped.
  size_t depth = th.stack.size();
  while (depth > 0 && th.stack[depth - 1].name != r.name) --depth;
  // depth is now one past the innermost slice of this name. With A, B and C open, an exit of B
  // gives 2: C is popped as unfinished, then B matches and ends the loop, and A stays open. Only
  // the matched slice adds scope time.
  if (depth == 0) {
    ++unmatchedFuncExits;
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
      ++openScopeCount;
    }
    if (sink != nullptr) sink->sliceEnd(r.pid, r.tid, ts, names[slice.name], !matched);
    if (matched) break;
  }
}

void RunModel::addLog(const LogRecord& r) {
  ++linesRead;
  ++files.back().lines;
  // Lines that carry no event stop here, before toMicros, so they cannot disturb its month
  // tracking.
  if (!admitLine(r)) return;
  const int64_t ts = toMicros(r);
  ProcessState& proc = process(r.pid);
  if (!noteLogTime(proc, r, ts)) return;
  ThreadState& th = thread(proc, r.tid, r.tag);
  switch (r.kind) {
    case LineKind::Enter:
      ++requestEvents;
      addEnter(proc, r, ts);
      break;
    case LineKind::Exit:
      ++requestEvents;
      closeResidence(proc, r, moduleIndex(r.moduleId, r.module), r.serial, ts, false);
      break;
    case LineKind::Discard:
      ++requestEvents;
      if (!addDiscard(proc, r, ts)) return;
      break;
    case LineKind::Subreqs:
      ++requestEvents;
      addSubreqs(proc, r, ts);
      break;
    case LineKind::FuncEnter:
      ++funcEvents;
      th.stack.push_back(OpenSlice{r.name, ts});
      if (sink != nullptr) sink->sliceBegin(r.pid, r.tid, ts, names[r.name]);
      break;
    case LineKind::FuncExit:
      ++funcEvents;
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

// "type module" (the trace sink's slice name): the request's stay in the module, as the log's
// enter and exit give it.
void RunModel::addTraceResidence(std::string_view name, uint32_t serial, int64_t since,
                                 int64_t until) {
  // For "AppRequest CamDevice" the type is AppRequest and the module CamDevice; a name without a
  // space serves as both.
  const size_t space = name.find(' ');
  const uint32_t module = traceModuleIndex(
      names.intern(space == std::string_view::npos ? name : name.substr(space + 1)));
  const uint32_t type = names.intern(name.substr(0, space));
  const int64_t micros = std::max<int64_t>(0, until - since);
  modules[module].residences.push_back(
      static_cast<uint32_t>(std::min<int64_t>(micros, UINT32_MAX)));
  addInterval(Interval{since, until, module, type, serial, false});
}

void RunModel::addTraceAsync(ProcessState& proc, uint32_t pid, const TraceLine& line) {
  // "AppRequest CamDevice" with cookie 5 goes on the track AppRequest:5, like the log's. Names
  // are type and module: few, so interned; the cookie is the request's serial.
  const std::string_view name = line.name;
  const int64_t ts = line.micros;
  const uint32_t nameId = names.intern(name);
  // The key keeps only the low 32 bits of the cookie, so the full cookie is stored too and
  // compared when the slice ends.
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
  if (found == nullptr || found->cookie != line.value) {
    ++unmatchedExits;
    return;
  }
  if (figuresFromTrace) {
    addTraceResidence(name, static_cast<uint32_t>(line.value), found->ts, ts);
  }
  proc.asyncOpen.erase(key);
  if (sink != nullptr) sink->asyncEnd(pid, line.tid, ts, "trace", id, name, false);
}

void RunModel::addTraceSection(ThreadState& th, uint32_t pid, const TraceLine& line) {
  const int64_t ts = line.micros;
  if (line.kind == TraceKind::Begin) {
    th.stack.push_back(
        OpenSlice{figuresFromTrace ? names.intern(traceScopeName(line.name)) : 0, ts});
    // An end closes the innermost section, whatever its name, so the open names are kept here as
    // one text: "ab" and then "cde" give "abcde" with the ends 2 and 5. This spares a string per
    // section.
    th.traceNames.append(line.name);
    th.traceNameEnds.push_back(static_cast<uint32_t>(th.traceNames.size()));
    if (sink != nullptr) sink->sliceBegin(pid, line.tid, ts, line.name);
    return;
  }
  if (th.stack.empty()) {
    ++unmatchedFuncExits;
    return;
  }
  if (figuresFromTrace) {
    addScopeTime(th.stack.back().name, std::max<int64_t>(0, ts - th.stack.back().ts));
  }
  if (sink != nullptr) sink->sliceEnd(pid, line.tid, ts, th.openTraceName(), false);
  th.stack.pop_back();
  th.popTraceName();
}

void RunModel::addTrace(const TraceLine& line) {
  ++files.back().lines;
  ++linesRead;
  switch (line.kind) {
    case TraceKind::Comment:
      return;
    case TraceKind::OtherEvent:
    case TraceKind::Malformed:
      skipLine();
      return;
    default:
      break;
  }
  ++traceMarkers;
  // Trace processes are kept apart by kTracePidBase, so their stacks do not mix with those of the
  // same pid in a log; the two count time from different starts.
  const uint32_t pid = kTracePidBase + line.pid;
  ProcessState& proc = process(pid);
  const int64_t ts = line.micros;
  if (ts > proc.lastTs) proc.lastTs = ts;
  // A trace clock is not the log's wall clock, so it may set the run's range only when the figures
  // come from the trace.
  if (figuresFromTrace) {
    if (ts < firstTs) firstTs = ts;
    if (ts > lastTs) lastTs = ts;
  }
  // Lines come in runs of one thread: the map is asked only when the thread changes.
  if (lastTraceThread == nullptr || pid != lastTracePid || line.tid != lastTraceTid) {
    lastTraceThread = &proc.threads[line.tid];
    lastTracePid = pid;
    lastTraceTid = line.tid;
  }
  ThreadState& th = *lastTraceThread;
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
      if (sink != nullptr) sink->counter(pid, line.tid, ts, line.name, line.value);
      break;
    default:
      break;
  }
}

// toMicros changes the year state, so a chunk's first and last times must be noted in the order
// they stand in the file.
void RunModel::noteTime(const LogRecord& r) {
  const int64_t ts = toMicros(r);
  ProcessState& proc = process(r.pid);
  if (ts > proc.lastTs) proc.lastTs = ts;
  if (ts > proc.maxLogTs) proc.maxLogTs = ts;
  if (ts < firstTs) firstTs = ts;
  if (ts > lastTs) lastTs = ts;
}

void RunModel::noteChunkStart(const ChunkPairs& pairs) {
  if (pairs.hasTime) noteTime(pairs.firstTime);
}

// Record indexes count within a chunk, so the base moves on by the chunk's record count once its
// records are in. addChunkTotals does this itself; calling both for one chunk would shift all
// later positions.
void RunModel::noteChunkEnd(size_t records) { chunkBase += records; }

// Ids in pairs are local to the chunk: global maps its name ids to the model's, and moduleOf does
// the same for its modules. A chunk without a time only moves the position base.
void RunModel::addChunkTotals(const ChunkPairs& pairs, const std::vector<uint32_t>& global) {
  if (!pairs.hasTime) {
    chunkBase += pairs.recordsParsed;
    return;
  }
  noteTime(pairs.lastTime);
  linesRead += pairs.lines;
  files.back().lines += pairs.lines;
  requestEvents += pairs.requestEvents;
  funcEvents += pairs.funcEvents;
  openScopeCount += pairs.unfinishedScopes;
  for (size_t local = 0; local < pairs.scopes.size(); ++local) {
    const ChunkPairs::ScopeTotal& total = pairs.scopes[local];
    if (total.count == 0) continue;
    const uint32_t name = global[local];
    if (name >= scopes.size()) scopes.resize(name + 1);
    ScopeStats& stats = scopes[name];
    stats.count += total.count;
    stats.totalMicros += total.total;
    stats.maxMicros = std::max(stats.maxMicros, total.max);
  }
  std::vector<uint32_t> moduleOf(pairs.modules.size());
  for (size_t i = 0; i < pairs.modules.size(); ++i) {
    const ChunkPairs::ModuleTotal& total = pairs.modules[i];
    moduleOf[i] = moduleIndex(total.moduleId, global[total.name]);
    std::vector<uint32_t>& residences = modules[moduleOf[i]].residences;
    residences.insert(residences.end(), total.residences.begin(), total.residences.end());
  }
  // An enter the chunk paired replaced any enter of the same request an earlier chunk left open.
  // Only an enter before the pair's in the stream was replaced; one after it stays open.
  ProcessState& proc = process(pairs.pid);
  if (!proc.open.empty()) {
    for (const ChunkPairs::PairedResidence& p : pairs.paired) {
      const uint64_t key = residenceKey(typeIndex(global[p.type]), moduleOf[p.module], p.serial);
      const Residence* open = proc.open.find(key);
      // With a chunkBase of 1000 and a pair entering at index 20, an enter left open at position
      // 900 goes and one at 1050 stays. chunkBase must therefore still be this chunk's start here,
      // and moves only at the end.
      if (open != nullptr && open->position < chunkBase + p.enterIndex) proc.open.erase(key);
    }
  }
  chunkBase += pairs.recordsParsed;
}

void RunModel::addReport(const std::string& path, std::string text) {
  reports.push_back(Report{path, std::move(text)});
}

// A request that never left is counted for its module but adds no residence, so the percentiles
// leave it out. The list is capped, the counts are not.
void RunModel::addOpenRequest(uint32_t pid, uint32_t type, uint32_t serial, uint32_t module,
                              int64_t since, int64_t until) {
  ++openRequestCount;
  ++modules[module].neverLeft;
  if (openRequests.size() < kMaxListed) {
    openRequests.push_back(OpenRequest{pid, type, serial, module, since, until});
  }
  addInterval(Interval{since, until, module, type, serial, true});
}

void RunModel::finishProcess(uint32_t pid, ProcessState& proc) {
  // The last time seen in the process stands in as the end of everything left open.
  const int64_t end = proc.lastTs;
  for (auto& [tid, th] : proc.threads) {
    for (; !th.stack.empty(); th.stack.pop_back()) {
      ++openScopeCount;
      if (sink == nullptr) continue;
      // Slices close from the innermost out. Names kept by addTraceSection mark a trace thread; a
      // log thread's names come from the id in the slice.
      if (th.traceNameEnds.empty()) {
        sink->sliceEnd(pid, tid, end, names[th.stack.back().name], true);
      } else {
        sink->sliceEnd(pid, tid, end, th.openTraceName(), true);
        th.popTraceName();
      }
    }
    if (sink != nullptr && !th.name.empty()) sink->threadName(pid, tid, th.name);
  }
  proc.open.forEach([&](uint64_t key, const Residence& residence) {
    // Takes the residence key apart: the module from bit 44 up, the type index in bits 32 to 43,
    // the serial below. A key of (3 << 44) | (5 << 32) | 9 gives module 3, type index 5 and serial
    // 9.
    const uint32_t module = static_cast<uint32_t>(key >> 44);
    const uint32_t type = typeNames[(key >> 32) & (kMaxTypes - 1)];
    const uint32_t serial = static_cast<uint32_t>(key);
    addOpenRequest(pid, type, serial, module, residence.ts, end);
    if (sink != nullptr) {
      sink->asyncEnd(pid, residence.tid, end, "request", asyncId(type, serial),
                     names[modules[module].name], true);
    }
  });
  proc.open.clear();
  proc.asyncOpen.forEach([&](uint64_t, const TraceAsync& open) {
    const std::string name(names[open.name]);
    const size_t space = name.find(' ');
    const std::string typeName = name.substr(0, space);
    // The log's own lines count the requests left open; a trace of the same run repeats them.
    ++openTraceSlices;
    if (figuresFromTrace) {
      const uint32_t module = traceModuleIndex(
          names.intern(space == std::string::npos ? name : name.substr(space + 1)));
      addOpenRequest(pid, names.intern(typeName), static_cast<uint32_t>(open.cookie), module,
                     open.ts, end);
    }
    if (sink != nullptr) {
      sink->asyncEnd(pid, 0, end, "trace", typeName + ":" + std::to_string(open.cookie), name,
                     true);
    }
  });
  proc.asyncOpen.clear();
  // Entries left here are sub-requests whose enter was not seen. addSubreqs fills the table only
  // with a sink, so it adds nothing to this count without one.
  unresolvedSubreqs += proc.pendingFlows.size();
  proc.pendingFlows.clear();
}

// Call it once, after the last file: a second call would add the crash markers again.
void RunModel::finish() {
  for (auto& [pid, proc] : processes) finishProcess(pid, proc);
  for (const Crash& crash : crashes) {
    if (crash.header.empty()) continue;
    addMarker(Marker{crash.lastTs, crash.pid, crash.tid, Marker::Crash, crash.header});
    if (sink != nullptr) {
      sink->instant(crash.pid, crash.tid, crash.lastTs, InstantScope::Process, "crash",
                    "crash: " + crash.header, crash.lastLine);
    }
  }
  // Open requests were gathered process by process in table order, which says nothing about time.
  std::sort(openRequests.begin(), openRequests.end(),
            [](const OpenRequest& a, const OpenRequest& b) { return a.since < b.since; });
}

const char* markerLabel(Marker::Kind kind) {
  switch (kind) {
    case Marker::TooLong:
      return "TOO LONG";
    case Marker::Timeout:
      return "TIMEOUT";
    case Marker::ForceStop:
      return "FORCE STOP";
    case Marker::StopWarning:
      return "STOP WARNING";
    case Marker::Overtime:
      return "routine overtime";
    case Marker::Crash:
      return "crash";
  }
  return "?";
}

}  // namespace JogView
