// The module filter test, the serial-list printer and the request filter mask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;

TEST(MatchModFilter, NeedsBothALayerAndAPathToSurvive) {
  struct Case {
    uint32_t mask;
    uint32_t moduleId;
    bool match;
  };
  const Case cases[] = {
      {0x904000, 0x107001, true},    // server layer, all paths
      {0x904000, 0x804001, true},    // processing pipe on the streaming path
      {0x904000, 0x1004001, false},  // feature-pipe layer is not in the mask
      {0x904000, 0x101001, false},   // server layer, but sensor path only
      {0x4000, 0x107001, false},     // a path without a layer
      {0x4000, 0x1004001, false},
      {0x100000, 0x107001, false},  // a layer without a path
      {0, 0x107001, false},
      {0, 0xFFFFFFFF, false},
      {0xFFFFF000, 0x101001, true},
      {0xFFFFF000, 0x40087001, true},
      {0xFFFFF000, 0x1202001, true},
      {0xFFFFF000, 0x0FFFFF, false},  // below the first group bit
      {0xFFFFF000, 0x100000, false},  // a layer but no path
      {0xFFFFF000, 0x101000, true},   // index 0 is a valid module
      {0xFFFFFFFF, 0x00001FFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchModFilter(c.mask, c.moduleId), c.match)
        << std::hex << "mask 0x" << c.mask << " module 0x" << c.moduleId;
  }
}

TEST(PrintIntArray, SplitsLongListsWithoutCuttingAValue) {
  const uint32_t kMax = 4294967295u;
  const std::string max = ",4294967295";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::vector<uint32_t> values;
    size_t bufferSize;
    size_t written;
    std::string text;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, 128, 6, ",1,2,3,4,5,6"},
      {{1, 2}, 13, 0, ""},
      {{1}, 14, 1, ",1"},
      {{kMax, kMax}, 24, 1, max},                         // after one value 13 bytes are left
      {{kMax, kMax}, 25, 2, repeat(max, 2)},              // two single groups
      {{kMax, kMax, kMax, kMax}, 46, 3, repeat(max, 3)},  // a triple, then 13 bytes left
      {{kMax, kMax, kMax, kMax}, 53, 4, repeat(max, 4)},
      {std::vector<uint32_t>(12, kMax), 128, 11, repeat(max, 11)},
      {std::vector<uint32_t>(10, kMax), 128, 10, repeat(max, 10)},
      {{0, kMax, 7}, 128, 3, ",0,4294967295,7"},
  };
  for (const Case& c : cases) {
    char buffer[256];
    memset(buffer, 0, sizeof(buffer));
    ASSERT_LE(c.bufferSize, sizeof(buffer));
    const size_t written = printIntArray(buffer, c.bufferSize, c.values.data(), c.values.size());
    EXPECT_EQ(written, c.written) << "size " << c.bufferSize << " count " << c.values.size();
    EXPECT_EQ(std::string(buffer), c.text) << "size " << c.bufferSize;
    EXPECT_LT(strlen(buffer), c.bufferSize);
  }
}

TEST(PrintIntArray, CountZeroLeavesTheBufferAlone) {
  char buffer[16];
  memset(buffer, 'x', sizeof(buffer));
  const uint32_t value = 5;
  EXPECT_EQ(printIntArray(buffer, sizeof(buffer), &value, 0), 0u);
  for (char c : buffer) EXPECT_EQ(c, 'x');
}

TEST(PrintIntArray, RepeatedCallsPrintEveryValueOnce) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 1000; ++i) values.push_back(i * 4294967u + (i % 7));
  std::string all;
  size_t done = 0;
  while (done < values.size()) {
    char buffer[128] = {};
    const size_t n =
        printIntArray(buffer, sizeof(buffer), values.data() + done, values.size() - done);
    ASSERT_GT(n, 0u);
    done += n;
    all += buffer;
  }
  std::string expected;
  for (uint32_t v : values) expected += "," + std::to_string(v);
  EXPECT_EQ(all, expected);
}

TEST(AddModFilterMask, OrsOnlyTheLayerAndPathBits) {
  const uint32_t saved = Jogger::sModFilterMask.load();
  Jogger::sModFilterMask.store(0x00000abc);
  Jogger::addModFilterMask(0x12345678);
  EXPECT_EQ(Jogger::sModFilterMask.load(), 0x12345abcu);
  Jogger::addModFilterMask(0x00100fff);
  EXPECT_EQ(Jogger::sModFilterMask.load(), 0x12345abcu | 0x00100000u);
  Jogger::addModFilterMask(0);  // never removes bits
  EXPECT_EQ(Jogger::sModFilterMask.load(), 0x12345abcu | 0x00100000u);
  Jogger::sModFilterMask.store(saved);
}
