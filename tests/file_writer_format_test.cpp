// The writer's hand-made formatting against the printf formats it replaces: every kind of line
// (enter/exit, details, function life, discard and sub-requests in their single and chunked
// forms, the loss lines) for the values at the edges of their fields, the crash header, the file
// names. Also the debug check of open, in a child.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JogInvariant.h"
#include "JogTestSupport.h"
#include "file/FileJogWriter.h"
#include "file_test_helpers.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

// printf into a string, however long the text.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The first vsnprintf writes nothing and only measures, and the second fills a buffer of that
// length plus the terminator. The first pass uses up args, so the second must read the copy taken
// before it.
std::string printed(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  std::vector<char> text(static_cast<size_t>(n) + 1);
  vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  va_end(args);
  // The length is passed explicitly and leaves out the terminator that the extra byte was for.
  return std::string(text.data(), static_cast<size_t>(n));
}

// Turns each newline into the two characters backslash and n, so "two\nlines" becomes ten
// characters on one line. The expected lines need this because a raw newline in a name, tag or
// text would make splitLines see two lines for one record.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// A record built in place, as the sinks lay it out in their buffers.
template <typename Record>
struct Built {
  // The array is zeroed, so a field or tag that a test leaves unset reads as zero or as an empty
  // string. The MAX_NAME_LEN bytes behind the record take a copied name of up to MAX_NAME_LEN - 1
  // characters with its terminator. The alignment lets the bytes be used as a record with 64-bit
  // fields.
  alignas(8) char bytes[sizeof(Record) + MAX_NAME_LEN] = {};
  Record* operator->() { return reinterpret_cast<Record*>(bytes); }
  Record* get() { return reinterpret_cast<Record*>(bytes); }
};

// The lines one writer gives for what write() appends, each without its line time.
template <typename Write>
std::vector<std::string> linesOf(Write write) {
  JogTest::TempDir dir;
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  // EXPECT rather than ASSERT, because a fatal gtest assertion can only stand in a function that
  // returns void.
  EXPECT_TRUE(writer.open(true, "", true));
  write(writer);
  // The path is fetched while the file is open, and the file is read only after close, so the
  // comparison does not depend on text the writer may still hold.
  const std::string path = writer.getPath();
  writer.close();
  std::vector<std::string> out;
  for (const std::string& line : FileJogTest::splitLines(FileJogTest::readFile(path))) {
    // The newline lost in splitting is put back, so the expected strings can be written as
    // complete printf formats.
    out.push_back(FileJogTest::afterTime(line) + "\n");
  }
  return out;
}

// Nanoseconds within a second at the edges of the six-digit microseconds.
constexpr int64_t kNanoEdges[] = {0, 999, 1000, 999999, 1000000, 999999999};

