// Host platform layer: properties, log layout and level, trace markers and tags; and the shared
// test helpers that the other suites rely on.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JogTestSupport.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"
#include "jogplatform/Trace.h"

namespace {

using JogTest::ChildResult;
using JogTest::runInChild;

// The property these tests drive the trace tags with: its value is read as an integer and comes
// back from atrace_get_enabled_tags() as a bit mask, whether it was set by the setter or loaded
// from a file.
constexpr const char* kTagsKey = "debug.atrace.tags.enableflags";

// A final newline adds no empty line, while an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". The line counts checked on log output rest on this. Empty text gives an empty
// vector.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A file that cannot be opened reads as an empty string, which parseTraceFile then reports as a
// failure because it expects at least the header.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces what the file held. The stream is closed when the function returns, so a reload that
// follows sees the whole content.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::trunc);
  out << content;
}

// Walks a line piece by piece; the first piece that does not match clears ok.
class Cursor {
 public:
  // The cursor keeps a reference to the text, not a copy, so the string must outlive it and must
  // not be a temporary. A start position lets parseTraceFile begin in the middle of a line, after
  // the thread name.
  explicit Cursor(const std::string& text, size_t pos = 0) : mText(text), mPos(pos) {}
  bool ok() const { return mOk; }
  size_t pos() const { return mPos; }
  // When fewer characters are left than the piece has, compare() reports a difference and the
  // cursor fails. mPos stays within the text in every method here, so compare() and substr() do
  // not throw for a position out of range.
  void literal(const char* piece) {
    const size_t n = strlen(piece);
    if (mOk && mText.compare(mPos, n, piece) == 0) {
      mPos += n;
    } else {
      mOk = false;
    }
  }
  // exactly `count` digits, or at least one when count is 0
  long number(size_t count = 0) {
    // With a count, reading stops after that many digits: number(2) on "123" takes 12 and leaves
    // "3" for the next piece to reject, and number(3) on "12 " fails because it found two digits.
    // No sign is accepted. The returned value has a meaning only while ok() holds.
    size_t n = 0;
    long value = 0;
    while (mOk && mPos + n < mText.size() && isdigit(static_cast<unsigned char>(mText[mPos + n])) &&
           (count == 0 || n < count)) {
      value = value * 10 + (mText[mPos + n] - '0');
      ++n;
    }
    if (n == 0 || (count != 0 && n != count)) mOk = false;
    mPos += n;
    return value;
  }
  // Needs at least one blank and takes as many as follow, since the log pads its process and
  // thread ids to a width.
  void spaces() {
    const size_t start = mPos;
    while (mPos < mText.size() && mText[mPos] == ' ') ++mPos;
    if (mPos == start) mOk = false;
  }
  char oneOf(const char* set) {
    // The bounds check must come before strchr: at the end of the text mText[mPos] is the null
    // character, which strchr finds as the terminator of any set, and the cursor would step past
    // the end.
    if (!mOk || mPos >= mText.size() || strchr(set, mText[mPos]) == nullptr) {
      mOk = false;
      return 0;
    }
    return mText[mPos++];
  }
  // Text up to (not including) the first `stop`, which must follow.
  std::string upTo(char stop) {
    // The stop character is left for the caller to match with literal(). An empty piece is valid:
    // a log line with an empty tag has its ':' right at the cursor and gives "".
    const size_t end = mText.find(stop, mPos);
    if (!mOk || end == std::string::npos) {
      mOk = false;
      return std::string();
    }
    std::string piece = mText.substr(mPos, end - mPos);
    mPos = end;
    return piece;
  }
  // Returns an empty string both after a failure and at the end of the text, so a caller has to
  // ask ok() to tell the two apart. The cursor does not move.
  std::string rest() { return mOk ? mText.substr(mPos) : std::string(); }

 private:
  const std::string& mText;
  size_t mPos;
  bool mOk = true;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : mName(name) {
    // The old value is copied into mOld before setenv, because the pointer from getenv may no
    // longer be valid once the variable changes. mHad keeps a variable that was unset apart from
    // one that was set to an empty string.
    const char* old = getenv(name);
    mHad = old != nullptr;
    if (mHad) mOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (mHad) {
      setenv(mName.c_str(), mOld.c_str(), 1);
    } else {
      unsetenv(mName.c_str());
    }
  }

 private:
  std::string mName;
  bool mHad = false;
  std::string mOld;
};

// ---------------------------------------------------------------------------------------------
// Properties

// Each test loads its own properties file and leaves an empty table behind.
class PropertiesTest : public ::testing::Test {
 protected:
  // The file must be written and the variable set before the reload, which is what reads them.
  // Call this once per test: reset() builds the new ScopedEnv before it destroys the old one, so
  // after a second call the first guard's destructor would put the original value back over the
  // new path.
  void load(const std::string& content) {
    const std::string path = mDir.path() + "/jog.properties";
    writeFile(path, content);
    mEnv.reset(new ScopedEnv("JOG_PROPERTIES", path));
    Optik::Host::reloadProperties();
  }
  // The property table is shared by the whole test process, so values left here would reach later
  // tests. clearProperties() empties it without reading a file again.
  void TearDown() override {
    mEnv.reset();
    Optik::Host::clearProperties();
  }

