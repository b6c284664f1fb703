// Threads that reserve in different lanes of a sink still come out as one sequence, both where
// the flush thread writes the log file and where the crash handler's walk writes the history:
// events that happen one after another across threads keep that order, a details record after
// the record logged before it, and log serials stay dense.
#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogLaneSlots.h"
#include "file/FileJogWriter.h"
#include "file/FileJogger.h"
#include "file/FileJoggerBase.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using FileJogTest::kFolderKey;
using FileJogTest::kMaxKbKey;

namespace {

constexpr int kThreads = 3;
constexpr int kSteps = 24000;  // about five buffers, so every lane has several queued

// A sink of every lane and no flush thread: what the threads log stays queued for the walk.
class LaneProbe : public FileJoggerBase {
 public:
  // Spares for what the threads log: with no flush thread, nothing else maps them.
  LaneProbe() : FileJoggerBase(kMaxLanes) {
    hookMode().store(2);
    pool().stock(kSpares);
  }
  static constexpr size_t kSpares = 32;
  // The crash file's walk of the history, into writer.
  void dumpHistory(FileJogWriter& writer) { crashDumper().writeHistory(writer); }
};

// A passive sink whose flush thread never runs: only the producers keep its history bounded.
class UnservedHistory : public PassiveJogger {
 public:
  UnservedHistory(size_t cap, size_t lanes) {
    std::lock_guard<std::mutex> lock(bufferLock());
    history().setCap(cap);
    recorder().useLanes(lanes);
  }
};

// The threads take turns: step s is logged by thread s % kThreads, an enter record for an even
// step and a details record for an odd one, each naming its step.
void takeTurns(Jogger& sink, int steps = kSteps) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, &next, t, steps] {
      char text[32];
      for (int step = t; step < steps; step += kThreads) {
        while (next.load(std::memory_order_acquire) != step) std::this_thread::yield();
        if (step % 2 == 0) {
          sink.onLogEnter(JOG_MODULE_ID, "turn", AppRequest, static_cast<uint32_t>(step));
        } else {
          const int n = snprintf(text, sizeof(text), "step %d", step);
          sink.onLogDetails(JOG_MODULE_ID, "Lanes", DETAILS_INFO, text, static_cast<size_t>(n));
        }
        next.store(step + 1, std::memory_order_release);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

// Every step once and in order, the enter records' serials 1, 2, 3, ...
void expectStepsInOrder(const std::string& text) {
  int expected = 0;
  unsigned expectedSerial = 1;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    const std::string rest = FileJogTest::afterTime(line);
    unsigned step = 0, serial = 0;
    int used = 0;
    const char* enter = strstr(rest.c_str(), "R AppRequest:");
    const char* details = strstr(rest.c_str(), "step ");
    if (enter != nullptr &&
        sscanf(enter, "R AppRequest:%u M[Jog:40087001] +  :turn #%u%n", &step, &serial, &used) ==
            2 &&
        enter[used] == '\0') {
      ASSERT_EQ(expectedSerial, serial) << line;
      ++expectedSerial;
    } else if (details == nullptr || sscanf(details, "step %u%n", &step, &used) != 1 ||
               details[used] != '\0') {
      continue;  // a line of the sink itself
    }
    ASSERT_EQ(static_cast<unsigned>(expected), step) << line;
    ++expected;
  }
  EXPECT_EQ(kSteps, expected);
}

TEST(FileLanes, TurnsAcrossThreadsKeepTheirOrderInTheLogFile) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty flush(FileJogTest::kFlushMsKey, "20");
  JogTest::LogCapture log;
  auto sink = std::make_unique<FileJogger>();
  ASSERT_GT(sink->lanesInUse(), 1u);
  sink->onInit();
  takeTurns(*sink);
  sink->onUninit();
  sink.reset();
  expectStepsInOrder(FileJogTest::readLogFiles(dir.path()));
}

TEST(FileLanes, TurnsAcrossThreadsKeepTheirOrderInTheHistoryWalk) {
  JogTest::TempDir dir;
  LaneProbe sink;
  takeTurns(sink);
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  ASSERT_TRUE(writer.open(true, "", true));
  sink.dumpHistory(writer);
  writer.close();
  expectStepsInOrder(FileJogTest::readLogFiles(dir.path()));
}

