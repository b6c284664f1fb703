// The continuous sink at its smallest memory bound, shared by threads that log at very different
// rates: a thread that logs a record a millisecond keeps every record while others flood (the
// flood drops its own records, and the file's loss lines say so), and producers that flooded
// lose nothing more once they slow down and the sink has caught up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;

namespace {

constexpr const char* kMinBoundMb = "8";     // the smallest bound the property accepts
constexpr uint64_t kDropsBeforeSlow = 2000;  // the bound is reached: the flood drops
constexpr int kGiveUpSeconds = 30;
// The slow thread's records are large enough that it changes buffers a few times a second, each
// time while the flood holds the pool empty: sub-request records of kSlowSubs serials, about
// 1 KiB, a quarter of a second per buffer at one a millisecond.
constexpr size_t kSlowSubs = 240;
// Flooding threads in each case: a sanitizer slows the producers more than the flush thread, so
// it takes more of them to stay past the bound.
#ifdef JOG_TEST_SANITIZED
constexpr int kFloodCases[] = {6, 12};
#else
constexpr int kFloodCases[] = {2, 6};
#endif
#ifdef JOG_TEST_SANITIZED
constexpr uint32_t kSlowRecords = 600;     // two buffers and a bit
constexpr uint32_t kSettledRecords = 300;  // per producer, after the sink caught up
#else
constexpr uint32_t kSlowRecords = 1000;  // four buffers
constexpr uint32_t kSettledRecords = 1000;
#endif
// A flooding thread writes one visible line in this many records; the others are empty discard
// records, which take buffer space as any record does but no text, so the files stay small
// however fast the flush thread writes. Their caller name is a long one: a copy costs the
// producer little, and each record fills more of a buffer than the flush thread can step over
// in the same time, so even one flooding thread stays past the bound.
constexpr uint32_t kFloodLineEvery = 256;
const std::string kFloodName(MAX_NAME_LEN, 'f');
constexpr int kSlowedProducers = 16;
// The slowed producers' records: sub-request records of this many serials (about 256 bytes), so
// each of them changes buffers about once a second.
constexpr size_t kSlowedSubs = 50;

// FileJogger with the state a settling producer waits for in reach.
class FairnessProbe : public FileJogger {
 public:
  // The queue is written and every one of lanes lanes holds a buffer: a producer's next record
  // finds room or a spare.
  bool caughtUp(size_t lanes) {
    std::lock_guard<std::mutex> lock(bufferLock());
    return queue().empty() && lanesWithBuffersLocked() >= lanes;
  }
  // The spares kept for lanes that are not busy are in the pool.
  bool keepsSpares() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return pool().spares() >= FileJogBufferPool::kFairSpares;
  }
};

// What the log files of a run hold: the records of each producer (by the request serial it
// counts them with) and the losses the loss lines say. Read line by line: the flood writes much.
struct FileContents {
  std::vector<std::vector<bool>> seen;  // [producer][request serial]
  uint64_t saidLost = 0;
};

FileContents readRun(const std::string& folder, int producers, uint32_t mostSerial) {
  FileContents f;
  f.seen.assign(producers, std::vector<bool>(mostSerial + 1, false));
  for (const std::string& name : FileJogTest::filesWith(folder, "cam_jog_")) {
    std::ifstream in(folder + "/" + name);
    for (std::string line; std::getline(in, line);) {
      uint64_t lost = 0;
      std::string reason;
      if (FileJogTest::parseLossLine(line, &lost, &reason) && FileJogTest::isProducerDrop(reason)) {
        f.saidLost += lost;
        continue;
      }
      const char* at = strstr(line.c_str(), " R AppRequest:");
      const char* caller = strstr(line.c_str(), "  :s");
      unsigned serial = 0;
      int producer = -1;
      if (at == nullptr || caller == nullptr || sscanf(at, " R AppRequest:%u ->", &serial) != 1 ||
          sscanf(caller, "  :s%d ", &producer) != 1 || producer < 0 || producer >= producers ||
          serial > mostSerial) {
        continue;
      }
      f.seen[producer][serial] = true;
    }
  }
  return f;
}

// The request serials of from..to the producer has no line for.
std::vector<uint32_t> missing(const FileContents& f, int producer, uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t s = from; s <= to; ++s) {
    if (!f.seen[producer][s]) out.push_back(s);
  }
  return out;
}

// A producer's record: a sub-request record whose request serial counts its records from 1.
void logCounted(FileJogger& sink, const char* name, uint32_t serial, const uint32_t* subs,
                size_t count) {
  sink.onLogSubreqs(JOG_MODULE_ID, name, AppRequest, serial, PipelineFrame, subs, count);
}

// Flat out until stop: mostly empty discards, a line now and then. started counts the floods
// that hold their first buffer.
void flood(FileJogger& sink, const std::atomic<bool>& stop, std::atomic<int>& started) {
  sink.onLogEnter(JOG_MODULE_ID, "flood", AppRequest, 0);
  started.fetch_add(1);
  for (uint32_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
    if (n % kFloodLineEvery == 0) {
      sink.onLogEnter(JOG_MODULE_ID, "flood", AppRequest, n);
    } else {
      sink.onLogDiscard(JOG_MODULE_ID, kFloodName.c_str(), AppRequest, nullptr, 0);
    }
  }
}

