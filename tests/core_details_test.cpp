// The details path: the level and mask gate and the routing by mode to the log and the sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JogTestSinks.h"
#include "JogTestSupport.h"
#include "jog/JogDetails.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;

namespace {

// Installs the recording sink and a configuration; puts the previous one back afterwards.
class DetailsTest : public ::testing::Test {
 protected:
  // The Jogger statics are shared by the whole process, so each is saved before the first store.
  // The default here lets every named type and any module with a layer and a path through to the
  // sink: file mode, the verbose level, all mask bits.
  void SetUp() override {
    mSavedSink = Jogger::sJogger.load();
    mSavedMode = Jogger::sMode.load();
    mSavedLevel = Jogger::sDetailsLevel.load();
    mSavedMask = Jogger::sNormalDetailsMask.load();
    Jogger::sJogger.store(&sink);
    configure(kModeFile, DETAILS_VERBOSE, 0xFFFFFFFF);
  }
  // gtest runs this after a failed ASSERT too. That matters because sJogger points at a member of
  // this fixture, which is destroyed right after the test.
  void TearDown() override {
    Jogger::sJogger.store(mSavedSink);
    Jogger::sMode.store(mSavedMode);
    Jogger::sDetailsLevel.store(mSavedLevel);
    Jogger::sNormalDetailsMask.store(mSavedMask);
  }
  static void configure(uint32_t mode, int32_t level, uint32_t mask) {
    Jogger::sMode.store(mode);
    Jogger::sDetailsLevel.store(level);
    Jogger::sNormalDetailsMask.store(mask);
  }

  JogTest::DetailsSink sink;

 private:
  Jogger* mSavedSink = nullptr;
  uint32_t mSavedMode = 0;
  int32_t mSavedLevel = 0;
  uint32_t mSavedMask = 0;
};

constexpr uint32_t kStreamingPipe = 0x804001;  // processing-pipe layer, streaming path

}  // namespace

TEST_F(DetailsTest, GateByTypeLevelAndDetailsMask) {
  // Types are numbered from 1 for errors to 6 for verbose. Apart from errors, a type passes only
  // when its number is not above the level. Info and higher must also match the mask in both layer
  // and path: kStreamingPipe, 0x804001, has layer bit 0x800000 and path bit 0x4000, so 0x01004000
  // shares the path but not the layer and is refused.
  struct Case {
    DetailsType type;
    int32_t level;
    uint32_t mask;
    bool pass;
  };
  const Case cases[] = {
      {DETAILS_ERROR, 1, 0, true},  // errors always pass
      {DETAILS_ERROR, 0, 0, true},
      {DETAILS_WARNING, 1, 0xFFFFFFFF, false},
      {DETAILS_WARNING, 2, 0, true},  // warnings ignore the mask
      {DETAILS_INFO, 2, 0xFFFFFFFF, false},
      {DETAILS_INFO, 3, 0xFFFFFFFF, true},
      {DETAILS_INFO, 3, 0, false},
      {DETAILS_INFO, 6, 0x00804000, true},
      {DETAILS_INFO, 6, 0x01004000, false},  // the module's layer is not enabled
      {DETAILS_INFO, 6, 0x00802000, false},  // the module's path is not enabled
      {DETAILS_DEBUG, 4, 0xFFFFFFFF, true},
      {DETAILS_DEBUG_EXTRA, 4, 0xFFFFFFFF, false},
      {DETAILS_DEBUG_EXTRA, 5, 0xFFFFFFFF, true},
      {DETAILS_VERBOSE, 5, 0xFFFFFFFF, false},
      {DETAILS_VERBOSE, 6, 0xFFFFFFFF, true},
      {static_cast<DetailsType>(0), 6, 0xFFFFFFFF, false},
      {static_cast<DetailsType>(-1), 1, 0xFFFFFFFF, false},  // below every level, yet not passed
  };
  for (const Case& c : cases) {
    configure(kModeFile, c.level, c.mask);
    // Lines of the case before must go, as the sink's count is compared with 0 or 1.
    sink.clear();
    EXPECT_EQ(detailsPass(kStreamingPipe, c.type), c.pass)
        << "type " << c.type << " level " << c.level << std::hex << " mask " << c.mask;
    JOG_LOG_DETAILS(kStreamingPipe, "T", c.type, "line %d", 1);
    EXPECT_EQ(sink.details().size(), c.pass ? 1u : 0u) << "type " << c.type << " level " << c.level;
    // The macro's inline gate is the same: a line it turns away does not evaluate its arguments.
    int evaluated = 0;
    CAM_JOG_DETAILS(kStreamingPipe, "T", c.type, "line %d", ++evaluated);
    EXPECT_EQ(evaluated, c.pass ? 1 : 0) << "type " << c.type << " level " << c.level;
  }
}

TEST_F(DetailsTest, RoutingByMode) {
  struct Case {
    uint32_t mode;
    bool toLog;
    bool toSink;
  };
  // Bit 1 routes to the log, 2 and 8 to the sink, and 16 alone to neither. Combinations add up: 17
  // is 16 + 1 and reaches the log only, 3 is 1 + 2 and reaches both.
  const Case cases[] = {{1, true, false},  {2, false, true},  {8, false, true},  {16, false, false},
                        {17, true, false}, {18, false, true}, {24, false, true}, {3, true, true}};
  for (const Case& c : cases) {
    configure(c.mode, DETAILS_VERBOSE, 0xFFFFFFFF);
    sink.clear();
    JogTest::LogCapture log;
    JOG_LOG_DETAILS(kStreamingPipe, "CamTag", DETAILS_INFO, "value %d of %s", 42, "x");
    EXPECT_EQ(log.count("value 42 of x"), c.toLog ? 1u : 0u) << "mode " << c.mode;
    // ASSERT, because details()[0] below needs an element.
    ASSERT_EQ(sink.details().size(), c.toSink ? 1u : 0u) << "mode " << c.mode;
    if (c.toLog) {
      const auto entries = log.entries();
      const JogTest::LogEntry& e = entries.at(0);
      EXPECT_EQ(e.priority, ANDROID_LOG_INFO);
      EXPECT_EQ(e.tag, "CamTag");
      EXPECT_EQ(e.text, "value 42 of x");
    }
    if (c.toSink) {
      const JogTest::DetailsLine call = sink.details()[0];
      EXPECT_EQ(call.moduleId, kStreamingPipe);
      EXPECT_EQ(call.tag, "CamTag");
      EXPECT_EQ(call.type, DETAILS_INFO);
      EXPECT_EQ(call.text, "value 42 of x");
      EXPECT_EQ(call.length, 13u);
    }
  }
}

