#include "RunReader.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "ChunkPairs.h"
#include "LogLine.h"
#include "MappedFile.h"
#include "NameTable.h"
#include "TraceLine.h"

namespace JogView {
namespace {

constexpr size_t kWindowsAhead = 3;  // windows parsed at a time
constexpr int kMallocArenas = 2;

struct Chunk {
  std::string_view text;
  std::vector<LogRecord> records;
  ChunkNames names;
  bool pairing = false;
  ChunkPairs pairs;
};

// Calls fn(start, end) for each line of text (without its line end); the last may lack one.
template <typename Fn>
void forEachLine(std::string_view text, Fn fn) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = nl != nullptr ? nl : end;
    fn(p, lineEnd);
    p = lineEnd + 1;
  }
}

void parseChunk(Chunk* chunk) {
  chunk->records.reserve(chunk->text.size() / 80);
  LogLine line;
  forEachLine(chunk->text, [chunk, &line](const char* p, const char* lineEnd) {
    parseLogLine(std::string_view(p, static_cast<size_t>(lineEnd - p)), &line);
    // Filled in place: a record built aside and copied in would stall on every line.
    LogRecord& r = chunk->records.emplace_back();
    r.kind = line.kind;
    r.level = line.level;
    r.month = line.month;
    r.day = line.day;
    r.serialList = line.serialList;
    r.dayMicros = line.dayMicros;
    r.pid = line.pid;
    r.tid = line.tid;
    r.logSerial = line.logSerial;
    r.moduleId = line.moduleId;
    r.serial = line.serial;
    r.subSerial = line.subSerial;
    r.index = static_cast<uint32_t>(chunk->records.size() - 1);
    r.lineStart = p;
    r.lineSize = static_cast<uint32_t>(lineEnd - p);
    if (!line.text.empty()) {
      r.textAt = static_cast<uint32_t>(line.text.data() - p);
      r.textSize = static_cast<uint32_t>(line.text.size());
    }
    // A serial list longer than a line's 16 bits of offset is not one the library writes.
    if (!line.serials.empty() && line.serials.data() - p <= UINT16_MAX &&
        line.serials.size() <= UINT16_MAX) {
      r.serialsAt = static_cast<uint16_t>(line.serials.data() - p);
      r.serialsSize = static_cast<uint16_t>(line.serials.size());
    }
    if (line.kind != LineKind::Malformed && line.kind != LineKind::Blank) {
      r.tag = chunk->names.intern(line.tag);
      switch (line.kind) {
        case LineKind::Enter:
        case LineKind::Exit:
        case LineKind::Discard:
          r.type = chunk->names.intern(line.typeName);
          r.module = chunk->names.intern(line.moduleName);
          break;
        case LineKind::Subreqs:
          r.type = chunk->names.intern(line.typeName);
          r.module = chunk->names.intern(line.moduleName);
          r.subType = chunk->names.intern(line.subTypeName);
          break;
        case LineKind::FuncEnter:
        case LineKind::FuncExit:
          r.name = chunk->names.intern(line.name);
          break;
        default:
          break;
      }
    }
  });
  if (chunk->pairing) chunk->pairs.pair(&chunk->records);
}

// Splits text into up to count pieces that end at line ends.
std::vector<std::string_view> splitAtLines(std::string_view text, size_t count) {
  std::vector<std::string_view> pieces;
  const size_t target = text.size() / count + 1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + target);
    if (end < text.size()) {
      const void* nl = memchr(text.data() + end, '\n', text.size() - end);
      end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1
                          : text.size();
    }
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

class Progress {
 public:
  Progress(FILE* out, uint64_t total)
      : out(total >= kProgressBytes ? out : nullptr), total(total) {}
  void advance(uint64_t bytes) {
    done += bytes;
    if (out == nullptr) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown) return;
    shown = percent;
    fprintf(out, "\rjogview: read %llu of %llu MiB (%d%%)",
            static_cast<unsigned long long>(done >> 20),
            static_cast<unsigned long long>(total >> 20), percent);
    fflush(out);
  }
  ~Progress() {
    if (out != nullptr && shown >= 0) fprintf(out, "\n");
  }

 private:
  FILE* out;
  uint64_t total;
  uint64_t done = 0;
  int shown = -1;
};

// The records of one window, parsed in pieces; kept between windows so their memory is reused.
struct Window {
  std::vector<Chunk> chunks;
  size_t used = 0;
  size_t bytes = 0;
};