  // The directory lives as long as the fixture, so a test can call reloadProperties() again and
  // still find the file that load() wrote.
  JogTest::TempDir mDir;
  std::unique_ptr<ScopedEnv> mEnv;
};

TEST_F(PropertiesTest, IntegersParseLikeCLiteralsAndMalformedTextGivesTheDefault) {
  load(
      "dec=42\n"
      "neg=-17\n"
      "plus=+5\n"
      "hex=0x904000\n"
      "upper=0XFF\n"
      "mask=0xFFFFF000\n"
      "oct=010\n"
      "zero=0\n"
      "spaced=   7   \n"
      "min32=-0x80000000\n"
      "over32=0x1FFFFFFFF\n"
      "under32=-2147483649\n"
      "max64=9223372036854775807\n"
      "min64=-9223372036854775808\n"
      "over64=9223372036854775808\n"
      "trailing=12x\n"
      "inner=1 2\n"
      "hexonly=0x\n"
      "signonly=-\n"
      "badoct=09\n"
      "badhex=0xG\n"
      "float=1.5\n"
      "suffix=10u\n"
      "word=abc\n"
      "empty=\n");
  struct Case {
    const char* key;
    int32_t int32;
    int64_t int64;
  };
  // No row of the table parses to -99, so reading -99 proves that the default was returned and not
  // a parsed value.
  constexpr int32_t d32 = -99;
  constexpr int64_t d64 = -99;
  // Rows with two different results sit at the edge of 32 bits. "mask" is accepted as a bit
  // pattern: 0xFFFFF000 reads as -4096 in 32 bits and as 4294963200 in 64. "over32" needs 33 bits
  // and "under32" is one below INT32_MIN, so they give the default in 32 bits only. "over64" is
  // one above INT64_MAX and gives it in both. "badoct" shows that the leading 0 selects octal,
  // where 9 is no digit.
  const Case cases[] = {
      {"dec", 42, 42},
      {"neg", -17, -17},
      {"plus", 5, 5},
      {"hex", 0x904000, 0x904000},
      {"upper", 255, 255},
      {"mask", static_cast<int32_t>(0xFFFFF000u), 0xFFFFF000ll},
      {"oct", 8, 8},
      {"zero", 0, 0},
      {"spaced", 7, 7},
      {"min32", INT32_MIN, INT32_MIN},
      {"over32", d32, 0x1FFFFFFFFll},
      {"under32", d32, -2147483649ll},
      {"max64", d32, INT64_MAX},
      {"min64", d32, INT64_MIN},
      {"over64", d32, d64},
      {"trailing", d32, d64},
      {"inner", d32, d64},
      {"hexonly", d32, d64},
      {"signonly", d32, d64},
      {"badoct", d32, d64},
      {"badhex", d32, d64},
      {"float", d32, d64},
      {"suffix", d32, d64},
      {"word", d32, d64},
      {"empty", d32, d64},
      {"missing", d32, d64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(property_get_int32(c.key, d32), c.int32);
    EXPECT_EQ(property_get_int64(c.key, d64), c.int64);
    // The readers in the Optik namespace must agree with the global functions on the same text and
    // default.
    EXPECT_EQ(Optik::Utils::Properties::property_get_int32(c.key, d32), c.int32);
    EXPECT_EQ(Optik::Utils::Properties::property_get_int64(c.key, d64), c.int64);
  }
}

TEST_F(PropertiesTest, FileLinesAreTrimmedAndCommentsAndJunkIgnored) {
  load(
      "# a comment=1\n"
      "   # indented comment=1\n"
      "\n"
      "   \t\n"
      "no equals sign\n"
      "=novalue\n"
      "  padded.key  =  padded value  \n"
      "eq=a=b\n"
      "crlf=yes\r\n"
      "dup=1\n"
      "dup=2\n"
      "last=no newline");
  struct Case {
    const char* key;
    const char* value;  // null: unset
  };
  // The first three keys are the text a comment or a line without '=' would leave if it were
  // stored by mistake, and the empty key is what "=novalue" would leave. "eq" shows that a line is
  // split at its first '=', "crlf" that the carriage return is trimmed, "dup" that the later line
  // wins.
  const Case cases[] = {
      {"# a comment", nullptr},
      {"#", nullptr},
      {"no equals sign", nullptr},
      {"", nullptr},
      {"padded.key", "padded value"},
      {"eq", "a=b"},
      {"crlf", "yes"},
      {"dup", "2"},
      {"last", "no newline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    char value[PROPERTY_VALUE_MAX];
    // The return value is the length of what was written to the buffer, and that holds for the
    // default too: an unset key gives 9 for "<default>".
    const int len = property_get(c.key, value, "<default>");
    EXPECT_EQ(Optik::Host::hasProperty(c.key), c.value != nullptr);
    const std::string expected = c.value != nullptr ? c.value : "<default>";
    EXPECT_EQ(value, expected);
    EXPECT_EQ(len, static_cast<int>(expected.size()));
  }
}

TEST_F(PropertiesTest, ValuesAreCutToTheValueMaximum) {
  const std::string longValue(200, 'v');
  load("long=" + longValue + "\n");
  // The buffer is larger than PROPERTY_VALUE_MAX and filled with 'x', so a write past the
  // permitted size shows up as a changed byte. The maximum counts the terminator, which leaves
  // PROPERTY_VALUE_MAX - 1 characters for the value.
  char value[128];
  memset(value, 'x', sizeof(value));
  EXPECT_EQ(property_get("long", value, ""), PROPERTY_VALUE_MAX - 1);
  EXPECT_EQ(std::string(value), longValue.substr(0, PROPERTY_VALUE_MAX - 1));
  EXPECT_EQ(value[PROPERTY_VALUE_MAX], 'x');  // nothing written past the terminator

  // A default is cut to the same length as a stored value. A null default gives an empty string
  // and length 0, and a null key gives the default.
  EXPECT_EQ(property_get("unset", value, longValue.c_str()), PROPERTY_VALUE_MAX - 1);
  EXPECT_EQ(property_get("unset", value, nullptr), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(property_get(nullptr, value, "d"), 1);
  EXPECT_STREQ(value, "d");
}

TEST_F(PropertiesTest, MissingOrUnreadableFileLeavesEveryKeyUnset) {
  load("present=1\n");
  ASSERT_EQ(property_get_int32("present", 0), 1);

  // A path that does not exist, a directory and an empty path. "present" was loaded just before,
  // so the checks also show that a reload drops the old table even when it finds nothing to read.
  for (const std::string& path : {mDir.path() + "/does-not-exist", mDir.path(), std::string()}) {
    SCOPED_TRACE(path);
    ScopedEnv env("JOG_PROPERTIES", path);
    Optik::Host::reloadProperties();
    EXPECT_FALSE(Optik::Host::hasProperty("present"));
    EXPECT_EQ(property_get_int32("present", 5), 5);
  }
  // Root may read a file whatever its mode bits say, so taking the permissions away proves nothing
  // there and the check is left out.
  if (geteuid() != 0) {
    const std::string locked = mDir.path() + "/locked.properties";
    writeFile(locked, "present=1\n");
    chmod(locked.c_str(), 0);
    ScopedEnv env("JOG_PROPERTIES", locked);
    Optik::Host::reloadProperties();
    EXPECT_FALSE(Optik::Host::hasProperty("present"));
  }
}

TEST_F(PropertiesTest, SetterOverridesTheFileAndClearAndReloadWork) {
  load("a=1\nb=2\n");
  Optik::Host::setProperty("a", "10");
  Optik::Host::setProperty("c", "0x30");
  EXPECT_EQ(property_get_int32("a", 0), 10);
  EXPECT_EQ(property_get_int32("b", 0), 2);
  EXPECT_EQ(property_get_int32("c", 0), 0x30);

  // A null value removes the key, even one that came from the file.
  Optik::Host::setProperty("b", nullptr);
  EXPECT_FALSE(Optik::Host::hasProperty("b"));
  EXPECT_EQ(property_get_int32("b", -1), -1);

  // An empty value reads as unset.
  Optik::Host::setProperty("a", "");
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("a", value, "dflt"), 4);
  EXPECT_STREQ(value, "dflt");

  Optik::Host::clearProperties();
  EXPECT_FALSE(Optik::Host::hasProperty("a"));
  EXPECT_FALSE(Optik::Host::hasProperty("c"));
  EXPECT_EQ(property_get_int32("b", -1), -1);  // the file is not read again

  // A reload builds the table from the file alone: "a" is 1 again and not the 10 set above, and
  // "c", which was only ever set by the setter, stays unset.
  Optik::Host::reloadProperties();
  EXPECT_EQ(property_get_int32("a", 0), 1);
  EXPECT_EQ(property_get_int32("b", 0), 2);
  EXPECT_FALSE(Optik::Host::hasProperty("c"));
}

TEST_F(PropertiesTest, ScopedPropertyRestoresThePreviousState) {
  load("kept=old\n");
  {
    JogTest::ScopedProperty changed("kept", "new");
    JogTest::ScopedProperty added("added", std::string("1"));
    // "kept2" was not set before: clearing a key that does not exist, and restoring that state
    // later, must work as well.
    JogTest::ScopedProperty removed("kept2", nullptr);
    char value[PROPERTY_VALUE_MAX];
    property_get("kept", value, "");
    EXPECT_STREQ(value, "new");
    EXPECT_TRUE(Optik::Host::hasProperty("added"));
    {
      // Each guard puts back the value it found when it was made. The inner one therefore returns
      // "kept" to "new", and the outer one later returns it to "old".
      JogTest::ScopedProperty cleared("kept", nullptr);
      EXPECT_FALSE(Optik::Host::hasProperty("kept"));
    }
    property_get("kept", value, "");
    EXPECT_STREQ(value, "new");
  }
  char value[PROPERTY_VALUE_MAX];
  property_get("kept", value, "");
  EXPECT_STREQ(value, "old");
  EXPECT_FALSE(Optik::Host::hasProperty("added"));
}

TEST_F(PropertiesTest, ConcurrentReadersAndWritersAgree) {
  load("shared=1\n");
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string own = "own." + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // Each thread writes a key of its own, so it must read back the number it just wrote
        // although the others change the same table. "shared" is written by none of them and must
        // stay 1 throughout. A failed ASSERT leaves only this thread's lambda; the other threads
        // run on.
        Optik::Host::setProperty(own.c_str(), std::to_string(i).c_str());
        ASSERT_EQ(property_get_int32(own.c_str(), -1), i);
        ASSERT_EQ(property_get_int32("shared", -1), 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// ---------------------------------------------------------------------------------------------
// Log

struct LogLine {
  int pid;
  int tid;
  char priority;
  std::string tag;
  std::string text;
  std::string prefix;  // everything before the text
};

// Every line of the text must be a threadtime line: "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message".
std::vector<LogLine> parseLog(const std::string& text) {
  std::vector<LogLine> lines;
  for (const std::string& line : splitLines(text)) {
    Cursor c(line);
    const long month = c.number(2);
    c.literal("-");
    const long day = c.number(2);
    c.literal(" ");
    const long hour = c.number(2);
    c.literal(":");
    const long minute = c.number(2);
    c.literal(":");
    const long second = c.number(2);
    c.literal(".");
    // Exactly three digits: with microseconds the next character would be a digit and spaces()
    // would fail.
    c.number(3);
    c.spaces();
    LogLine parsed;
    parsed.pid = static_cast<int>(c.number());
    c.spaces();
    parsed.tid = static_cast<int>(c.number());
    c.literal(" ");
    parsed.priority = c.oneOf("VDIWEF");
    c.literal(" ");
    parsed.tag = c.upTo(':');
    c.literal(": ");
    // Taken right after ": " so that it covers time, ids, priority and tag. After a failure pos()
    // is still within the line, so substr() is valid, and the entry is dropped below.
    parsed.prefix = line.substr(0, c.pos());
    parsed.text = c.rest();
    // ASSERT needs a function that returns void, so a malformed line is reported here and left out
    // of the result. The caller's check on the number of lines then fails too.
    EXPECT_TRUE(c.ok()) << "not a threadtime line: " << line;
    if (!c.ok()) continue;
    // Second 60 is allowed for a leap second.
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 &&
                second < 61)
        << line;
    EXPECT_EQ(parsed.tag.find(' '), std::string::npos) << line;
    lines.push_back(parsed);
  }
  return lines;
}

TEST(Log, EntriesUseTheThreadtimeLayoutOneLinePerTextLine) {
  const ChildResult child = runInChild([] {
    // The message carries the ids as the child sees them, so the ids in the line's prefix can be
    // compared with the real ones.
    __android_log_print(ANDROID_LOG_INFO, "Ids", "pid=%d tid=%d", getpid(), gettid());
    __android_log_print(ANDROID_LOG_DEBUG, "Jog", "one\ntwo\n\nthree\n");
    __android_log_print(ANDROID_LOG_WARN, "JogFile", "%s", "");
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "no tag");
  });
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.exitCode, 0);
  const std::vector<LogLine> lines = parseLog(child.stderrText);
  // Seven lines: one for "Ids", four for "one\ntwo\n\nthree\n", whose final newline adds none, one
  // for the empty message, which still prints its prefix, and one for the entry without a tag.
  ASSERT_EQ(lines.size(), 7u) << child.stderrText;

  EXPECT_EQ(lines[0].text,
            "pid=" + std::to_string(lines[0].pid) + " tid=" + std::to_string(lines[0].tid));
  EXPECT_EQ(lines[0].priority, 'I');
  EXPECT_EQ(lines[0].tag, "Ids");

  const char* texts[] = {"one", "two", "", "three"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[1 + i].text, texts[i]);
    EXPECT_EQ(lines[1 + i].priority, 'D');
    EXPECT_EQ(lines[1 + i].tag, "Jog");
    EXPECT_EQ(lines[1 + i].prefix, lines[1].prefix);  // one entry, one time stamp
  }
  EXPECT_EQ(lines[5].priority, 'W');
  EXPECT_EQ(lines[5].tag, "JogFile");
  EXPECT_EQ(lines[5].text, "");
  EXPECT_EQ(lines[6].priority, 'E');
  EXPECT_EQ(lines[6].tag, "");  // a null tag prints as an empty one
  EXPECT_EQ(lines[6].text, "no tag");
}

