// The capture at the call: a details macro with a capturable format hands the sink the format
// and its arguments; any other call is formatted at the call. Either way the line is the one
// vsnprintf prints.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "JogDetailsFormat.h"
#include "JogTestSupport.h"
#include "jog/JogDetails.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;

namespace {

// Checks that a details line captured as format plus argument bytes prints exactly as vsnprintf
// would. A macro call reaches a test sink, which stores one record per line: a captured line keeps
// its format pointer and a copy of the bytes, a line already formatted has a null format and no
// bytes. CaptureTest installs the sink type under test, and each test makes a call, takes its
// record with only() and compares the text with a literal or with expected(). The length can
// exceed the stored text, because the text is cut to its buffer and the length is not.
struct Line {
  bool captured;
  const char* format;
  std::vector<uint8_t> args;
  std::string text;
  size_t length;
};

// Takes text lines as they come and captured ones by formatting them itself, as a sink that
// keeps records would later.
class CapturingSink : public Jogger {
 public:
  void onLogEnter(uint32_t, const char*, RequestTypeId, uint32_t) override {}
  void onLogExit(uint32_t, const char*, RequestTypeId, uint32_t) override {}
  void onLogDetails(uint32_t, const char*, DetailsType, const char* text, size_t length) override {
    lines.push_back({false, nullptr, {}, text, length});
  }
  // The bytes are copied, so a test can format them again after the call. The format is kept as a
  // bare pointer, which therefore has to outlive the record; string literals do.
  void onLogDetailsArgs(uint32_t, const char*, DetailsType, const char* format, const uint8_t* args,
                        size_t argBytes) override {
    EXPECT_TRUE(validateCapturedDetails(args, argBytes));
    // Room for 1023 characters and the end mark. Longer lines are cut here, while length still
    // receives the full size.
    char text[1024];
    int length = 0;
    formatCapturedDetails(text, sizeof(text), format, args, argBytes, &length);
    lines.push_back({true, format, {args, args + argBytes}, text, static_cast<size_t>(length)});
  }
  void onLogFuncLife(uint32_t, const char*, const char*, FuncLifeTag) override {}
  void onLogFuncLifeExt(uint32_t, const char*, const char*, FuncLifeTag, int64_t, int64_t,
                        int64_t) override {}
  void onLogDiscard(uint32_t, const char*, RequestTypeId, const uint32_t*, size_t) override {}

  std::vector<Line> lines;
};

// Takes text only: the default onLogDetailsArgs formats for it.
class TextSink : public CapturingSink {
 public:
  // Names Jogger explicitly to step over CapturingSink's override. The default formats the line
  // and passes it to onLogDetails, so it is stored as not captured.
  void onLogDetailsArgs(uint32_t moduleId, const char* tag, DetailsType type, const char* format,
                        const uint8_t* args, size_t argBytes) override {
    Jogger::onLogDetailsArgs(moduleId, tag, type, format, args, argBytes);
  }
};

template <typename Sink>
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSavedSink = Jogger::sJogger.load();
    mSavedMode = Jogger::sMode.load();
    mSavedLevel = Jogger::sDetailsLevel.load();
    Jogger::sJogger.store(&sink);
    // File mode without the platform bit sends lines to the sink and not to the log; the log test
    // adds that bit itself.
    Jogger::sMode.store(kModeFile);
    Jogger::sDetailsLevel.store(DETAILS_VERBOSE);
  }
  void TearDown() override {
    // Must happen before the fixture goes, since the installed sink is its member.
    Jogger::sJogger.store(mSavedSink);
    Jogger::sMode.store(mSavedMode);
    Jogger::sDetailsLevel.store(mSavedLevel);
  }
  // Expects exactly one line since the last call and empties the list, so calls can follow one
  // another in a test. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; with no line it returns an empty record.
  Line only() {
    EXPECT_EQ(sink.lines.size(), 1u);
    Line line = sink.lines.empty() ? Line{} : sink.lines.back();
    sink.lines.clear();
    return line;
  }

  Sink sink;

 private:
  Jogger* mSavedSink = nullptr;
  uint32_t mSavedMode = 0;
  int32_t mSavedLevel = 0;
};