struct WindowOptions {
  unsigned threads;
  size_t minChunkBytes;
  size_t windowBytes;
  bool pairing;
};

void parseWindow(std::string_view window, WindowOptions options, Window* out) {
  const size_t count = std::max<size_t>(
      1, std::min<size_t>(options.threads,
                          window.size() / std::max<size_t>(1, options.minChunkBytes)));
  const std::vector<std::string_view> pieces = splitAtLines(window, count);
  if (out->chunks.size() < pieces.size()) out->chunks.resize(pieces.size());
  out->used = pieces.size();
  out->bytes = window.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    out->chunks[i].text = pieces[i];
    out->chunks[i].records.clear();
    out->chunks[i].names.clear();
    out->chunks[i].pairing = options.pairing;
    out->chunks[i].pairs.clear();
  }
  std::vector<std::thread> workers;
  for (size_t i = 1; i < pieces.size(); ++i) workers.emplace_back(parseChunk, &out->chunks[i]);
  parseChunk(&out->chunks[0]);
  for (std::thread& worker : workers) worker.join();
}

void feedWindow(Window& window, RunModel* model) {
  std::vector<uint32_t> global;
  for (size_t c = 0; c < window.used; ++c) {
    Chunk& chunk = window.chunks[c];
    global.clear();
    for (std::string_view name : chunk.names.all()) global.push_back(model->intern(name));
    if (chunk.pairing) model->noteChunkStart(chunk.pairs);
    const size_t count = chunk.records.size();
    for (size_t i = 0; i < count; ++i) {
      LogRecord& r = chunk.records[i];
      if (r.kind != LineKind::Malformed && r.kind != LineKind::Blank) {
        r.tag = global[r.tag];
        r.type = global[r.type];
        r.module = global[r.module];
        r.subType = global[r.subType];
        r.name = global[r.name];
      }
      model->addLog(r);
    }
    if (chunk.pairing) {
      model->addChunkTotals(chunk.pairs, global);
    } else {
      model->noteChunkEnd(chunk.records.size());
    }
  }
}

// Splits text into windows of about windowBytes that end at line ends.
std::vector<std::string_view> windowsOf(std::string_view text, size_t windowBytes) {
  std::vector<std::string_view> windows;
  for (size_t offset = 0; offset < text.size();) {
    std::string_view window = text.substr(offset, std::max<size_t>(1, windowBytes));
    if (offset + window.size() < text.size()) {
      const size_t nl = window.rfind('\n');
      if (nl != std::string_view::npos) window = window.substr(0, nl + 1);
    }
    offset += window.size();
    windows.push_back(window);
  }
  return windows;
}

// Windows are parsed ahead of the model, kWindowsAhead at a time: while the model takes the
// records of one window on this thread, the next ones are parsed on the others, and the slowest
// chunk of one window overlaps the start of the next.
void readLogFile(std::string_view text, WindowOptions options, RunModel* model,
                 Progress* progress) {
  const std::vector<std::string_view> windows = windowsOf(text, options.windowBytes);
  Window buffers[kWindowsAhead];
  std::thread parsing[kWindowsAhead];
  auto start = [&](size_t i) {
    if (i < windows.size()) {
      parsing[i % kWindowsAhead] =
          std::thread(parseWindow, windows[i], options, &buffers[i % kWindowsAhead]);
    }
  };
  for (size_t i = 0; i < kWindowsAhead; ++i) start(i);
  for (size_t i = 0; i < windows.size(); ++i) {
    parsing[i % kWindowsAhead].join();
    feedWindow(buffers[i % kWindowsAhead], model);
    progress->advance(buffers[i % kWindowsAhead].bytes);
    start(i + kWindowsAhead);  // into the buffer just fed
  }
}

// The lines of one window of a trace file, parsed in pieces (views into the mapped file).
struct TraceWindow {
  std::vector<std::vector<TraceLine>> pieces;
  size_t bytes = 0;
};

void parseTraceWindow(std::string_view window, WindowOptions options, TraceWindow* out) {
  const size_t count = std::max<size_t>(
      1, std::min<size_t>(options.threads,
                          window.size() / std::max<size_t>(1, options.minChunkBytes)));
  const std::vector<std::string_view> texts = splitAtLines(window, count);
  out->pieces.resize(texts.size());
  out->bytes = window.size();
  auto parse = [](std::string_view text, std::vector<TraceLine>* lines) {
    lines->clear();
    forEachLine(text, [lines](const char* p, const char* lineEnd) {
      parseTraceLine(std::string_view(p, static_cast<size_t>(lineEnd - p)), &lines->emplace_back());
    });
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < texts.size(); ++i) workers.emplace_back(parse, texts[i], &out->pieces[i]);
  parse(texts[0], &out->pieces[0]);
  for (std::thread& worker : workers) worker.join();
}