TEST(Log, ANewlineInATagNeverStartsALineOfItsOwn) {
  const ChildResult child = runInChild([] {
    __android_log_print(ANDROID_LOG_INFO, "Node\nForged", "text");
    // Escaped, a tag of newlines would pass its room in the prefix: it is cut at whole escapes.
    __android_log_print(ANDROID_LOG_INFO, std::string(100, '\n').c_str(), "long");
  });
  ASSERT_EQ(child.exitCode, 0);
  const std::vector<LogLine> lines = parseLog(child.stderrText);
  ASSERT_EQ(lines.size(), 2u) << child.stderrText;
  EXPECT_EQ(lines[0].tag, "Node\\nForged");
  EXPECT_EQ(lines[0].text, "text");
  std::string escapes;
  // The 100 newlines would take 200 characters once escaped; 64 whole escapes, 128 characters, are
  // what remains.
  for (int i = 0; i < 64; ++i) escapes += "\\n";
  EXPECT_EQ(lines[1].tag, escapes);
  EXPECT_EQ(lines[1].text, "long");
}

TEST(Log, PriorityLettersAndLevelFilter) {
  struct Case {
    const char* level;  // JOG_LOG_LEVEL, null: unset
    const char* letters;
  };
  // The level is accepted in lower case as well ("e"), "S" silences even fatal entries, and an
  // unknown letter acts like an unset variable and lets all priorities through.
  const Case cases[] = {
      {nullptr, "VDIWEF"}, {"V", "VDIWEF"}, {"D", "DIWEF"}, {"I", "IWEF"},   {"W", "WEF"},
      {"e", "EF"},         {"F", "F"},      {"S", ""},      {"?", "VDIWEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level != nullptr ? c.level : "(unset)");
    const ChildResult child = runInChild([&] {
      if (c.level != nullptr) {
        setenv("JOG_LOG_LEVEL", c.level, 1);
      } else {
        unsetenv("JOG_LOG_LEVEL");
      }
      // Changing the variable is not enough: the level has to be read again before the entries are
      // printed.
      Optik::Host::reloadLogLevel();
      // The Android priorities from VERBOSE to FATAL are consecutive numbers, so the loop prints
      // one entry for each of the six letters in "VDIWEF".
      for (int p = ANDROID_LOG_VERBOSE; p <= ANDROID_LOG_FATAL; ++p) {
        __android_log_print(p, "Lvl", "priority %d", p);
      }
    });
    ASSERT_EQ(child.exitCode, 0);
    std::string letters;
    for (const LogLine& line : parseLog(child.stderrText)) letters += line.priority;
    EXPECT_EQ(letters, c.letters);
  }
}

TEST(Log, HookTakesEveryEntryRegardlessOfLevel) {
  const ChildResult child = runInChild([] {
    // At level E the verbose entry below would be filtered out on standard error. That the capture
    // still gets it shows that the hook is served regardless of the filter.
    setenv("JOG_LOG_LEVEL", "E", 1);
    Optik::Host::reloadLogLevel();
    JogTest::LogCapture capture;
    __android_log_print(ANDROID_LOG_VERBOSE, "Hooked", "v %d\nsecond", 1);
    __android_log_print(ANDROID_LOG_ERROR, "Hooked", "e %s", "x");
    const std::vector<JogTest::LogEntry> entries = capture.entries();
    EXPECT_EQ(entries.size(), 2u);
    // EXPECT does not stop the test, so the size is tested again before the entries are indexed.
    // The hook gets an entry whole: the line break is still in its text.
    if (entries.size() == 2u) {
      EXPECT_EQ(entries[0].priority, ANDROID_LOG_VERBOSE);
      EXPECT_EQ(entries[0].tag, "Hooked");
      EXPECT_EQ(entries[0].text, "v 1\nsecond");
      EXPECT_EQ(entries[1].text, "e x");
    }
    EXPECT_TRUE(capture.contains("second"));
    EXPECT_EQ(capture.count("e"), 2u);
    capture.clear();
    EXPECT_TRUE(capture.entries().empty());
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.stderrText, "");  // nothing reached standard error
}

TEST(Log, LongMessagesAreCutAndManyLinesAllArrive) {
  const ChildResult child = runInChild([] {
    const std::string huge(10000, 'h');
    __android_log_print(ANDROID_LOG_INFO, "Long", "%s", huge.c_str());
    // More lines than one write holds: every line still comes out whole and in order.
    std::string many;
    // Together 3490 characters (10 lines of 7, 90 of 8 and 300 of 9), which is below the 4095 a
    // message is cut to, so none of the 400 lines may be missing.
    for (int i = 0; i < 400; ++i) many += "line " + std::to_string(i) + "\n";
    __android_log_print(ANDROID_LOG_INFO, "Many", "%s", many.c_str());
  });
  ASSERT_EQ(child.exitCode, 0);
  const std::vector<LogLine> lines = parseLog(child.stderrText);
  ASSERT_EQ(lines.size(), 401u);
  EXPECT_EQ(lines[0].text, std::string(4095, 'h'));
  for (int i = 0; i < 400; ++i) EXPECT_EQ(lines[1 + i].text, "line " + std::to_string(i));
}

TEST(Log, ConcurrentEntriesNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 300;
  const ChildResult child = runInChild([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEntries; ++i) {
          __android_log_print(ANDROID_LOG_DEBUG, "Mt", "%d.%d first\n%d.%d second", t, i, t, i);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  ASSERT_EQ(child.exitCode, 0);
  const std::vector<LogLine> lines = parseLog(child.stderrText);
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kThreads * kEntries));
  std::vector<int> next(kThreads, 0);
  // Lines are taken in pairs, because both lines of an entry must stand next to each other even
  // while four threads write.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    int t = -1, n = -1;
    // sscanf counts conversions, so it returns 2 even if " first" does not match. A pair in the
    // wrong order is caught by the comparison of the second line below. The range checks on t must
    // come before it is used as an index.
    ASSERT_EQ(sscanf(lines[i].text.c_str(), "%d.%d first", &t, &n), 2) << lines[i].text;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(n, next[t]++);  // each thread's entries in its own order
    EXPECT_EQ(lines[i + 1].text, std::to_string(t) + "." + std::to_string(n) + " second");
    EXPECT_EQ(lines[i + 1].tid, lines[i].tid);
  }
}

// ---------------------------------------------------------------------------------------------
// Trace

TEST(Trace, MarkersThroughTheHook) {
  JogTest::TraceCapture capture;
  const std::string pid = std::to_string(getpid());
  atrace_begin_body("frame");
  atrace_end_body();
  atrace_async_begin_body("AppRequest", 42);
  atrace_async_end_body("AppRequest", 42);
  atrace_int_body("queue", -5);
  atrace_async_begin_body("neg", -1);
  // The limit of 1023 characters covers the whole marker, not just the name. With a four-digit pid
  // "B|1234|" takes 7 of them, which leaves 1016 of the 3000 letters.
  atrace_begin_body(std::string(3000, 'n').c_str());
  const std::vector<std::string> expected = {
      "B|" + pid + "|frame",
      "E|" + pid,
      "S|" + pid + "|AppRequest|42",
      "F|" + pid + "|AppRequest|42",
      "C|" + pid + "|queue|-5",
      "S|" + pid + "|neg|-1",
      ("B|" + pid + "|" + std::string(3000, 'n')).substr(0, 1023),
  };
  EXPECT_EQ(capture.markers(), expected);
  EXPECT_EQ(capture.count("AppRequest"), 2u);
  capture.clear();
  EXPECT_TRUE(capture.markers().empty());
}

TEST(Trace, MarkersCarryTheChildPidAfterFork) {
  {
    JogTest::TraceCapture capture;
    atrace_end_body();  // the parent's pid is known before the fork
  }
  const ChildResult child = runInChild([] {
    JogTest::TraceCapture capture;
    atrace_end_body();
    const std::vector<std::string> markers = capture.markers();
    // getpid() runs in the child here, so a pid remembered from the parent's marker would make the
    // two differ.
    EXPECT_EQ(markers, std::vector<std::string>{"E|" + std::to_string(getpid())});
  });
  EXPECT_EQ(child.exitCode, 0) << child.stderrText;
}

// Markers into a JOG_TRACE_FILE; the output is reopened around each test.
class TraceFileTest : public ::testing::Test {
 protected:
  // The variable must point at the new file before the output is reset, so that the next opening
  // uses this test's path.
  void SetUp() override {
    mPath = mDir.path() + "/trace.txt";
    mEnv.reset(new ScopedEnv("JOG_TRACE_FILE", mPath));
    Optik::Host::resetTraceOutput();
  }
  void TearDown() override {
    // The output is let go before the variable is restored and before mDir removes the directory
    // that holds the file.
    Optik::Host::resetTraceOutput();
    mEnv.reset();
  }

  JogTest::TempDir mDir;
  std::string mPath;
  std::unique_ptr<ScopedEnv> mEnv;
};

struct FtraceLine {
  std::string comm;
  int tid;
  double seconds;
  std::string marker;
};

// Tells the clock markers, which the trace output writes by itself, from those a test emits.
constexpr const char* kClockMarker = "jog clock|real=";

// The header, then only well-formed marker lines; the clock markers go to clocks when given.
std::vector<FtraceLine> parseTraceFile(const std::string& text,
                                       std::vector<FtraceLine>* clocks = nullptr) {
  std::vector<FtraceLine> lines;
  const std::vector<std::string> all = splitLines(text);
  EXPECT_FALSE(all.empty());
  if (!all.empty()) {
    EXPECT_EQ(all[0], "# tracer: nop");
  }
  for (size_t i = 1; i < all.size(); ++i) {
    // Comment lines are accepted at positions 1 to 3 only, so the header has at most four lines. A
    // second header, written when the file is opened again, would stand further down and fail.
    if (all[i].rfind("#", 0) == 0) {
      EXPECT_LT(i, 4u) << "header line amid markers: " << all[i];
      continue;
    }
    // "<comm>-<tid> [000] .... <seconds.micros>: tracing_mark_write: <marker>"; comm may hold '-'.
    const std::string& line = all[i];
    // The thread name may contain '-', so the fixed field after the tid is found first and the
    // last '-' before it is the separator: "my-app-12 [000] .... " gives the name "my-app" and the
    // tid 12. A dash at position 0 would mean an empty name.
    const size_t task = line.find(" [000] .... ");
    const size_t dash = task != std::string::npos ? line.rfind('-', task) : std::string::npos;
    EXPECT_TRUE(dash != std::string::npos && dash > 0) << "not an ftrace line: " << line;
    if (dash == std::string::npos || dash == 0) continue;
    FtraceLine parsed;
    parsed.comm = line.substr(0, dash);
    Cursor c(line, dash + 1);
    parsed.tid = static_cast<int>(c.number());
    c.literal(" [000] .... ");
    const long seconds = c.number();
    c.literal(".");
    // Exactly six digits, because the value is divided by 1e6 below: "5.000123" becomes 5 + 123 /
    // 1e6.
    const long micros = c.number(6);
    c.literal(": tracing_mark_write: ");
    parsed.marker = c.rest();
    parsed.seconds = static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
    EXPECT_TRUE(c.ok()) << "not an ftrace line: " << line;
    if (!c.ok()) continue;
    if (parsed.marker.rfind(kClockMarker, 0) == 0) {
      if (clocks != nullptr) clocks->push_back(parsed);
    } else {
      lines.push_back(parsed);
    }
  }
  return lines;
}

TEST_F(TraceFileTest, FtraceTextUnderOneHeader) {
  const std::string pid = std::to_string(getpid());
  // A named thread gives the trace a known name to check. It is joined before the output is reset,
  // so its three markers belong to the first opening and the "req" marker to the second.
  std::thread([] {
    pthread_setname_np(pthread_self(), "jogtracer");
    atrace_begin_body("work");
    atrace_int_body("depth", 3);
    atrace_end_body();
  }).join();
  // Reopening a file that already has content adds no second header.
  Optik::Host::resetTraceOutput();
  atrace_async_begin_body("req", 7);

  std::vector<FtraceLine> clocks;
  const std::vector<FtraceLine> lines = parseTraceFile(readFile(mPath), &clocks);
  ASSERT_EQ(lines.size(), 4u);
  // Each opening of the output starts with a clock marker: the wall time, to map the trace's
  // clock to the log's.
  ASSERT_EQ(clocks.size(), 2u);
  const std::vector<std::string> all = splitLines(readFile(mPath));
  // Index 4 is the first line after the four header lines, so the clock marker comes ahead of the
  // test's own markers.
  EXPECT_NE(all[4].find(kClockMarker), std::string::npos) << all[4];
  long long real = 0;
  ASSERT_EQ(sscanf(clocks[0].marker.c_str(), "jog clock|real=%lld.", &real), 1) << clocks[0].marker;
  // The marker's whole seconds are compared with the current time; two seconds allow for the time
  // that passed since the file was opened.
  EXPECT_LE(std::llabs(real - static_cast<long long>(time(nullptr))), 2);
  EXPECT_EQ(lines[0].comm, "jogtracer");
  EXPECT_EQ(lines[0].tid, lines[2].tid);
  EXPECT_EQ(lines[0].marker, "B|" + pid + "|work");
  EXPECT_EQ(lines[1].marker, "C|" + pid + "|depth|3");
  EXPECT_EQ(lines[2].marker, "E|" + pid);
  EXPECT_EQ(lines[3].marker, "S|" + pid + "|req|7");
  EXPECT_EQ(lines[3].tid, gettid());
  // Times must not go back from one marker to the next, also across the reopening between the
  // third and the fourth.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].seconds, lines[i].seconds);
}

TEST_F(TraceFileTest, HookTakesMarkersInsteadOfTheFile) {
  {
    JogTest::TraceCapture capture;
    atrace_begin_body("hooked");
    EXPECT_EQ(capture.markers().size(), 1u);
  }
  // The capture has ended with its block, so this marker goes to the file. Finding exactly one
  // line there shows that "hooked" was not written as well.
  atrace_begin_body("filed");
  const std::vector<FtraceLine> lines = parseTraceFile(readFile(mPath));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].marker, "B|" + std::to_string(getpid()) + "|filed");
}