// Ticks that the writer shows at nanos past a whole second, found by bisection over the
// conversion the writer uses (it never decreases as the ticks grow).
uint64_t ticksShowing(const FileJogWriter& writer, int64_t nanos) {
  // The ticks are only right for the writer that will format the record, since its clock sample
  // anchors the conversion. The tests therefore call this inside the write callback, with that
  // writer already open.
  const TickClock::Sample& sample = writer.clockSample();
  auto shown = [&](uint64_t ticks) {
    int64_t sec = 0;
    int64_t ns = 0;
    TickClock::toClock(ticks, CLOCK_REALTIME, sample, &sec, &ns);
    return sec * 1000000000 + ns;
  };
  const int64_t base = shown(sample.ticks);
  // Starting from a base of 5.3 s, the target is 7 s plus nanos. Going two whole seconds on puts
  // the target above the base for any nanos, so the search can start at the sample's own ticks.
  const int64_t target = (base / 1000000000 + 2) * 1000000000 + nanos;
  // lo stays at a tick count shown before the target. hi starts one tick above it, and the
  // distance doubles (1, 2, 4 and so on) until hi shows the target or later.
  uint64_t lo = sample.ticks;
  uint64_t hi = sample.ticks + 1;
  while (shown(hi) < target) hi = lo + (hi - lo) * 2;
  // Each step halves the gap and keeps shown(lo) < target <= shown(hi). A gap of 8 ticks closes in
  // three steps, and the loop ends when lo and hi are neighbours.
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (shown(mid) < target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // This is the smallest tick count whose shown time is not before the target.
  return hi;
}
// Edges of the %5d field: 0 and 1 are padded, 99999 and -9999 fill it exactly, 100000 and -10000
// spill over it, and the int32_t limits are the longest values.
constexpr int32_t kTidEdges[] = {0, 1, 99999, 100000, -1, -9999, -10000, INT32_MAX, INT32_MIN};

TEST(FileJogWriterFormat, EnterAndExitLinesMatchTheirPrintfFormatAtTheEdges) {
  struct Case {
    uint32_t moduleId;
    uint8_t reqType;
    uint32_t reqSerial;
    uint32_t serial;
    std::string caller;
  };
  const std::vector<Case> cases = {
      {JOG_MODULE_ID, AppRequest, 17, 5, "onEnqueue"},
      {0, 0, 0, 0, ""},
      {UINT32_MAX, UINT8_MAX, UINT32_MAX, UINT32_MAX, std::string(MAX_NAME_LEN - 1, 'c')},
      {0x10, PipelineFrame, 1, 2, "two\nlines\n"},
      {JOG_MODULE_ID, AppRequest, 3, 4, std::string(MAX_NAME_LEN - 1, '\n')},
  };
  std::vector<std::string> expected;
  const std::vector<std::string> lines = linesOf([&](FileJogWriter& writer) {
    // Five cases and nine thread IDs share no factor, so the 45 rows pair every case with every
    // thread ID once. A case count divisible by three would lose some of these pairs.
    for (size_t i = 0; i < cases.size() * std::size(kTidEdges); ++i) {
      const Case& c = cases[i % cases.size()];
      const int32_t tid = kTidEdges[i % std::size(kTidEdges)];
      const int64_t nanos = kNanoEdges[i % std::size(kNanoEdges)];
      // With an odd number of cases each one comes up both as enter and as exit. The sign also
      // follows the parity of the nanosecond index, so enter rows use 0, 1000 and 1000000, and
      // exit rows 999, 999999 and 999999999.
      const char sign = i % 2 == 0 ? '+' : '-';
      Built<LogEnterExit> r;
      r->header.tid = tid;
      r->header.ticks = ticksShowing(writer, nanos);
      r->moduleId = c.moduleId;
      r->reqType = c.reqType;
      r->reqSerial = c.reqSerial;
      r->serial = c.serial;
      // The name is copied into the record with its terminator. That is why the longest names
      // among the cases stop at MAX_NAME_LEN - 1 characters.
      memcpy(r->callerName, c.caller.c_str(), c.caller.size() + 1);
      if (sign == '+') {
        writer.onLogEnter(r.get());
      } else {
        writer.onLogExit(r.get());
      }
      // The division cuts and does not round: 999 ns shows as .000000, 1000 ns as .000001 and
      // 999999999 ns as .999999.
      expected.push_back(printed(".%06ld %5d %5d D Jog     : R %s:%u M[%s:%x] %c  :%s #%u\n",
                                 static_cast<long>(nanos / 1000), static_cast<int>(getpid()), tid,
                                 requestNameOrUnknown(static_cast<RequestTypeId>(c.reqType)),
                                 c.reqSerial, moduleNameOrUnknown(c.moduleId), c.moduleId, sign,
                                 escaped(c.caller).c_str(), c.serial));
    }
  });
  // Comparing the whole lists also catches a missing, extra or reordered line, not only a wrong
  // one.
  EXPECT_EQ(expected, lines);
}

TEST(FileJogWriterFormat, DetailsLinesMatchTheirPrintfFormatAtTheEdges) {
  struct Case {
    uint8_t type;
    std::string tag;
    std::string text;
    char letter;
  };
  // The tags probe the %-8s field: "EightChr" fills it and "NineChars" runs past it uncut. Padding
  // counts the escaped length, so "T\n" takes three columns and gets five spaces, while "Seven\n"
  // takes seven and gets one. The types 0 and UINT8_MAX stand for unknown ones and show the letter
  // V.
  const std::vector<Case> cases = {
      {DETAILS_ERROR, "", "", 'E'},
      {DETAILS_WARNING, "Tag", "w", 'W'},
      {DETAILS_INFO, "EightChr", "exactly eight", 'I'},
      {DETAILS_DEBUG, "NineChars", "nine", 'D'},
      {DETAILS_DEBUG_EXTRA, std::string(MAX_NAME_LEN - 1, 't'),
       std::string(MAX_DETAILS_BYTES - 1, 'x'), 'D'},
      {0, "T\n", "a\nb\n", 'V'},
      {UINT8_MAX, "Seven\n", std::string(MAX_DETAILS_BYTES - 1, '\n'), 'V'},
  };
  std::vector<std::string> expected;
  const std::vector<std::string> lines = linesOf([&](FileJogWriter& writer) {
    // Seven cases against six nanosecond values give 42 rows with every pair once. The thread IDs
    // cycle alongside, and each of the nine turns up in some row.
    for (size_t i = 0; i < cases.size() * std::size(kNanoEdges); ++i) {
      const Case& c = cases[i % cases.size()];
      const int32_t tid = kTidEdges[i % std::size(kTidEdges)];
      const int64_t nanos = kNanoEdges[i % std::size(kNanoEdges)];
      Built<LogDetails> r;
      r->header.tid = tid;
      r->header.ticks = ticksShowing(writer, nanos);
      r->detailsType = c.type;
      memcpy(r->tag, c.tag.c_str(), c.tag.size() + 1);
      // Only the tag is copied into the record. The text stays a pointer into cases, which
      // outlives the call that prints it.
      r->text = c.text.c_str();
      writer.onLogDetails(r.get());
      expected.push_back(printed(".%06ld %5d %5d %c %-8s: %s\n", static_cast<long>(nanos / 1000),
                                 static_cast<int>(getpid()), tid, c.letter, escaped(c.tag).c_str(),
                                 escaped(c.text).c_str()));
    }
  });
  EXPECT_EQ(expected, lines);
}

// The thread ID, line time and log serial of row i of a table, cycling through their edges.
struct RowEdges {
  int32_t tid;
  int64_t nanos;
  long micros;
  uint32_t serial;
};
// Row 4, for example, gets thread ID -1, 1000000 ns, 1000 µs and serial 4. Rows divisible by three
// get the ten-digit UINT32_MAX instead of their index.
RowEdges edgesAt(size_t i) {
  const int64_t nanos = kNanoEdges[i % std::size(kNanoEdges)];
  return {kTidEdges[i % std::size(kTidEdges)], nanos, static_cast<long>(nanos / 1000),
          i % 3 == 0 ? UINT32_MAX : static_cast<uint32_t>(i)};
}

// A record with room for its serials or its tail texts behind it.
template <typename Record>
struct Sized {
  // A vector of 64-bit words gives zeroed storage aligned to 8 bytes. The added word covers the
  // remainder of the division: 44 bytes give 5 + 1 = 6 words, which is 48 bytes.
  explicit Sized(size_t tailBytes) : words((sizeof(Record) + tailBytes) / 8 + 1) {}
  Record* operator->() { return reinterpret_cast<Record*>(words.data()); }
  Record* get() { return reinterpret_cast<Record*>(words.data()); }
  std::vector<uint64_t> words;
};

TEST(FileJogWriterFormat, FunctionLifeLinesMatchTheirPrintfFormatAtTheEdges) {
  struct Case {
    uint8_t lifeTag;
    std::string tag;
    std::string name;
    uint32_t moduleId;
    int64_t args[3];
  };
  // The function name is passed by pointer and may have the full MAX_NAME_LEN characters. The tag
  // is copied into the record, so its longest case leaves one byte for the terminator.
  const std::vector<Case> cases = {
      {FUNCLIFE_ENTER, "MyTag", "func", JOG_MODULE_ID, {0, 1, 255}},
      {FUNCLIFE_EXIT, "", "", 0x12345, {-1, INT64_MIN, INT64_MAX}},
      {FUNCLIFE_SCOPE_EXIT, "EightChr", "scope", JOG_MODULE_ID, {16, 0, -16}},
      {FUNCLIFE_SECTION_ENTER, "NineChars", std::string(MAX_NAME_LEN, 'n'), 0, {0, 0, 0}},
      {UINT8_MAX, "T\n", "two\nlines", UINT32_MAX, {1, 2, 3}},
      {FUNCLIFE_ENTER,
       std::string(MAX_NAME_LEN - 1, 't'),
       std::string(MAX_NAME_LEN, '\n'),
       UINT32_MAX,
       {INT64_MAX, -2, 7}},
  };
  const int pid = static_cast<int>(getpid());
  std::vector<std::string> expected;
  const std::vector<std::string> lines = linesOf([&](FileJogWriter& writer) {
    for (size_t i = 0; i < cases.size() * std::size(kTidEdges); ++i) {
      const Case& c = cases[i % cases.size()];
      const auto [tid, nanos, us, serial] = edgesAt(i);
      const bool ext = i % 2 == 1;
      // Whether the module name is shown, and which sign, comes from the shared life tag helpers.
      // This test therefore checks the layout of the line, not how tags are classified.
      const bool qualified = isFuncLifeModuleQualified(c.lifeTag);
      const char sign = isFuncLifeExit(c.lifeTag) ? '-' : '+';
      // A qualified entry reads like "Jog/func", the others show the name alone. The name is
      // escaped here because it may hold newlines of its own.
      const std::string where =
          qualified ? std::string(moduleNameOrUnknown(c.moduleId)) + "/" + escaped(c.name)
                    : escaped(c.name);
      if (ext) {
        Built<LogFuncExt> r;
        r->header.tid = tid;
        r->header.ticks = ticksShowing(writer, nanos);
        r->serial = serial;
        r->moduleId = c.moduleId;
        r->funcName = c.name.c_str();
        // The signed arguments print as 64-bit unsigned hex, so -1 becomes 0xffffffffffffffff and
        // INT64_MIN becomes 0x8000000000000000.
        r->arg1 = c.args[0];
        r->arg2 = c.args[1];
        r->arg3 = c.args[2];
        r->lifeTag = c.lifeTag;
        memcpy(r->tag, c.tag.c_str(), c.tag.size() + 1);
        writer.onLogFuncExt(r.get());
        expected.push_back(printed(
            ".%06ld %5d %5d %c %-8s: [%s] %c (0x%lx,0x%lx,0x%lx) Jog#%u\n", us, pid, tid, 'D',
            escaped(c.tag).c_str(), where.c_str(), sign, static_cast<unsigned long>(c.args[0]),
            static_cast<unsigned long>(c.args[1]), static_cast<unsigned long>(c.args[2]), serial));
      } else {
        Built<LogFunc> r;
        r->header.tid = tid;
        r->header.ticks = ticksShowing(writer, nanos);
        r->serial = serial;
        r->moduleId = c.moduleId;
        r->funcName = c.name.c_str();
        r->lifeTag = c.lifeTag;
        memcpy(r->tag, c.tag.c_str(), c.tag.size() + 1);
        writer.onLogFunc(r.get());
        // Without arguments the sign is followed by two spaces, whereas the extended form has one
        // space before the opening bracket.
        expected.push_back(printed(".%06ld %5d %5d %c %-8s: [%s] %c  Jog#%u\n", us, pid, tid, 'D',
                                   escaped(c.tag).c_str(), where.c_str(), sign, serial));
      }
    }
  });
  EXPECT_EQ(expected, lines);
}

// The serial lists of discard and sub-request records: one serial in the single form, more in
// chunks of what printIntArray fits into 256 bytes, each line with the serials still to come.
TEST(FileJogWriterFormat, DiscardAndSubrequestLinesMatchTheirPrintfFormsAtTheEdges) {
  struct Case {
    uint32_t reqType;
    uint32_t subType;
    uint32_t moduleId;
    std::string caller;
    std::vector<uint32_t> serials;
  };
  std::vector<uint32_t> many;  // several chunks, the last one short
  // All 60 values have ten digits. With a separator each takes 11 bytes, so 23 of them (253 bytes)
  // fit into 256 and 24 do not. The list splits into 23, 23 and 14.
  for (uint32_t i = 0; i < 60; ++i) many.push_back(UINT32_MAX - i);
  const std::vector<Case> cases = {
      {AppRequest, PipelineFrame, JOG_MODULE_ID, "dropper", {5}},
      {UINT32_MAX, 0, 0x12345, "", {0}},
      {IspRequest, AppRequest, JOG_MODULE_ID, "two\nlines", {5, 6}},
      {AppRequest, UINT32_MAX, UINT32_MAX, std::string(MAX_NAME_LEN, 'c'), many},
      {0, PipelineFrame, 0, std::string(MAX_NAME_LEN, '\n'), {UINT32_MAX, 0, 1}},
  };
  const int pid = static_cast<int>(getpid());
  std::vector<std::string> expected;
  const std::vector<std::string> lines = linesOf([&](FileJogWriter& writer) {
    // Five cases and nine thread IDs give 45 rows with every pair once. As five is odd, each case
    // also runs both as a discard and as a sub-request record.
    for (size_t i = 0; i < cases.size() * std::size(kTidEdges); ++i) {
      const Case& c = cases[i % cases.size()];
      const auto [tid, nanos, us, serial] = edgesAt(i);
      const uint32_t reqSerial = i % 2 == 0 ? UINT32_MAX : 9;
      const char* type = requestNameOrUnknown(static_cast<RequestTypeId>(c.reqType));
      const char* sub = requestNameOrUnknown(static_cast<RequestTypeId>(c.subType));
      const char* module = moduleNameOrUnknown(c.moduleId);
      const std::string caller = escaped(c.caller);
      const bool isSub = i % 2 == 1;
      const size_t count = c.serials.size();
      // A single serial prints without a cont field. Two or more go through the loop below, even
      // if they all fit into one chunk.
      if (count == 1) {
        expected.push_back(
            isSub
                ? printed(".%06ld %5d %5d D Jog     : R %s:%u -> R %s:%u genOn M[%s:%x]  :%s #%u\n",
                          us, pid, tid, type, reqSerial, sub, c.serials[0], module, c.moduleId,
                          caller.c_str(), serial)
                : printed(".%06ld %5d %5d D Jog     : R %s:%u M[%s:%x] - (discard)  :%s #%u\n", us,
                          pid, tid, type, c.serials[0], module, c.moduleId, caller.c_str(),
                          serial));
      }
      for (size_t done = 0; count > 1 && done < count;) {
        char chunk[256];
        // The buffer must have the size the writer uses for its chunks, or the expected lines
        // would split elsewhere. The return value is the number of serials consumed and moves the
        // start of the next chunk.
        done += printIntArray(chunk, sizeof(chunk), c.serials.data() + done, count - done);
        // Counts the serials left after this chunk. For the list of 60 the lines carry cont 37, 14
        // and 0.
        const int cont = static_cast<int>(count - done);
        // The text is used from chunk + 1 because printIntArray puts a separator before the first
        // number too, and the line must not show it.
        expected.push_back(
            isSub ? printed(".%06ld %5d %5d D Jog     : R %s:%u -> R %s:%s genOn M[%s:%x] cont:%d  "
                            ":%s #%u\n",
                            us, pid, tid, type, reqSerial, sub, chunk + 1, module, c.moduleId, cont,
                            caller.c_str(), serial)
                  : printed(".%06ld %5d %5d D Jog     : R %s:%s M[%s:%x] - (discard) cont:%d  :%s "
                            "#%u\n",
                            us, pid, tid, type, chunk + 1, module, c.moduleId, cont, caller.c_str(),
                            serial));
      }
      const uint64_t ticks = ticksShowing(writer, nanos);
      if (isSub) {
        // The serials are laid out directly behind the fixed fields, so the storage is sized by
        // their number. The caller name is only a pointer, which is why it may have the full
        // MAX_NAME_LEN characters.
        Sized<LogSubreqs> r(count * sizeof(uint32_t));
        r->header.tid = tid;
        r->header.ticks = ticks;
        r->serial = serial;
        r->moduleId = c.moduleId;
        r->reqType = c.reqType;
        r->reqSerial = reqSerial;
        r->callerName = c.caller.c_str();
        r->subType = c.subType;
        r->count = static_cast<uint32_t>(count);
        memcpy(r->subSerials, c.serials.data(), count * sizeof(uint32_t));
        writer.onLogSubreqs(r.get());
      } else {
        Sized<LogDiscard> r(count * sizeof(uint32_t));
        r->header.tid = tid;
        r->header.ticks = ticks;
        r->serial = serial;
        r->moduleId = c.moduleId;
        r->reqType = c.reqType;
        r->callerName = c.caller.c_str();
        r->count = static_cast<uint32_t>(count);
        memcpy(r->serials, c.serials.data(), count * sizeof(uint32_t));
        writer.onLogDiscard(r.get());
      }
    }
  });
  EXPECT_EQ(expected, lines);
}

// A loss line goes just before the record after the gap, stamped with that record's time.
TEST(FileJogWriterFormat, LossLinesMatchTheirPrintfFormat) {
  struct Case {
    LossReason reason;
    uint64_t count;
  };
  // A count of 1 selects the singular "record". The last count, 4294967296, no longer fits into 32
  // bits and would show as 0 if it were narrowed on the way.
  const Case cases[] = {{LossReason::Bound, 1},
                        {LossReason::NoMemory, 2},
                        {LossReason::HistoryDiscarded, 1000000007},
                        {LossReason::LimitedDump, UINT32_MAX + 1ull}};
  const int pid = static_cast<int>(getpid());
  // The record carries the real thread ID of the test, so the loss line and the record's own line
  // are expected with the same one.
  const int tid = static_cast<int>(currentTid());
  std::vector<std::string> expected;
  const std::vector<std::string> lines = linesOf([&](FileJogWriter& writer) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const int64_t nanos = kNanoEdges[i % std::size(kNanoEdges)];
      // The note only registers the loss. The line appears when the next record is written, hence
      // the two expected lines per round, loss first.
      writer.noteLostBefore(c.count, c.reason);
      Built<LogDetails> r;
      r->header.tid = tid;
      r->header.ticks = ticksShowing(writer, nanos);
      r->detailsType = DETAILS_INFO;
      // The tag stays empty from the zeroed storage and prints as eight spaces before the colon.
      r->text = "after";
      writer.onLogDetails(r.get());
      const long us = static_cast<long>(nanos / 1000);
      expected.push_back(printed(".%06ld %5d %5d W JogFile : %llu %s lost (%s)\n", us, pid, tid,
                                 static_cast<unsigned long long>(c.count),
                                 c.count == 1 ? "record" : "records",
                                 writer.losses().textOf(c.reason)));
      expected.push_back(printed(".%06ld %5d %5d I         : after\n", us, pid, tid));
    }
  });
  EXPECT_EQ(expected, lines);
}