bool waitForDrops(const FileJogger& sink, uint64_t drops) {
  return FileJogTest::waitFor([&] { return sink.droppedCount() >= drops; }, kGiveUpSeconds);
}

TEST(ContinuousFairness, ASlowThreadKeepsEveryRecordWhileOthersFlood) {
  for (int flooders : kFloodCases) {
    SCOPED_TRACE(std::to_string(flooders) + " flooding threads");
    JogTest::TempDir dir;
    JogTest::ScopedProperty folder(kFolderKey, dir.path());
    JogTest::ScopedProperty bound("vendor.debug.camera.jog.contmaxmb", kMinBoundMb);
    JogTest::ScopedProperty hook(kHookKey, "0");
    JogTest::LogCapture log;  // the drop warnings stay off the test's output
    uint64_t dropsMeanwhile = 0;
    uint64_t dropped = 0;
    {
      FairnessProbe sink;
      sink.onInit();
      std::atomic<bool> stop{false};
      std::atomic<int> started{0};
      std::vector<std::thread> floods;
      for (int i = 0; i < flooders; ++i) floods.emplace_back([&] { flood(sink, stop, started); });
      // The slow thread starts once the flood is past the bound: its very first buffer is one
      // the flood would have taken. Every flood has its first buffer by then: a thread's first
      // buffer may be a kept spare, as nothing tells a flood from a slow thread before its first
      // buffer fills, and floods that start late take the kept ones until the flush thread has
      // put them back.
      const bool bounded =
          FileJogTest::waitFor([&] { return started.load() == flooders; }, kGiveUpSeconds) &&
          waitForDrops(sink, kDropsBeforeSlow) &&
          FileJogTest::waitFor([&] { return sink.keepsSpares(); }, kGiveUpSeconds);
      const uint64_t dropsBefore = sink.droppedCount();
      std::thread slow([&] {
        uint32_t subs[kSlowSubs] = {};
        for (uint32_t n = 1; n <= kSlowRecords; ++n) {
          logCounted(sink, "s0", n, subs, kSlowSubs);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      slow.join();
      dropsMeanwhile = sink.droppedCount() - dropsBefore;
      stop.store(true);
      for (std::thread& t : floods) t.join();
      sink.onUninit();
      dropped = sink.droppedCount();
      ASSERT_TRUE(bounded) << "the flood never reached the bound";
    }
    // The flood was dropping all along the slow thread's run, so each of its buffer changes met
    // an empty pool but for the spares kept for it.
    EXPECT_GT(dropsMeanwhile, 0u);
    const FileContents f = readRun(dir.path(), 1, kSlowRecords);
    const std::vector<uint32_t> gone = missing(f, 0, 1, kSlowRecords);
    EXPECT_TRUE(gone.empty()) << gone.size() << " of the slow thread's records missing, from "
                              << gone.front() << " to " << gone.back();
    EXPECT_EQ(dropped, f.saidLost);
  }
}

TEST(ContinuousFairness, FloodingProducersLoseNothingOnceTheySlowDownAndTheSinkCatchesUp) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty bound("vendor.debug.camera.jog.contmaxmb", kMinBoundMb);
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  std::vector<uint32_t> settledFrom(kSlowedProducers, 0);  // first record after the sink settled
  std::vector<uint32_t> last(kSlowedProducers, 0);
  bool bounded = false;
  bool settled = false;
  {
    FairnessProbe sink;
    sink.onInit();
    std::atomic<bool> fast{true};
    std::atomic<bool> caughtUp{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kSlowedProducers; ++p) {
      producers.emplace_back([&, p] {
        char name[8];
        snprintf(name, sizeof(name), "s%d", p);
        uint32_t subs[kSlowedSubs] = {};
        uint32_t n = 0;
        while (fast.load(std::memory_order_relaxed)) logCounted(sink, name, ++n, subs, kSlowedSubs);
        // Straight from the flood to one record a millisecond; the records from the first one
        // logged after the sink caught up on must all reach the file.
        uint32_t after = 0;
        while (after < kSettledRecords) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (settledFrom[p] == 0 && caughtUp.load()) settledFrom[p] = n + 1;
          logCounted(sink, name, ++n, subs, kSlowedSubs);
          if (settledFrom[p] != 0) ++after;
        }
        last[p] = n;
      });
    }
    bounded = waitForDrops(sink, kDropsBeforeSlow);
    fast.store(false);
    settled = FileJogTest::waitFor([&] { return sink.caughtUp(kSlowedProducers); }, kGiveUpSeconds);
    caughtUp.store(true);
    for (std::thread& t : producers) t.join();
    sink.onUninit();
  }
  ASSERT_TRUE(bounded) << "the flood never reached the bound";
  ASSERT_TRUE(settled) << "the sink never caught up with the slowed producers";
  uint32_t most = 0;
  for (uint32_t n : last) most = std::max(most, n);
  const FileContents f = readRun(dir.path(), kSlowedProducers, most);
  for (int p = 0; p < kSlowedProducers; ++p) {
    const std::vector<uint32_t> gone = missing(f, p, settledFrom[p], last[p]);
    EXPECT_TRUE(gone.empty()) << "producer " << p << ": " << gone.size() << " of its records from "
                              << settledFrom[p] << " missing, from " << gone.front() << " to "
                              << gone.back();
  }
}

}  // namespace
