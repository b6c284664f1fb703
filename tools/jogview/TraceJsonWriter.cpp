/*
 * Turns each model event into one JSON object appended to a text buffer, which goes to the file
 * whenever it has grown past a limit. Every event is built the same way: start opens the object,
 * the field helpers add members, and end closes it and may flush. The constructor opens the event
 * list, and close must come last, since it ends the list and writes what is still buffered. A
 * failed write is remembered and reported only by close.
 */
#include "TraceJsonWriter.h"

#include "JsonText.h"

namespace JogView {

TraceJsonWriter::TraceJsonWriter(FILE* out) : out(out) {
  // The fullness check runs after a whole event has been added, so the buffer passes the limit by
  // up to one event. The spare 4096 bytes absorb that; a longer event just makes the string grow.
  buffer.reserve(kFlushBytes + 4096);
  buffer.append("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n");
}

void TraceJsonWriter::flushIfFull() {
  if (buffer.size() < kFlushBytes) return;
  // After a failed write the buffer is emptied all the same, so memory stays bounded while later
  // events keep coming.
  if (fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) failed = true;
  buffer.clear();
}

void TraceJsonWriter::start(char phase) {
  // The comma goes before each event but the first, because JSON allows none after the last and
  // the writer cannot know which event that will be.
  if (!first) buffer.append(",\n");
  first = false;
  // "ph" is the first member of every object, which is why each later member can begin with a
  // comma.
  buffer.append("{\"ph\":\"");
  buffer.push_back(phase);
  buffer.push_back('"');
}

void TraceJsonWriter::field(const char* key, std::string_view value) {
  buffer.append(",\"");
  // The key is written without escaping, so it must be a plain literal; only the value goes
  // through appendJsonString.
  buffer.append(key);
  buffer.append("\":");
  appendJsonString(&buffer, value);
}

void TraceJsonWriter::field(const char* key, int64_t value) {
  buffer.append(",\"");
  buffer.append(key);
  buffer.append("\":");
  buffer.append(std::to_string(value));
}

void TraceJsonWriter::where(int64_t ts, uint32_t pid, uint32_t tid) {
  field("ts", ts);
  field("pid", static_cast<int64_t>(pid));
  field("tid", static_cast<int64_t>(tid));
}

void TraceJsonWriter::end() {
  buffer.push_back('}');
  // The only flush during streaming happens here, with the object closed, so each chunk handed to
  // fwrite ends on a whole event.
  flushIfFull();
}

void TraceJsonWriter::localId(std::string_view id) {
  buffer.append(",\"id2\":{\"local\":");
  appendJsonString(&buffer, id);
  buffer.push_back('}');
}

void TraceJsonWriter::metadata(const char* name, uint32_t pid, uint32_t tid,
                               std::string_view value) {
  // The event's own name says what kind of metadata it is, while the name to display goes into
  // args. The time is a placeholder of 0.
  start('M');
  field("name", name);
  where(0, pid, tid);
  buffer.append(",\"args\":{\"name\":");
  appendJsonString(&buffer, value);
  buffer.push_back('}');
  end();
}

void TraceJsonWriter::processName(uint32_t pid, std::string_view name) {
  metadata("process_name", pid, 0, name);
}

void TraceJsonWriter::threadName(uint32_t pid, uint32_t tid, std::string_view name) {
  metadata("thread_name", pid, tid, name);
}

void TraceJsonWriter::sliceBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name) {
  start('B');
  field("cat", "function");
  field("name", name);
  where(ts, pid, tid);
  end();
}

void TraceJsonWriter::sliceEnd(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name,
                               bool unfinished) {
  start('E');
  field("cat", "function");
  field("name", name);
  where(ts, pid, tid);
  if (unfinished) buffer.append(",\"args\":{\"unfinished\":true}");
  end();
}

void TraceJsonWriter::asyncBegin(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat,
                                 std::string_view id, std::string_view name) {
  // The matching end must carry the same category and ID, as viewers pair async events by these
  // and not by thread.
  start('b');
  field("cat", cat);
  localId(id);
  field("name", name);
  where(ts, pid, tid);
  end();
}

void TraceJsonWriter::asyncEnd(uint32_t pid, uint32_t tid, int64_t ts, std::string_view cat,
                               std::string_view id, std::string_view name, bool unfinished) {
  start('e');
  field("cat", cat);
  localId(id);
  field("name", name);
  where(ts, pid, tid);
  if (unfinished) buffer.append(",\"args\":{\"unfinished\":true}");
  end();
}

void TraceJsonWriter::flow(uint64_t id, uint32_t pid, uint32_t fromTid, int64_t fromTs,
                           uint32_t toTid, int64_t toTs) {
  // One arrow is two events, a start and a finish, tied together by equal category, name and ID.
  // Change these in both or the arrow is lost.
  start('s');
  field("cat", "subrequest");
  field("name", "subrequest");
  field("id", static_cast<int64_t>(id));
  where(fromTs, pid, fromTid);
  end();
  start('f');
  field("cat", "subrequest");
  field("name", "subrequest");
  field("id", static_cast<int64_t>(id));
  // Binds the arrow's head to the slice enclosing its time; without it viewers attach the head to
  // the next slice that begins.
  field("bp", "e");
  where(toTs, pid, toTid);
  end();
}

void TraceJsonWriter::instant(uint32_t pid, uint32_t tid, int64_t ts, InstantScope scope,
                              std::string_view cat, std::string_view name, std::string_view text) {
  start('i');
  // The enumerators' values are the letters the format expects, so the cast gives "t" or "p", and
  // the second element ends the string.
  const char scopeText[] = {static_cast<char>(scope), '\0'};
  field("s", scopeText);
  field("cat", cat);
  field("name", name);
  where(ts, pid, tid);
  buffer.append(",\"args\":{\"text\":");
  appendJsonString(&buffer, text);
  buffer.push_back('}');
  end();
}

void TraceJsonWriter::counter(uint32_t pid, uint32_t tid, int64_t ts, std::string_view name,
                              int64_t value) {
  start('C');
  field("name", name);
  where(ts, pid, tid);
  buffer.append(",\"args\":{\"value\":");
  buffer.append(std::to_string(value));
  buffer.push_back('}');
  end();
}

bool TraceJsonWriter::close(const RunData& run) {
  // No comma is pending after the last event, so the list can be closed directly; with no events
  // at all it is an empty, still valid array.
  buffer.append("\n],\"otherData\":{");
  buffer.append("\"linesRead\":" + std::to_string(run.linesRead));
  buffer.append(",\"linesSkipped\":" + std::to_string(run.linesSkipped));
  buffer.append(",\"crashDuplicates\":" + std::to_string(run.duplicates));
  buffer.append(",\"unmatchedExits\":" + std::to_string(run.unmatchedExits));
  buffer.append(",\"unmatchedFunctionExits\":" + std::to_string(run.unmatchedFuncExits));
  buffer.append("}}\n");
  // Writes the remainder whatever its size, as flushIfFull would hold back anything below the
  // limit.
  if (fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) failed = true;
  buffer.clear();
  // fwrite may only have filled the stream's own buffer, so an error such as a full disk can first
  // show up here.
  if (fflush(out) != 0) failed = true;
  return !failed;
}

}  // namespace JogView
