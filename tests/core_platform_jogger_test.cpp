// Every line of the platform log sink, the chunking of serial lists and the line counter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JogTestSupport.h"
#include "jog/PlatformJogger.h"

using namespace Optik::Utils::Jog;

namespace {

// Layer and path bits are set, yet the log shows "?" for this module's name. END does the same for
// request types.
constexpr uint32_t kUnknownModule = 0x101000;
const RequestTypeId kUnknownType = END;

std::vector<std::string> texts(const JogTest::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries()) out.push_back(e.text);
  return out;
}

// One parsed line of a serial list: the serials it shows, its cont value and its seq.
struct ListLine {
  std::vector<uint32_t> serials;
  size_t cont;
  unsigned seq;
};

// Parses "<head><list><middle>cont:<n>  :<caller> #<seq>" where list is "a,b,c".
ListLine parseListLine(const std::string& line, const std::string& head,
                       const std::string& middle) {
  // EXPECT is used throughout because ASSERT needs a function that returns void. Head and middle
  // must match exactly; what lies between is the list.
  ListLine out{};
  EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
  const size_t listEnd = line.find(middle, head.size());
  EXPECT_NE(listEnd, std::string::npos) << line;
  const std::string list = line.substr(head.size(), listEnd - head.size());
  size_t pos = 0;
  // The loop also runs at pos == list.size(), so a trailing comma is caught: in "1,22," pos
  // reaches 5 after the last comma and the item is empty. An empty list is caught the same way.
  while (pos <= list.size()) {
    const size_t comma = list.find(',', pos);
    const std::string item =
        list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    EXPECT_FALSE(item.empty()) << line;
    out.serials.push_back(static_cast<uint32_t>(std::stoul(item)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // The middle that callers pass ends with "cont:" already, so the search starts at listEnd and
  // not after it.
  const size_t contAt = line.find("cont:", listEnd);
  EXPECT_NE(contAt, std::string::npos) << line;
  out.cont = std::stoul(line.substr(contAt + 5));
  // The number is taken after the last #, as the line ends with it.
  out.seq = static_cast<unsigned>(std::stoul(line.substr(line.rfind('#') + 1)));
  return out;
}

// Checks that the lines show exactly the serials, in order, with cont counting down to 0.
void expectListCovers(const std::vector<std::string>& lines, const std::vector<uint32_t>& serials,
                      const std::string& head, const std::string& middle) {
  ASSERT_FALSE(lines.empty());
  std::vector<uint32_t> seen;
  unsigned firstSeq = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ListLine l = parseListLine(lines[i], head, middle);
    EXPECT_FALSE(l.serials.empty());
    seen.insert(seen.end(), l.serials.begin(), l.serials.end());
    // cont is how many serials are still to come after this line. Forty serials at 11 a line give
    // 29, 18, 7 and 0.
    EXPECT_EQ(l.cont, serials.size() - seen.size()) << lines[i];
    if (i == 0) firstSeq = l.seq;
    // Numbers follow each other without a gap, which holds only while nothing else writes to the
    // same sink.
    EXPECT_EQ(l.seq, firstSeq + i);
  }
  // Comparing the joined list in order shows loss, repeats and swaps at once.
  EXPECT_EQ(seen, serials);
}

}  // namespace

TEST(PlatformJogger, RequestLines) {
  PlatformJogger sink;
  JogTest::LogCapture log;
  sink.onLogEnter(JOG_MODULE_ID, "X", AppRequest, 7);
  sink.onLogExit(JOG_MODULE_ID, "X", AppRequest, 7);
  // 4294967295 must print unsigned, and names not known become "?" while the hexadecimal id stays.
  sink.onLogEnter(kUnknownModule, "node", kUnknownType, 4294967295u);
  sink.onLogExit(0x404001, "P2S", PipelineFrame, 0);
  const std::vector<std::string> expected = {
      "R AppRequest:7 M[Jog:40087001] +  :X #0",
      "R AppRequest:7 M[Jog:40087001] -  :X #1",
      "R ?:4294967295 M[?:101000] +  :node #2",
      "R PipelineFrame:0 M[P2StreamingNode:404001] -  :P2S #3",
  };
  EXPECT_EQ(texts(log), expected);
  for (const auto& e : log.entries()) {
    EXPECT_EQ(e.priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(e.tag, "Jog");
  }
}

TEST(PlatformJogger, SubreqAndDiscardLines) {
  PlatformJogger sink;
  JogTest::LogCapture log;
  const uint32_t one[] = {9};
  const uint32_t three[] = {1, 22, 333};
  sink.onLogSubreqs(JOG_MODULE_ID, "X", AppRequest, 7, PipelineFrame, one, 1);
  sink.onLogSubreqs(JOG_MODULE_ID, "X", AppRequest, 7, PipelineFrame, three, 3);
  // A count of 0 prints nothing and uses up no line number: the next expected line is #2, directly
  // after #1.
  sink.onLogSubreqs(JOG_MODULE_ID, "X", AppRequest, 7, PipelineFrame, three, 0);
  sink.onLogSubreqs(kUnknownModule, "X", kUnknownType, 7, kUnknownType, one, 1);
  sink.onLogDiscard(0x187001, "dev", AppRequest, one, 1);
  sink.onLogDiscard(0x187001, "dev", AppRequest, three, 3);
  sink.onLogDiscard(0x187001, "dev", AppRequest, three, 0);
  sink.onLogDiscard(kUnknownModule, "dev", kUnknownType, three, 2);
  // A single serial has no cont field; two or more have one, even when cont is 0 because the list
  // fits.
  const std::vector<std::string> expected = {
      "R AppRequest:7 -> R PipelineFrame:9 genOn M[Jog:40087001]  :X #0",
      "R AppRequest:7 -> R PipelineFrame:1,22,333 genOn M[Jog:40087001] cont:0  :X #1",
      "R ?:7 -> R ?:9 genOn M[?:101000]  :X #2",
      "R AppRequest:9 M[CamDevice:187001] - (discard)  :dev #3",
      "R AppRequest:1,22,333 M[CamDevice:187001] - (discard) cont:0  :dev #4",
      "R ?:1,22 M[?:101000] - (discard) cont:0  :dev #5",
  };
  EXPECT_EQ(texts(log), expected);
  for (const auto& e : log.entries()) {
    EXPECT_EQ(e.priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(e.tag, "Jog");
  }
}

TEST(PlatformJogger, FuncLifeLines) {
  PlatformJogger sink;
  JogTest::LogCapture log;
  sink.onLogFuncLife(JOG_MODULE_ID, "CamTag", "func", FUNCLIFE_ENTER);
  sink.onLogFuncLife(JOG_MODULE_ID, "CamTag", "func", FUNCLIFE_EXIT);
  sink.onLogFuncLife(JOG_MODULE_ID, "CamTag", "scope", FUNCLIFE_SCOPE_ENTER);
  sink.onLogFuncLife(JOG_MODULE_ID, "CamTag", "scope", FUNCLIFE_SCOPE_EXIT);
  sink.onLogFuncLife(kUnknownModule, "CamTag", "section", FUNCLIFE_SECTION_EXIT);
  sink.onLogFuncLife(kUnknownModule, "CamTag", "f", FUNCLIFE_ENTER);
  // The three extra values print as 64-bit hexadecimal bit patterns: -1 becomes 0xffffffffffffffff
  // and INT64_MIN 0x8000000000000000.
  sink.onLogFuncLifeExt(0x207001, "PM", "configure", FUNCLIFE_ENTER, 1, 0xff, -1);
  sink.onLogFuncLifeExt(0x207001, "PM", "configure", FUNCLIFE_EXIT, 0, 0, 0);
  sink.onLogFuncLifeExt(0x207001, "PM", "sect", FUNCLIFE_SECTION_ENTER, 0x7fffffffffffffff,
                        INT64_MIN, 16);
  sink.onLogFuncLifeExt(0x207001, "PM", "scope", FUNCLIFE_SCOPE_EXIT, 2, 3, 4);
  // Plain enter and exit show "module/function", scope and section events the function name alone.
  // Both methods draw on one counter, and the tag is the caller's, not "Jog" as in request lines.
  const std::vector<std::string> expected = {
      "[Jog/func] +  Jog#0",
      "[Jog/func] -  Jog#1",
      "[scope] +  Jog#2",
      "[scope] -  Jog#3",
      "[section] -  Jog#4",
      "[?/f] +  Jog#5",
      "[PipelineModel/configure] + (0x1,0xff,0xffffffffffffffff) Jog#6",
      "[PipelineModel/configure] - (0x0,0x0,0x0) Jog#7",
      "[sect] + (0x7fffffffffffffff,0x8000000000000000,0x10) Jog#8",
      "[scope] - (0x2,0x3,0x4) Jog#9",
  };
  EXPECT_EQ(texts(log), expected);
  const auto entries = log.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(entries[i].tag, i < 6 ? "CamTag" : "PM");
  }
}

TEST(PlatformJogger, DetailsOnlyForInfoToVerbose) {
  PlatformJogger sink;
  JogTest::LogCapture log;
  struct Case {
    int type;
    int priority;  // 0: nothing printed
  };
  // Errors (1) and warnings (2) print nothing through this method, and neither do the numbers 0
  // and 7 on either side of the named types.
  const Case cases[] = {{0, 0},
                        {1, 0},
                        {2, 0},
                        {3, ANDROID_LOG_INFO},
                        {4, ANDROID_LOG_DEBUG},
                        {5, ANDROID_LOG_DEBUG},
                        {6, ANDROID_LOG_VERBOSE},
                        {7, 0}};
  for (const Case& c : cases) {
    log.clear();
    const std::string text = "details %d " + std::to_string(c.type);  // printed as is
    // The last argument, 3, is less than the text's length, yet the whole text is expected.
    sink.onLogDetails(JOG_MODULE_ID, "Tag", static_cast<DetailsType>(c.type), text.c_str(), 3);
    const auto entries = log.entries();
    if (c.priority == 0) {
      EXPECT_TRUE(entries.empty()) << "type " << c.type;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << "type " << c.type;
    EXPECT_EQ(entries[0].priority, c.priority);
    EXPECT_EQ(entries[0].tag, "Tag");
    EXPECT_EQ(entries[0].text, text);
  }
  // Details take no line number.
  sink.onLogEnter(JOG_MODULE_ID, "X", AppRequest, 1);
  EXPECT_TRUE(log.contains(":X #0"));
}

// On standard error (no hook): a caller's tag with a newline must not give an unprefixed line
// that a reader would take for an entry of its own.
TEST(PlatformJogger, ATagWithANewlineStaysOnItsLine) {
  // The child runs without a LogCapture, so the lines go to its standard error, which is read back
  // here.
  const JogTest::ChildResult child = JogTest::runInChild([] {
    PlatformJogger sink;
    const char* forging = "Node\n01-01 00:00:00.000  1  1 E Forged";
    sink.onLogFuncLife(JOG_MODULE_ID, forging, "func", FUNCLIFE_ENTER);
    sink.onLogDetails(JOG_MODULE_ID, forging, DETAILS_INFO, "details", 7);
  });
  ASSERT_EQ(child.exitCode, 0);
  std::vector<std::string> lines;
  std::istringstream in(child.stderrText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two calls must give two lines; a raw newline in the tag would add a line for each.
  ASSERT_EQ(lines.size(), 2u) << child.stderrText;
  // The tag is shown with its newline as a backslash followed by n, and the rest unchanged.
  const std::string shownTag = " Node\\n01-01 00:00:00.000  1  1 E Forged: ";
  EXPECT_NE(lines[0].find(" D" + shownTag + "[Jog/func] +  Jog#0"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" I" + shownTag + "details"), std::string::npos) << lines[1];
}

TEST(PlatformJogger, ShortSerialListsFitOneLine) {
  PlatformJogger sink;
  JogTest::LogCapture log;
  std::vector<uint32_t> serials;
  // One-digit serials: 30 digits and 29 commas make a list of 59 characters.
  for (uint32_t i = 0; i < 30; ++i) serials.push_back(i % 10);
  sink.onLogDiscard(JOG_MODULE_ID, "X", AppRequest, serials.data(), serials.size());
  const auto lines = texts(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" cont:0  :X #0"), std::string::npos) << lines[0];
  expectListCovers(lines, serials, "R AppRequest:", " M[Jog:40087001] - (discard) cont:");
}

TEST(PlatformJogger, LongSerialListsSpreadOverLinesWithoutLossOrRepeat) {
  struct Case {
    size_t count;
    uint32_t base;
  };
  // Ten-digit serials (11 per line), mixed widths, and lengths around a line's capacity.
  for (const Case& c : {Case{40, 4000000000u}, Case{11, 4294967000u}, Case{12, 4294967000u},
                        Case{2, 1000000000u}, Case{500, 0}, Case{1000, 123456789u}}) {
    std::vector<uint32_t> serials;
    // Base 0 takes its serials from rand(), which mixes their widths. The other bases add at most
    // 96, and none wraps: the largest, 4294967000, is used with no more than 12 serials.
    for (size_t i = 0; i < c.count; ++i) {
      serials.push_back(c.base == 0 ? static_cast<uint32_t>(rand())
                                    : c.base + static_cast<uint32_t>(i % 97));
    }
    {
      PlatformJogger sink;
      JogTest::LogCapture log;
      sink.onLogDiscard(0x187001, "dev", AppRequest, serials.data(), serials.size());
      const auto lines = texts(log);
      expectListCovers(lines, serials, "R AppRequest:", " M[CamDevice:187001] - (discard) cont:");
      if (c.base >= 1000000000u) {
        // Rounds count / 11 up: 40 serials need 4 lines, 11 need 1 and 12 need 2. Base 123456789
        // has nine digits and base 0 mixed ones, so neither is held to this.
        EXPECT_EQ(lines.size(), (c.count + 10) / 11);
      }
    }
    {
      PlatformJogger sink;
      JogTest::LogCapture log;
      // Each line of the list repeats the whole head with the parent request, which parseListLine
      // checks.
      sink.onLogSubreqs(0x187001, "dev", AppRequest, 5, S_P2Request, serials.data(),
                        serials.size());
      expectListCovers(texts(log), serials,
                       "R AppRequest:5 -> R S_P2Request:", " genOn M[CamDevice:187001] cont:");
    }
  }
}

TEST(PlatformJogger, EachSinkCountsItsOwnLines) {
  PlatformJogger first;
  PlatformJogger second;
  JogTest::LogCapture log;
  first.onLogEnter(JOG_MODULE_ID, "A", AppRequest, 1);
  first.onLogEnter(JOG_MODULE_ID, "A", AppRequest, 2);
  second.onLogEnter(JOG_MODULE_ID, "B", AppRequest, 1);
  first.onLogFuncLife(JOG_MODULE_ID, "T", "f", FUNCLIFE_ENTER);
  second.onLogFuncLife(JOG_MODULE_ID, "T", "f", FUNCLIFE_ENTER);
  // The function line of the first sink is #2 after two request lines, and that of the second is
  // #1 after one.
  const std::vector<std::string> expected = {
      "R AppRequest:1 M[Jog:40087001] +  :A #0", "R AppRequest:2 M[Jog:40087001] +  :A #1",
      "R AppRequest:1 M[Jog:40087001] +  :B #0", "[Jog/f] +  Jog#2", "[Jog/f] +  Jog#1"};
  EXPECT_EQ(texts(log), expected);
}

TEST(PlatformJogger, ConcurrentLinesGetDistinctNumbers) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  PlatformJogger sink;
  JogTest::LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while earlier threads run.
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Both kinds of line are mixed, so the counter they share is raced from two paths.
        if (i % 2) {
          sink.onLogEnter(JOG_MODULE_ID, "X", AppRequest, static_cast<uint32_t>(t));
        } else {
          sink.onLogFuncLife(JOG_MODULE_ID, "X", "f", FUNCLIFE_ENTER);
        }
      }
    });
  }
  // The threads are joined before the log is read, so all their lines are in it.
  for (auto& th : threads) th.join();
  std::set<unsigned> seqs;
  for (const auto& text : texts(log)) {
    seqs.insert(static_cast<unsigned>(std::stoul(text.substr(text.rfind('#') + 1))));
  }
  // 2000 distinct numbers with a least of 0 and a greatest of 1999 mean that each was used once,
  // with none left out.
  ASSERT_EQ(seqs.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(*seqs.begin(), 0u);
  EXPECT_EQ(*seqs.rbegin(), static_cast<unsigned>(kThreads * kPerThread - 1));
}

TEST(PlatformJogger, DefaultSinkIsThePlatformSink) {
  // The addresses are compared: an equal but separate object would not do.
  EXPECT_EQ(getDefaultJogger(), &sPlatformJogger);
}