TEST(FileJogWriterFormat, CrashHeaderMatchesItsPrintfFormat) {
  const char* const names[] = {"SIGABRT", "SIGSEGV", "SIGBUS"};
  // The addresses cover null, the step from one hex digit to two (0xf, 0x10) and the widest
  // pointer. The expected text comes from the platform's own %p, so null is compared in whatever
  // spelling the C library has.
  const uintptr_t addresses[] = {0, 1, 0xf, 0x10, 0xdeadbeef, 0x7fff12345678, UINTPTR_MAX};
  JogTest::TempDir dir;
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  ASSERT_TRUE(writer.open(true, "NE_", true));
  std::string expected;
  for (const char* name : names) {
    for (const uintptr_t address : addresses) {
      const void* pointer = reinterpret_cast<const void*>(address);
      writer.writeCrashHeader(name, pointer);
      expected += printed("%s : addr = %p\n", name, pointer);
    }
  }
  const std::string path = writer.getPath();
  writer.close();
  // The file is compared whole and without cutting a time, since crash header lines begin directly
  // with the signal name.
  EXPECT_EQ(expected, FileJogTest::readFile(path));
}

TEST(FileJogWriterFormat, FileNamesMatchTheirPrintfFormat) {
  // %02d is a minimum width that counts the sign: 1 gives "01", 100 gives "100" and -1 stays "-1".
  constexpr const char* kPattern = "%s/cam_jog_%d_%s%s_%02d.txt";
  const std::string longPrefix(FileJogWriter::kPrefixMax - 1, 'P');
  const char* const folders[] = {"/sdcard/cam_jog", ""};
  const int32_t pids[] = {0, 1234, INT32_MAX, -1, INT32_MIN};
  const char* const prefixes[] = {"", "NE_", longPrefix.c_str()};
  const char* const stamps[] = {"2024_0131_235959", ""};
  const int32_t seqs[] = {1, 9, 10, 99, 100, INT32_MAX, 0, -1, -10, INT32_MIN};
  // The nested loops try every combination: 2 folders, 5 process IDs, 3 prefixes, 2 stamps and 10
  // sequence numbers make 600 names.
  for (const char* folder : folders) {
    for (const int32_t pid : pids) {
      for (const char* prefix : prefixes) {
        for (const char* stamp : stamps) {
          for (const int32_t seq : seqs) {
            char out[FileJogWriter::kPathMax];
            ASSERT_TRUE(
                FileJogWriter::formatFileName(out, sizeof(out), folder, pid, prefix, stamp, seq));
            EXPECT_EQ(printed(kPattern, folder, pid, prefix, stamp, seq), out);
          }
        }
      }
    }
  }
  // At the length limit: a path of cap - 1 characters fits, one more does not and leaves "".
  const std::string tail = printed("/cam_jog_%d_%s%s_%02d.txt", 1234, "NE_", "2024_0131_235959", 7);
  for (const size_t extra : {0, 1, 2}) {
    // The complete path gets kPathMax - 2, kPathMax - 1 and kPathMax characters for extra 0, 1 and
    // 2. The last leaves no byte for the terminator and must be refused.
    const std::string folder(FileJogWriter::kPathMax - tail.size() - 2 + extra, 'f');
    char out[FileJogWriter::kPathMax];
    // Filling the buffer first makes a missing terminator or an untouched result visible: after a
    // refusal the text must be empty, not a row of x.
    memset(out, 'x', sizeof(out));
    const bool fits = FileJogWriter::formatFileName(out, sizeof(out), folder.c_str(), 1234, "NE_",
                                                    "2024_0131_235959", 7);
    EXPECT_EQ(extra < 2, fits) << extra;
    EXPECT_EQ(fits ? folder + tail : std::string(), out) << extra;
  }

  // The writer names its files so: the crash series of this process.
  JogTest::TempDir dir;
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  ASSERT_TRUE(writer.open(true, "NE_", true));
  const std::string path = writer.getPath();
  // The name ends in a 16-character stamp such as 2024_0131_235959 and the 7 characters of
  // "_01.txt". The test cannot know the stamp in advance, so it takes it from the path and checks
  // everything around it.
  const size_t stampAt = path.size() - strlen("_01.txt") - 16;
  EXPECT_EQ(printed(kPattern, dir.path().c_str(), static_cast<int>(getpid()), "NE_",
                    path.substr(stampAt, 16).c_str(), 1),
            path);
}

TEST(FileJogWriterInvariants, OpenWithAFileOpenEndsTheProcessInCheckedBuilds) {
  JogTest::TempDir dir;
  // The second open is expected to abort the process, so it runs in a child and the parent
  // inspects how that ended.
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    FileJogWriter writer;
    writer.setFolder(dir.path().c_str());
    ASSERT_TRUE(writer.open(true, "", true));
    writer.open(false, "", true);
  });
  // With the checks compiled in, the child must die of SIGABRT and name the broken rule on stderr.
  // Without them the same second open must let it exit normally with code 0.
  if (JOG_INVARIANTS_CHECKED) {
    EXPECT_TRUE(child.signaled && child.signal == SIGABRT) << child.stderrText;
    EXPECT_NE(std::string::npos,
              child.stderrText.find("Jog: invariant broken: FileJogWriter::open with a file open"))
        << child.stderrText;
  } else {
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.stderrText;
  }
}

}  // namespace