TEST_F(TraceFileTest, ConcurrentMarkersKeepWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kMarkers = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The 200 extra letters make the lines long, so that a line written in parts would easily be
      // mixed with another thread's.
      const std::string name = "thread" + std::to_string(t) + std::string(200, 'x');
      for (int i = 0; i < kMarkers; ++i) atrace_async_begin_body(name.c_str(), i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<FtraceLine> lines = parseTraceFile(readFile(mPath));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kMarkers));
  std::vector<int> next(kThreads, 0);
  for (const FtraceLine& line : lines) {
    int t = -1, cookie = -1;
    // "%*d" and "%*[x]" match without being counted, so the result 2 stands for the thread number
    // and the cookie. The cookie comes last, so the text before it must have matched too.
    ASSERT_EQ(sscanf(line.marker.c_str(), "S|%*d|thread%d%*[x]|%d", &t, &cookie), 2) << line.marker;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(cookie, next[t]++);
  }
}

TEST(TraceTags, FollowThePropertySetterAndReload) {
  struct Case {
    const char* value;  // null: cleared
    uint64_t tags;
  };
  // 0x400 and 1024 are the same bit, written in both notations. The third value is wider than 32
  // bits and must come back whole; text that is no number gives no tags, and a trailing blank does
  // no harm.
  const Case cases[] = {
      {"0x400", ATRACE_TAG_CAMERA},
      {"1024", 1024},
      {"0x7fffffffffff", 0x7fffffffffffull},
      {"junk", 0},
      {"0x400 ", 0x400},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(cleared)");
    JogTest::ScopedProperty tags(kTagsKey, c.value);
    EXPECT_EQ(atrace_get_enabled_tags(), c.tags);
  }

  JogTest::TempDir dir;
  const std::string path = dir.path() + "/tags.properties";
  writeFile(path, std::string(kTagsKey) + " = 0x404\n");
  {
    ScopedEnv env("JOG_PROPERTIES", path);
    Optik::Host::reloadProperties();
    EXPECT_EQ(atrace_get_enabled_tags(), 0x404u);
    // Tags are refreshed by clearing the table too, not only by the setter and the reload.
    Optik::Host::clearProperties();
    EXPECT_EQ(atrace_get_enabled_tags(), 0u);
  }
}

