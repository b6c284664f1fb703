// Module and request-type names: the constant tables, the cache in front of the search.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jog/JogTable.h"

using namespace Optik::Utils::Jog;

namespace {

// Repeats the hash the table uses to choose a cache slot, so the tests can look straight into
// mCache; the two must stay in step. For 0x40087001 the low bytes of the three terms are 0x01,
// 0xE0 and 0x08, which gives slot 0xE9 (233).
uint32_t slotOf(uint32_t id) { return (id ^ (id >> 7) ^ ((id >> 16) | (id >> 20))) & 255u; }

// Slots are loaded one by one, so the copy is consistent only while no other thread is looking up
// names. Both tests that use it are single-threaded.
std::vector<uint16_t> cacheSnapshot() {
  std::vector<uint16_t> out;
  for (const auto& entry : JogTable::sSingleton.mCache) out.push_back(entry.load());
  return out;
}

// Each test starts from the cache as static start-up leaves it.
class JogTableTest : public ::testing::Test {
 protected:
  // The cache belongs to a process-wide singleton, so entries left by an earlier test would
  // otherwise decide which lookups hit.
  void SetUp() override { JogTable::sSingleton.clearCache(); }
  void TearDown() override { JogTable::sSingleton.clearCache(); }
};

}  // namespace

TEST_F(JogTableTest, ModuleTableIsSortedUniqueAndWellNamed) {
  ASSERT_EQ(JogTable::kModuleCount, 154u);
  std::set<std::string> names;
  for (size_t i = 0; i < JogTable::kModuleCount; ++i) {
    const JogTable::ModuleEntry& e = JogTable::kModules[i];
    // Strictly increasing IDs prove both the sort order and that no ID occurs twice.
    if (i > 0) {
      EXPECT_LT(JogTable::kModules[i - 1].id, e.id) << "entry " << i;
    }
    // Fatal, because strlen below would dereference a null name.
    ASSERT_NE(e.name, nullptr);
    const size_t len = strlen(e.name);
    EXPECT_GT(len, 0u);
    EXPECT_LE(len, 24u) << e.name;
    for (size_t k = 0; k < len; ++k) {
      // The cast matters: isalnum is undefined for negative values, which a plain char can hold.
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(e.name[k])) || e.name[k] == '_') << e.name;
    }
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate name " << e.name;
    // Every ID has a layer bit and a path bit, so the all-layers mask passes it.
    EXPECT_TRUE(matchModFilter(0xFFFFF000, e.id)) << std::hex << e.id;
  }
  EXPECT_EQ(JogTable::kModules[0].id, 0x101001u);
  EXPECT_EQ(JogTable::kModules[JogTable::kModuleCount - 1].id, JOG_MODULE_ID);
  EXPECT_STREQ(JogTable::kModules[JogTable::kModuleCount - 1].name, "Jog");
}

TEST_F(JogTableTest, ModuleIdsAreTheCameraStacksGroups) {
  // Count per group word (bits 31..20) as the stack assigns them.
  struct Group {
    uint32_t bits;
    size_t count;
  };
  const Group groups[] = {{0x001, 11}, {0x002, 13}, {0x004, 11}, {0x008, 16}, {0x010, 44},
                          {0x012, 1},  {0x020, 9},  {0x080, 25}, {0x200, 15}, {0x400, 9}};
  size_t total = 0;
  for (const Group& g : groups) {
    size_t n = 0;
    // Adds 1 for each ID whose top twelve bits equal the group word, for example 0x1202001 >> 20
    // == 0x012.
    for (const auto& e : JogTable::kModules) n += (e.id >> 20) == g.bits;
    EXPECT_EQ(n, g.count) << std::hex << "group 0x" << g.bits;
    total += n;
  }
  // The group words are distinct, so a matching total means no entry falls outside the listed
  // groups.
  EXPECT_EQ(total, JogTable::kModuleCount);
  for (uint32_t id : {0x187001u, 0x20700cu, 0x100401au, 0x10ff001u, 0x1202001u, 0x200600au,
                      0x8080001u, 0x20010001u, 0x4000700au}) {
    EXPECT_NE(JogTable::sSingleton.getModuleName(id), nullptr) << std::hex << id;
  }
}