// The library writes a clock marker before its first marker: the first one found maps what
// comes before it too.
void mapFirstClock(std::string_view text, RunModel* model) {
  const size_t at = text.find(": tracing_mark_write: jog clock|");
  if (at == std::string_view::npos) return;
  const size_t newline = text.rfind('\n', at);
  const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
  const size_t end = text.find('\n', at);
  TraceLine clock;
  parseTraceLine(text.substr(start, end == std::string_view::npos ? end : end - start), &clock);
  if (clock.kind == TraceKind::Clock) model->mapTraceClock(clock);
}

// As the log files: windows parsed ahead of the model on other threads, fed in order.
void readTraceFile(std::string_view text, WindowOptions options, RunModel* model,
                   Progress* progress) {
  mapFirstClock(text, model);
  const std::vector<std::string_view> windows = windowsOf(text, options.windowBytes);
  TraceWindow buffers[kWindowsAhead];
  std::thread parsing[kWindowsAhead];
  auto start = [&](size_t i) {
    if (i < windows.size()) {
      parsing[i % kWindowsAhead] =
          std::thread(parseTraceWindow, windows[i], options, &buffers[i % kWindowsAhead]);
    }
  };
  for (size_t i = 0; i < kWindowsAhead; ++i) start(i);
  for (size_t i = 0; i < windows.size(); ++i) {
    TraceWindow& window = buffers[i % kWindowsAhead];
    parsing[i % kWindowsAhead].join();
    for (const std::vector<TraceLine>& lines : window.pieces) {
      for (const TraceLine& line : lines) model->addTrace(line);
    }
    progress->advance(window.bytes);
    start(i + kWindowsAhead);  // into the buffer just fed
  }
}

}  // namespace

void readInputs(const std::vector<InputFile>& files, const ReadOptions& options, RunModel* model,
                std::vector<std::string>* errors) {
  // Each parse thread would get a malloc arena of its own and keep the window buffers it freed:
  // tens of MiB beyond the input on a long run. Two arenas cost no measurable speed.
  [[maybe_unused]] static const int sArenas = mallopt(M_ARENA_MAX, kMallocArenas);
  unsigned threads = options.threads;
  if (threads == 0) {
    threads = std::max(1u, std::min(kMaxThreads, std::thread::hardware_concurrency()));
  }
  uint64_t total = 0;
  for (const InputFile& file : files) total += file.bytes;
  Progress progress(options.progress, total);
  // Status lines map the monotonic log files that come before them in reading order.
  for (const InputFile& file : files) {
    MappedFile mapped;
    std::string error;
    if (file.systemLog && mapped.open(file.path, &error))
      model->scanSystemLog(file.path, mapped.text());
  }
  for (const InputFile& file : files) {
    if (file.kind == InputKind::Unknown) {
      errors->push_back(file.path + ": not a log, crash or trace file (left out)");
      progress.advance(file.bytes);
      continue;
    }
    MappedFile mapped;
    std::string error;
    if (!mapped.open(file.path, &error)) {
      errors->push_back(error);
      continue;
    }
    InputFile actual = file;
    actual.bytes = mapped.text().size();
    model->beginFile(actual);
    switch (file.kind) {
      case InputKind::Log:
      case InputKind::Crash:
        model->checkLogClock(mapped.text());
        // A crash file's overlap with the log is found record by record: no pairing there.
        readLogFile(mapped.text(),
                    WindowOptions{threads, options.minChunkBytes, options.windowBytes,
                                  options.pairInChunks && file.kind == InputKind::Log},
                    model, &progress);
        break;
      case InputKind::Trace:
        readTraceFile(mapped.text(),
                      WindowOptions{threads, options.minChunkBytes, options.windowBytes, false},
                      model, &progress);
        break;
      case InputKind::Report:
        model->addReport(file.path, std::string(mapped.text().substr(0, 4096)));
        progress.advance(file.bytes);
        break;
      case InputKind::Unknown:
        break;
    }
  }
  model->finish();
}

}  // namespace JogView