TEST(FileLanes, TurnsAcrossThreadsKeepTheirOrderInAPassiveFlush) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, "65536");  // every lane, nothing discarded
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  EXPECT_EQ(FileJoggerBase::kMaxLanes, sink.lanesInUse());
  takeTurns(sink);
  sink.onFlush(10);
  sink.onUninit();
  expectStepsInOrder(FileJogTest::readLogFiles(dir.path()));
}

// Four threads in two lanes log five times the history: the buffers held stay within maxKb (one
// over while a seal waits for the thread to trim the queue), and the flush afterwards holds the
// newest records in serial order.
TEST(FileLanes, ThePassiveBoundHoldsWithSeveralLanes) {
  constexpr int kProducers = 4;
  constexpr uint32_t kRecordsEach = 5 * 2048 / 256 * FileJogTest::kRecordsPerBuffer / kProducers;
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, "2048");  // 8 buffers
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  EXPECT_EQ(2u, sink.lanesInUse());
  std::atomic<bool> done{false};
  size_t most = 0;
  std::thread watcher([&] {
    while (!done.load()) {
      most = std::max(most, sink.bufferCount());
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&sink] {
      for (uint32_t i = 0; i < kRecordsEach; ++i) {
        sink.onLogEnter(JOG_MODULE_ID, FileJogTest::kName34, AppRequest, i);
      }
    });
  }
  for (std::thread& p : producers) p.join();
  done.store(true);
  watcher.join();
  EXPECT_LE(most, 2048u / 256u + 1u);
  sink.onFlush(10);
  sink.onUninit();

  unsigned last = 0;
  size_t records = 0;
  for (const std::string& line : FileJogTest::splitLines(FileJogTest::readLogFiles(dir.path()))) {
    const char* at = strstr(line.c_str(), " :abcdefghijklmnopqrstuvwxyz01234567 #");
    if (at == nullptr) continue;
    const unsigned serial = static_cast<unsigned>(strtoul(at + 38, nullptr, 10));
    EXPECT_GT(serial, last) << line;
    last = serial;
    ++records;
  }
  EXPECT_GT(records, FileJogTest::kRecordsPerBuffer * 4);  // most of the history is there
  EXPECT_EQ(kProducers * kRecordsEach, last);              // up to the newest record
}

// Without the thread the producers reuse the oldest buffer once the queue is over its cap, and
// each lane's current buffer is taken from the queue's share: what the sink holds stays at the
// cap plus one current and one queued over it, as with a single lane.
TEST(FileLanes, ProducersAloneKeepTheHistoryBoundWithSeveralLanes) {
  constexpr size_t kCap = 6;
  constexpr int kProducers = 4;
  UnservedHistory sink(kCap, 2);
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&sink] {
      for (uint32_t i = 0; i < 3 * FileJogTest::kRecordsPerBuffer; ++i) {
        sink.onLogEnter(JOG_MODULE_ID, FileJogTest::kName34, AppRequest, i);
      }
    });
  }
  for (std::thread& p : producers) p.join();
  EXPECT_LE(sink.bufferCount(), kCap + 2);
}

// A thread that logged a little and went quiet leaves its records in its lane's current buffer,
// which is never full. Once the history passes its cap they are older than every queued buffer,
// and they go first: the flush holds the newest records without a gap, not an old island before
// them.
TEST(FileLanes, AQuietLaneGivesUpItsOldRecordsFirst) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, "2048");  // 8 buffers, 2 lanes
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  auto logEnters = [&sink](uint32_t count) {
    std::thread([&sink, count] {
      for (uint32_t i = 0; i < count; ++i) {
        sink.onLogEnter(JOG_MODULE_ID, FileJogTest::kName34, AppRequest, i);
      }
    }).join();
  };
  logEnters(1000);                                 // the quiet thread, in one lane
  logEnters(12 * FileJogTest::kRecordsPerBuffer);  // the busy one, in the other
  ASSERT_TRUE(FileJogTest::waitFor([&] { return log.count("log buffers were discarded") >= 4; }));
  sink.onFlush(10);
  sink.onUninit();

  std::vector<unsigned> serials;
  for (const std::string& line : FileJogTest::splitLines(FileJogTest::readLogFiles(dir.path()))) {
    const char* at = strstr(line.c_str(), " :abcdefghijklmnopqrstuvwxyz01234567 #");
    if (at != nullptr) serials.push_back(static_cast<unsigned>(strtoul(at + 38, nullptr, 10)));
  }
  ASSERT_FALSE(serials.empty());
  EXPECT_GT(serials.front(), 1000u);
  for (size_t i = 1; i < serials.size(); ++i) {
    ASSERT_EQ(serials[i - 1] + 1, serials[i]) << "after " << i << " records";
  }
  EXPECT_EQ(1000u + 12 * FileJogTest::kRecordsPerBuffer, serials.back());
}

}  // namespace