TEST(TraceTags, FirstUseReadsThePropertiesFile) {
  JogTest::TempDir dir;
  const std::string path = dir.path() + "/tags.properties";
  writeFile(path, std::string(kTagsKey) + "=0x400\n");
  // A fresh process image, so the file is read on first use and not by an explicit reload.
  const ChildResult child = runInChild([&] {
    setenv("JOG_PROPERTIES", path.c_str(), 1);
    freopen("/dev/null", "w", stdout);  // the helper's test report is not ours
    const std::string self = "/proc/self/exe";
    // The new process image runs only the helper test below. Standard error stays open across the
    // exec, so the line the helper prints there reaches the parent in stderrText.
    execl(self.c_str(), self.c_str(), "--gtest_filter=TraceTags.PrintForParent", nullptr);
    // Reached only when execl fails; the exit code 127 then fails the check in the parent.
    _exit(127);
  });
  ASSERT_EQ(child.exitCode, 0) << child.stderrText;
  EXPECT_NE(child.stderrText.find("tags=0x400"), std::string::npos) << child.stderrText;
}

// Run only by FirstUseReadsThePropertiesFile in its child.
TEST(TraceTags, PrintForParent) {
  // In an ordinary run of the suite without the variable there is nothing to report, so the helper
  // skips itself.
  if (getenv("JOG_PROPERTIES") == nullptr) {
    GTEST_SKIP() << "helper of FirstUseReadsThePropertiesFile";
  }
  fprintf(stderr, "tags=0x%llx\n", static_cast<unsigned long long>(atrace_get_enabled_tags()));
}