using DetailsCapture = CaptureTest<CapturingSink>;
using DetailsDefaultFormat = CaptureTest<TextSink>;

constexpr uint32_t kModule = 0x804001;  // processing-pipe layer, streaming path

// The reference text, cut at 1023 characters just as the sink cuts its own. The attribute lets the
// compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) std::string expected(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

enum Stage { kStagePreview = 3 };

}  // namespace

TEST_F(DetailsCapture, LiteralFormatsReachTheSinkAsArguments) {
  const char* const name = "P2Node";
  int local = 0;
  void* const address = &local;
  CAM_JOG_DETAILS_I(kModule, "T", "frame %u of %s at %p: %.2f ms", 42u, name, address, 12.345);
  Line line = only();
  EXPECT_TRUE(line.captured);
  EXPECT_EQ(line.text, expected("frame %u of %s at %p: %.2f ms", 42u, name, address, 12.345));
  EXPECT_EQ(line.length, line.text.size());

  // Every kind a component passes: promoted narrow types, enums, 64-bit values, floats.
  const short s = -7;
  const unsigned char c = 'z';
  const int64_t big = -1234567890123;
  const size_t count = 99;
  // 0.5f here and 0.5 in the expected call give the same text, as a float passed through variable
  // arguments becomes a double.
  CAM_JOG_DETAILS_D(kModule, "T", "%hd %c %d %d %lld %zu %g %s", s, c, true, kStagePreview,
                    static_cast<long long>(big), count, 0.5f, "end");
  line = only();
  EXPECT_TRUE(line.captured);
  EXPECT_EQ(line.text, expected("%hd %c %d %d %lld %zu %g %s", s, c, true, kStagePreview,
                                static_cast<long long>(big), count, 0.5, "end"));

  // The star takes 4 as its width and leaves 1 as the value, giving "1   "; %5s pads "ab" to five
  // places, and %% uses up no argument.
  JOG_LOG_DETAILS(kModule, "T", DETAILS_WARNING, "%5s|%-*d|%%", "ab", 4, 1);
  line = only();
  EXPECT_TRUE(line.captured);
  EXPECT_EQ(line.text, "   ab|1   |%");
}

TEST_F(DetailsCapture, TextsAreCopiedAndAddressesKept) {
  char text[] = "before";
  CAM_JOG_DETAILS_I(kModule, "T", "%s %p", text, static_cast<void*>(text));
  const Line line = only();
  ASSERT_TRUE(line.captured);
  // The text is in the blob, the address is a value: changing the buffer changes neither.
  snprintf(text, sizeof(text), "after");
  char again[1024];
  formatCapturedDetails(again, sizeof(again), line.format, line.args.data(), line.args.size());
  EXPECT_EQ(std::string(again), expected("before %p", static_cast<void*>(text)));

  // The same char pointer under %p stays an address; a null one under %s prints "(null)".
  const char* const null = nullptr;
  CAM_JOG_DETAILS_I(kModule, "T", "%p|%s|%.3s|%p", text, null, null, nullptr);
  const Line second = only();
  EXPECT_TRUE(second.captured);
  // What a null text prints under a precision of 3 is left to the C library: both sides only have
  // to agree.
  EXPECT_EQ(second.text, expected("%p|%s|%.3s|%p", static_cast<void*>(text), null, null, nullptr));

  // A precision bounds the read: the buffers below have no NUL.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  // Reads four characters, then three because of the star, then none, so no read goes past the
  // array.
  CAM_JOG_DETAILS_I(kModule, "T", "%.4s|%.*s|%.0s", unterminated, 3, unterminated, unterminated);
  EXPECT_EQ(only().text, "abcd|abc|");
}