namespace {

// Threads that end hand their lanes back: with every lane taken by a live thread, a thread that
// starts after one of them ended takes the freed lane, not one of the busy ones.
TEST(FileLanes, AThreadTakesTheLaneAnEndedThreadHandedBack) {
  using Optik::Utils::Jog::File::FileJogLaneSlots::kSlots;
  using Optik::Utils::Jog::File::FileJogLaneSlots::threadsInSlot;
  // No lane holds two threads while another holds none (this test's main thread may hold one).
  auto shared = [] {
    uint32_t most = 0, least = UINT32_MAX;
    for (uint32_t s = 0; s < kSlots; ++s) {
      most = std::max(most, threadsInSlot(s));
      least = std::min(least, threadsInSlot(s));
    }
    return least == 0 && most >= 2;
  };
  auto busiest = [] {
    uint32_t most = 0;
    for (uint32_t s = 0; s < kSlots; ++s) most = std::max(most, threadsInSlot(s));
    return most;
  };
  ASSERT_LE(busiest(), 1u) << "threads of earlier tests still hold lanes";
  LaneProbe sink;
  std::atomic<int> release{-1};
  std::atomic<int> ready{0};
  auto worker = [&](int id) {
    sink.onLogEnter(JOG_MODULE_ID, "held", AppRequest, static_cast<uint32_t>(id));
    ready.fetch_add(1);
    while (release.load() != id && release.load() != INT32_MAX) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < static_cast<int>(kSlots); ++id) threads.emplace_back(worker, id);
  while (ready.load() < static_cast<int>(kSlots)) std::this_thread::yield();
  EXPECT_FALSE(shared()) << "threads that started together share a lane";
  release.store(3);
  threads[3].join();
  threads[3] = std::thread(worker, 99);
  while (ready.load() < static_cast<int>(kSlots) + 1) std::this_thread::yield();
  EXPECT_FALSE(shared()) << "the new thread shares a lane while one is idle";
  release.store(INT32_MAX);
  for (std::thread& t : threads) t.join();
}

}  // namespace

namespace {

// A record written twice, to the log file and then to a crash file, carries the same serial in
// both; the records only the second writer has continue after the last serial the first gave.
TEST(FileLanes, ARecordWrittenTwiceKeepsItsSerial) {
  JogTest::TempDir first;
  JogTest::TempDir second;
  LaneProbe sink;
  auto dumpInto = [&sink](const std::string& folder) {
    FileJogWriter writer;
    writer.setFolder(folder.c_str());
    EXPECT_TRUE(writer.open(true, "", true));
    sink.dumpHistory(writer);
    writer.close();
    std::vector<std::string> enters;
    for (const std::string& line : FileJogTest::splitLines(FileJogTest::readLogFiles(folder))) {
      const size_t at = line.find(" R AppRequest:");
      if (at != std::string::npos) enters.push_back(line.substr(at));
    }
    return enters;
  };
  constexpr int kFewSteps = 3000;
  takeTurns(sink, kFewSteps);  // kFewSteps / 2 enter records from three threads
  const std::vector<std::string> once = dumpInto(first.path());
  takeTurns(sink, kFewSteps);
  const std::vector<std::string> twice = dumpInto(second.path());
  ASSERT_EQ(static_cast<size_t>(kFewSteps / 2), once.size());
  ASSERT_EQ(static_cast<size_t>(kFewSteps), twice.size());
  for (size_t i = 0; i < once.size(); ++i) ASSERT_EQ(once[i], twice[i]) << "record " << i;
  for (size_t i = 0; i < twice.size(); ++i) {
    ASSERT_NE(std::string::npos, twice[i].find(" #" + std::to_string(i + 1))) << twice[i];
  }
}

}  // namespace