// The exact IDs of the camera stack, in table order: a wrong ID inside a group keeps the group
// counts right, so only the full list shows it. {first, last} stands for every ID in between.
TEST_F(JogTableTest, ModuleIdsAreExactlyTheCameraStacksIds) {
  struct Run {
    uint32_t first;
    uint32_t last;
  };
  const Run runs[] = {
      {0x101001, 0x101003},     {0x107001, 0x107002},     {0x180001, 0x180002},
      {0x180004, 0x180005},     {0x187001, 0x187002},     {0x202001, 0x202002},
      {0x207001, 0x207006},     {0x207008, 0x20700c},     {0x401000, 0x401003},
      {0x402001, 0x402002},     {0x404001, 0x404002},     {0x404007, 0x404007},
      {0x406001, 0x406002},     {0x801000, 0x801006},     {0x802001, 0x802002},
      {0x804001, 0x804002},     {0x806001, 0x806003},     {0x808001, 0x808002},
      {0x1002001, 0x100200e},   {0x1004001, 0x100400e},   {0x1004010, 0x1004017},
      {0x100401a, 0x100401a},   {0x1084001, 0x1084005},   {0x10ff000, 0x10ff001},
      {0x1202001, 0x1202001},   {0x2006002, 0x200600a},   {0x8001001, 0x8001006},
      {0x8002001, 0x800200c},   {0x8004001, 0x8004004},   {0x8004007, 0x8004007},
      {0x8006001, 0x8006001},   {0x8080001, 0x8080001},   {0x20001001, 0x20001003},
      {0x20006001, 0x2000600a}, {0x20007001, 0x20007001}, {0x20010001, 0x20010001},
      {0x40007001, 0x40007006}, {0x40007009, 0x4000700a}, {0x40087001, 0x40087001},
  };
  std::vector<uint32_t> expected;
  for (const Run& r : runs) {
    for (uint32_t id = r.first; id <= r.last; ++id) expected.push_back(id);
  }
  std::vector<uint32_t> actual;
  for (const auto& e : JogTable::kModules) actual.push_back(e.id);
  // Vector equality also covers length and order, so an extra, absent or misplaced ID fails here.
  EXPECT_EQ(actual, expected);
}

TEST_F(JogTableTest, EveryModuleIsFoundBySearchAndThenFromTheCache) {
  for (const auto& e : JogTable::kModules) {
    // Compares pointers, not text: the lookup has to return the table's own string.
    EXPECT_EQ(JogTable::sSingleton.getModuleName(e.id), e.name) << std::hex << e.id;
    // An unfilled slot reads 0, which means entry 0, so for every other module the ID comparison
    // below fails unless the search stored its index.
    const uint16_t index = JogTable::sSingleton.mCache[slotOf(e.id)].load();
    EXPECT_EQ(JogTable::kModules[index].id, e.id) << "cache slot not filled";
    EXPECT_EQ(JogTable::sSingleton.getModuleName(e.id), e.name);
  }
}

TEST_F(JogTableTest, FreshCacheHitsEntryZeroAndSearchesTheRest) {
  const std::vector<uint16_t> fresh = cacheSnapshot();
  // Zero is a real index, not an "empty" mark: each fresh slot points at entry 0. A lookup
  // therefore has to compare the ID of the entry it finds before it trusts the slot.
  EXPECT_EQ(fresh, std::vector<uint16_t>(JogTable::kCacheSize, 0));
  // Entry 0 is a hit on a fresh cache: nothing changes.
  EXPECT_STREQ(JogTable::sSingleton.getModuleName(0x101001), "HalSensorList");
  EXPECT_EQ(cacheSnapshot(), fresh);
  // The library's own ID is found by search and stored.
  EXPECT_STREQ(JogTable::sSingleton.getModuleName(JOG_MODULE_ID), "Jog");
  EXPECT_EQ(JogTable::sSingleton.mCache[slotOf(JOG_MODULE_ID)].load(), JogTable::kModuleCount - 1);
  EXPECT_STREQ(JogTable::sSingleton.getModuleName(JOG_MODULE_ID), "Jog");
}