// ---------------------------------------------------------------------------------------------
// Test helpers

TEST(TestSupport, RunInChildReportsExitSignalAndStderr) {
  ChildResult r = runInChild([] { fprintf(stderr, "to stderr"); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.signaled);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.stderrText, "to stderr");

  r = runInChild([] { _exit(3); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 3);

  // A thrown int is no std::exception, and it too must end the child with the helper's own exit
  // code and a message.
  r = runInChild([] { throw 1; });
  EXPECT_EQ(r.exitCode, JogTest::kChildThrewExitCode);
  EXPECT_NE(r.stderrText.find("threw"), std::string::npos);

  r = runInChild([] {
    // With the default action in place, raise() ends the child by the signal itself, whatever
    // handler it inherited from the test process.
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
  });
  EXPECT_FALSE(r.exited);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.signal, SIGABRT);

  // The child closes its standard error long before it ends: still reaped, not timed out.
  r = runInChild([] {
    close(STDERR_FILENO);
    usleep(200 * 1000);
    _exit(4);
  });
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_FALSE(r.timedOut);
}

TEST(TestSupport, TempDirIsFreshAndRemovedWithItsContent) {
  std::string path;
  {
    JogTest::TempDir dir;
    // The path is copied out of the block, because it is checked again after the TempDir is gone.
    path = dir.path();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    JogTest::TempDir other;
    EXPECT_NE(other.path(), path);
    // A directory with content cannot be removed by a plain rmdir, so the nested file shows that
    // the removal goes down into subdirectories.
    ASSERT_EQ(mkdir((path + "/sub").c_str(), 0700), 0);
    writeFile(path + "/sub/file.txt", "content");
    writeFile(path + "/top.txt", "content");
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(TestSupport, CapturesNestAndTakeEntriesFromManyThreads) {
  JogTest::LogCapture outer;
  {
    JogTest::LogCapture inner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 500; ++i) __android_log_print(ANDROID_LOG_DEBUG, "Cap", "entry %d", i);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(inner.count("entry"), 2000u);
    // Each of the four threads logs "entry 499" once, as its last entry.
    EXPECT_EQ(inner.count("entry 499"), 4u);
  }
  __android_log_print(ANDROID_LOG_INFO, "Cap", "after");
  // The 2000 entries above went to the inner capture and were not passed on. Once it ends the
  // outer one receives entries again, so it holds just this one.
  EXPECT_EQ(outer.entries().size(), 1u);
  EXPECT_TRUE(outer.contains("after"));
}

}  // namespace