TEST_F(DetailsCapture, LongTextsKeepTheirFullLength) {
  std::string first(700, 'a');
  std::string second(900, 'b');
  // Marks the last character of the first text, so losing its end would show in the comparison.
  first[699] = 'x';
  CAM_JOG_DETAILS_I(kModule, "T", "<%s|%s>", first.c_str(), second.c_str());
  const Line line = only();
  EXPECT_TRUE(line.captured);
  // 1603 in all, far more than the text holds: of its 1023 characters, 702 go to "<", the first
  // text and "|", which leaves 321 for the second.
  EXPECT_EQ(line.length, 1 + 700 + 1 + 900 + 1u);
  EXPECT_EQ(line.text, expected("<%s|%s>", first.c_str(), second.c_str()));
  // The copies together hold what a line shows, not both texts whole.
  EXPECT_LT(line.args.size(), kDetailsArgsMaxBytes);
}

TEST_F(DetailsCapture, CallsThePlanRefusesAreFormattedAtTheCall) {
  // The format is reached through a variable instead of standing in the call as a literal, so the
  // line arrives already formatted.
  const char* const notLiteral = "value %d of %s";
  CAM_JOG_DETAILS_I(kModule, "T", notLiteral, 3, "x");
  Line line = only();
  EXPECT_FALSE(line.captured);
  EXPECT_EQ(line.text, "value 3 of x");

  // %n writes into the caller's variable, so the formatting has to happen during the call; the 3
  // checked below is the length of "abc".
  int written = 0;
  CAM_JOG_DETAILS_I(kModule, "T", "abc%n|%d", &written, 5);
  line = only();
  EXPECT_FALSE(line.captured);
  EXPECT_EQ(line.text, "abc|5");
  EXPECT_EQ(written, 3);

  CAM_JOG_DETAILS_I(kModule, "T", "%Lf", 1.5L);
  line = only();
  EXPECT_FALSE(line.captured);
  EXPECT_EQ(line.text, "1.500000");

  CAM_JOG_DETAILS_I(kModule, "T", "%2$s %1$s", "world", "hello");
  line = only();
  EXPECT_FALSE(line.captured);
  EXPECT_EQ(line.text, "hello world");

  // Seventeen arguments, one more than a blob takes.
  CAM_JOG_DETAILS_I(kModule, "T", "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4,
                    5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17);
  line = only();
  EXPECT_FALSE(line.captured);
  EXPECT_EQ(line.text, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17");

  CAM_JOG_DETAILS_I(kModule, "T", "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5,
                    6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_TRUE(only().captured);  // sixteen is the most a blob holds
}

TEST_F(DetailsCapture, LogCopyIsFormattedAtTheCallWithTheErrorSuffix) {
  Jogger::sMode.store(kModePlatform | kModeFile);
  JogTest::LogCapture log;
  // The expected suffix contains the line number of the macro call, so that call must stay
  // directly below this line with nothing in between.
  const int line = __LINE__ + 1;
  CAM_JOG_DETAILS_E(kModule, "Tag", "lost %d frames on %s", 2, "P1");
  // The sink's copy carries no suffix; the function, line and file are added to the log's copy
  // alone.
  const Line sent = only();
  EXPECT_TRUE(sent.captured);
  EXPECT_EQ(sent.text, "lost 2 frames on P1");
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "lost 2 frames on P1 (TestBody){#" + std::to_string(line) + ":" +
                                 std::string(__FILE__) + "}");
}

TEST_F(DetailsDefaultFormat, SinksOfTextSeeTheLineAsBefore) {
  const std::string text(2000, 'q');
  CAM_JOG_DETAILS_I(kModule, "T", "%s", text.c_str());
  Line line = only();
  EXPECT_FALSE(line.captured);
  // The full length is reported although the text stops at 1023 characters.
  EXPECT_EQ(line.length, 2000u);
  EXPECT_EQ(line.text, text.substr(0, 1023));

  // The zero padding goes after the sign and fills to eight places: -3.14159 becomes "-003.142".
  CAM_JOG_DETAILS_I(kModule, "T", "%08.3f|%#x|%-4c|", -3.14159, 255u, 'k');
  line = only();
  EXPECT_EQ(line.text, "-003.142|0xff|k   |");
  EXPECT_EQ(line.length, line.text.size());
}