TEST_F(DetailsTest, LogPrioritiesFollowTheDetailsType) {
  configure(kModePlatform, DETAILS_VERBOSE, 0xFFFFFFFF);
  JogTest::LogCapture log;
  // Errors are left out, since their log text carries a suffix that the plain "t%d" comparison
  // would not match. The two debug types share one log priority.
  const DetailsType types[] = {DETAILS_WARNING, DETAILS_INFO, DETAILS_DEBUG, DETAILS_DEBUG_EXTRA,
                               DETAILS_VERBOSE};
  const int priorities[] = {ANDROID_LOG_WARN, ANDROID_LOG_INFO, ANDROID_LOG_DEBUG,
                            ANDROID_LOG_DEBUG, ANDROID_LOG_VERBOSE};
  for (DetailsType t : types) JOG_LOG_DETAILS(kStreamingPipe, "P", t, "t%d", t);
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].priority, priorities[i]);
    EXPECT_EQ(entries[i].text, "t" + std::to_string(types[i]));
  }
}

TEST_F(DetailsTest, ErrorSuffixOnlyOnTheLogCopy) {
  // A mask of 0 would turn away info lines, but errors pass without it.
  configure(kModePlatform | kModeFile, DETAILS_VERBOSE, 0);
  JogTest::LogCapture log;
  // __LINE__ + 1 has to name the line of the macro below, so nothing may be put between the two.
  const int line = __LINE__ + 1;
  JOG_LOG_DETAILS(JOG_MODULE_ID, "Jog", DETAILS_ERROR, "broken %s", "pipe");
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(entries[0].tag, "Jog");
  // TestBody is the method gtest generates for a test, so that is the function name the suffix
  // shows.
  const std::string expected =
      "broken pipe (TestBody){#" + std::to_string(line) + ":" + std::string(__FILE__) + "}";
  EXPECT_EQ(entries[0].text, expected);
  ASSERT_EQ(sink.details().size(), 1u);
  EXPECT_EQ(sink.details()[0].text, "broken pipe");
  EXPECT_EQ(sink.details()[0].length, 11u);
  EXPECT_EQ(sink.details()[0].type, DETAILS_ERROR);
}

TEST_F(DetailsTest, LongTextReachesTheSinkCutWithItsFullLength) {
  configure(kModeFile, DETAILS_VERBOSE, 0xFFFFFFFF);
  const std::string text(2000, 'a');
  std::string marked = text;
  marked[1022] = 'b';  // the last character that fits
  marked[1023] = 'c';  // the first that does not
  JOG_LOG_DETAILS(kStreamingPipe, "T", DETAILS_INFO, "%s", marked.c_str());
  ASSERT_EQ(sink.details().size(), 1u);
  // The length tells of the whole text while the copy ends at 1023 characters, which with the
  // terminator fill 1024 bytes.
  EXPECT_EQ(sink.details()[0].length, 2000u);
  EXPECT_EQ(sink.details()[0].text.size(), 1023u);
  EXPECT_EQ(sink.details()[0].text, marked.substr(0, 1023));
}

TEST_F(DetailsTest, EmptyTextStillReachesTheSink) {
  // A formatted length of 0 is not a reason to drop the line: the sink gets one call with an empty
  // text.
  JOG_LOG_DETAILS(kStreamingPipe, "T", DETAILS_INFO, "%s", "");
  ASSERT_EQ(sink.details().size(), 1u);
  EXPECT_EQ(sink.details()[0].text, "");
  EXPECT_EQ(sink.details()[0].length, 0u);
}

// The 1024-byte bound is the sink copy's: the log copy carries the whole text, and an error's
// suffix follows the whole text, not a cut one.
TEST_F(DetailsTest, LongTextReachesTheLogWhole) {
  configure(kModePlatform | kModeFile, DETAILS_VERBOSE, 0xFFFFFFFF);
  JogTest::LogCapture log;
  // 1503 characters, with a tail unlike the rest, so a cut log line would differ in its end as
  // well as its length.
  const std::string text = std::string(1500, 'a') + "end";
  JOG_LOG_DETAILS(kStreamingPipe, "T", DETAILS_INFO, "%s", text.c_str());
  const int line = __LINE__ + 1;
  JOG_LOG_DETAILS(kStreamingPipe, "T", DETAILS_ERROR, "%s", text.c_str());
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, text);
  EXPECT_EQ(entries[1].text,
            text + " (TestBody){#" + std::to_string(line) + ":" + std::string(__FILE__) + "}");
  ASSERT_EQ(sink.details().size(), 2u);
  // The sink's copy of the error is cut at 1023 characters and its length is 1503: the suffix
  // counts in neither.
  EXPECT_EQ(sink.details()[1].text, text.substr(0, 1023));
  EXPECT_EQ(sink.details()[1].length, text.size());
}