TEST_F(JogTableTest, UnknownIdsGiveNullAndLeaveTheCacheAlone) {
  // With an all-zero cache, a failed lookup that stored index 0 would go unnoticed.
  JogTable::sSingleton.getModuleName(0x404001);  // put something non-zero in one slot
  const std::vector<uint16_t> before = cacheSnapshot();
  // These lie below the first ID (0, 1, 0x101000), in gaps between runs (0x207007, 0x100400f) and
  // above the last ID (0x40087002, 0xFFFFFFFF).
  for (uint32_t id : {0u, 0xFFFFFFFFu, 0x101000u, 0x207007u, 0x100400fu, 0x40087002u, 0x1u}) {
    EXPECT_EQ(JogTable::sSingleton.getModuleName(id), nullptr) << std::hex << id;
  }
  EXPECT_EQ(cacheSnapshot(), before);
  EXPECT_STREQ(moduleNameOrUnknown(0x101000), "?");
}

TEST_F(JogTableTest, IdsSharingASlotReplaceEachOtherCorrectly) {
  // Find two table IDs (neither entry 0) that hash to the same slot.
  uint32_t a = 0, b = 0;
  // The b == 0 condition ends the outer loop, since the break leaves only the inner one. One such
  // pair is 0x207001 and 0x404007, which both hash to 0xC3. Entry 0 is skipped because its index
  // equals the cleared slot value.
  for (size_t i = 1; i < JogTable::kModuleCount && b == 0; ++i) {
    for (size_t k = i + 1; k < JogTable::kModuleCount; ++k) {
      if (slotOf(JogTable::kModules[i].id) == slotOf(JogTable::kModules[k].id)) {
        a = JogTable::kModules[i].id;
        b = JogTable::kModules[k].id;
        break;
      }
    }
  }
  // Zero is not a table ID, so it can stand for "no pair found".
  ASSERT_NE(b, 0u) << "no two table IDs share a slot";
  const std::string nameA = JogTable::sSingleton.getModuleName(a);
  const std::string nameB = JogTable::sSingleton.getModuleName(b);
  // Alternating the two IDs makes each lookup find the other's index in the shared slot, so it has
  // to reject that entry and search again.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(JogTable::sSingleton.getModuleName(a), nameA);
    EXPECT_EQ(JogTable::sSingleton.getModuleName(b), nameB);
  }
  // Without different names, the loop above could not tell a wrong hit from a right one.
  EXPECT_NE(nameA, nameB);
}

TEST_F(JogTableTest, ConcurrentLookupsAlwaysReturnTheRightName) {
  std::vector<std::thread> threads;
  // The threads only count mismatches; the single check comes after the joins, when the total is
  // final.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 200; ++round) {
        // Threads 0 and 2 walk the even entries, 1 and 3 the odd ones. Each entry from index 2 on
        // is thus looked up by two threads, while all four compete for the shared slots.
        for (size_t i = t; i < JogTable::kModuleCount; i += 2) {
          const auto& e = JogTable::kModules[i];
          if (JogTable::sSingleton.getModuleName(e.id) != e.name) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(JogRequestTypes, NamesStopBeforeEnd) {
  const char* expected[] = {
      "INVALID",         "AppRequest",  "IspRequest",     "PipelineFrame",
      "C_P2Request",     "S_P2Request", "CaptureRequest", "StreamingFeatureRequest",
      "DepthMapRequest", "QBufInfo",    "QParams"};
  // Fatal, because the loop below indexes expected up to kLastNamedRequestType; the eleven names
  // need that constant to be 10.
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), JogTable::kLastNamedRequestType + 1u);
  for (uint32_t v = 0; v <= JogTable::kLastNamedRequestType; ++v) {
    const auto type = static_cast<RequestTypeId>(v);
    EXPECT_STREQ(JogTable::sSingleton.getRequestTypeName(type), expected[v]);
    EXPECT_STREQ(getJogReqNameById(type), expected[v]);
    // Each row's value equals its position, so a type can be used directly as an index into the
    // table.
    EXPECT_EQ(JogTable::kRequestTypes[v].value, v);
  }
  // END has a row of its own, yet the lookups below must treat it as unnamed.
  EXPECT_STREQ(JogTable::kRequestTypes[END].name, "END");
  // The two large values would be negative as signed integers and slip under a signed upper-bound
  // check, so they show that the range test is unsigned.
  for (uint32_t v : {uint32_t{END}, END + 1u, 0x80000000u, 0xFFFFFFFFu}) {
    const auto type = static_cast<RequestTypeId>(v);
    EXPECT_EQ(JogTable::sSingleton.getRequestTypeName(type), nullptr);
    EXPECT_STREQ(getJogReqNameById(type), "?");
    EXPECT_STREQ(requestNameOrUnknown(type), "?");
  }
}
