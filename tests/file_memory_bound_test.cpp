// The continuous sink under producers that outrun its flush thread: the buffers it holds stay
// within "vendor.debug.camera.jog.contmaxmb", every event dropped past it is counted and shows as
// a gap of its size in the serials and a line of the file where it was lost, one WARN line says
// how many were lost, and once the
// producers slow down every event reaches the file again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

namespace {

constexpr int kProducers = 8;
constexpr uint32_t kSlowRecords = 100;
constexpr const char* kBoundMb = "8";
constexpr size_t kBoundBuffers = 8 * 4;  // 256 KiB buffers
constexpr const char* kBoundKey = "vendor.debug.camera.jog.contmaxmb";
constexpr uint64_t kDropsWanted = 10000;  // the fast phase goes on until this many were dropped

struct ProducerRun {
  std::vector<uint32_t> logged;  // per producer
  uint64_t dropped = 0;
  size_t mostBuffers = 0;
  std::string text;
  std::vector<std::string> warnings;         // the dropped-events lines
  std::vector<std::string> settingWarnings;  // the bound's own
};

// Each producer logs flat out for a while, then kSlowRecords more a millisecond apart; the
// request serial counts its records from 1.
// slowDown false: the producers stop while events are being dropped.
ProducerRun runProducers(bool slowDown, const char* boundMb = kBoundMb) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty bound(kBoundKey, boundMb);
  JogTest::ScopedProperty hook(FileJogTest::kHookKey, "0");
  JogTest::LogCapture log;
  ProducerRun run;
  run.logged.assign(kProducers, 0);
  {
    FileJogger sink;
    sink.onInit();
    std::atomic<bool> fast{true};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done.load()) {
        run.mostBuffers = std::max(run.mostBuffers, sink.bufferCount());
        std::this_thread::yield();
      }
    });
    std::atomic<int> stopped{0};
    std::atomic<bool> slow{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        char name[8];
        snprintf(name, sizeof(name), "p%d", p);
        uint32_t n = 0;
        while (fast.load(std::memory_order_relaxed)) {
          sink.onLogEnter(JOG_MODULE_ID, name, AppRequest, ++n);
        }
        stopped.fetch_add(1);
        while (!slow.load()) std::this_thread::yield();
        for (uint32_t i = 0; slowDown && i < kSlowRecords; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          sink.onLogEnter(JOG_MODULE_ID, name, AppRequest, ++n);
        }
        run.logged[p] = n;
      });
    }
    // Flat out until the bound is passed for a while: a sanitizer build slows the producers more
    // than the flush thread, so a fixed time may end before the first drop.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    while (sink.droppedCount() < kDropsWanted && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fast.store(false);
    // The backlog written (however slow this build is), the producers go on at a slow rate.
    while (stopped.load() < kProducers) std::this_thread::yield();
    if (slowDown) sink.onFlush(60);
    slow.store(true);
    for (std::thread& t : producers) t.join();
    done.store(true);
    watcher.join();
    sink.onUninit();
    run.dropped = sink.droppedCount();
  }
  for (const auto& entry : log.entries()) {
    if (entry.text.find("events dropped") != std::string::npos) run.warnings.push_back(entry.text);
    if (entry.priority == ANDROID_LOG_WARN && entry.text.find(kBoundKey) == 0) {
      run.settingWarnings.push_back(entry.tag + ": " + entry.text);
    }
  }
  run.text = FileJogTest::readLogFiles(dir.path());
  return run;
}

// What the file of a run holds: its record lines and the losses its loss lines tell.
struct FileCount {
  uint64_t lines = 0, gaps = 0, lastSerial = 0, saidInFile = 0;
  std::vector<uint32_t> lastSeq = std::vector<uint32_t>(kProducers, 0);
  bool ordered = true;
};

FileCount countFile(const std::string& text) {
  FileCount f;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    uint64_t lost = 0;
    std::string reason;
    if (FileJogTest::parseLossLine(line, &lost, &reason) && FileJogTest::isProducerDrop(reason)) {
      f.saidInFile += lost;
      continue;
    }
    const char* at = strstr(line.c_str(), " R AppRequest:");
    unsigned seq = 0, serial = 0;
    int producer = -1;
    if (at == nullptr ||
        sscanf(at, " R AppRequest:%u M[Jog:40087001] +  :p%d #%u", &seq, &producer, &serial) != 3 ||
        producer < 0 || producer >= kProducers) {
      continue;
    }
    if (serial <= f.lastSerial || seq <= f.lastSeq[producer]) f.ordered = false;
    f.gaps += serial - f.lastSerial - 1;
    f.lastSerial = serial;
    ++f.lines;
    f.lastSeq[producer] = seq;
  }
  return f;
}

TEST(ContinuousMemoryBound, DropsPastTheBoundAreCountedShownAsGapsAndEnd) {
  for (bool slowDown : {true, false}) {
    SCOPED_TRACE(slowDown ? "producers slow down" : "producers stop while dropping");
    const ProducerRun run = runProducers(slowDown);
    EXPECT_TRUE(run.settingWarnings.empty()) << run.settingWarnings[0];
    EXPECT_LE(run.mostBuffers, kBoundBuffers);
    ASSERT_GT(run.dropped, 0u) << "the producers never outran the flush thread";
    uint64_t total = 0;
    for (uint32_t n : run.logged) total += n;
    const FileCount f = countFile(run.text);
    EXPECT_TRUE(f.ordered);
    // Every event is either in the file or counted, and the file says every loss: the gaps
    // where they are, and those no later record shows in its last line.
    EXPECT_EQ(total, f.lines + run.dropped);
    EXPECT_EQ(run.dropped, f.saidInFile);
    // One line per episode, together the whole count.
    ASSERT_FALSE(run.warnings.empty());
    uint64_t warned = 0;
    for (const std::string& w : run.warnings) warned += strtoull(w.c_str() + 13, nullptr, 10);
    EXPECT_EQ(run.dropped, warned) << run.warnings[0];
    if (!slowDown) continue;
    // Slowed down, every producer's records reach the file again, up to its last: every loss is
    // a gap of its size.
    EXPECT_EQ(run.dropped, f.gaps);
    EXPECT_EQ(total, f.lastSerial);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(run.logged[p], f.lastSeq[p]) << "producer " << p;
  }
}

// A bound below the least the sink can work with is raised to it, with one warning: the sink
// then holds and reports 8 MB's worth of buffers, as if 8 had been given.
TEST(ContinuousMemoryBound, ABoundBelowTheLeastIsRaisedToItWithAWarning) {
  const ProducerRun run = runProducers(false, "1");
  ASSERT_EQ(1u, run.settingWarnings.size());
  EXPECT_EQ(std::string("JogFile: ") + kBoundKey + "=1 is out of range; using 8 MB",
            run.settingWarnings[0]);
  ASSERT_GT(run.dropped, 0u) << "the producers never outran the flush thread";
  EXPECT_LE(run.mostBuffers, kBoundBuffers);
  ASSERT_FALSE(run.warnings.empty());
  // Each names the bound in force, unless its drops came before the bound, from producers that
  // outran the spares mapped ahead.
  for (const std::string& w : run.warnings) {
    EXPECT_TRUE(w.find("the buffers reached their bound of 8 MB") != std::string::npos ||
                w.find("a burst outran the 4 MB of spare buffers") != std::string::npos)
        << w;
  }
}

// Producers never map: a burst that fills buffers faster than the flush thread could map new ones
// is kept whole as long as it fits the spares mapped ahead. No flush thread runs during the burst
// here, so only the reserve holds it; the thread started after it writes every record. A burst
// past the reserve, far below the bound, is said as such: raising the bound would not help.
TEST(ContinuousReserve, ABurstThatFitsTheReserveIsKeptWhole) {
  constexpr const char* kReserveKey = "vendor.debug.camera.jog.contreservemb";
  constexpr uint32_t kBurst = 250000;  // about 10 MB of enter records
  struct Case {
    const char* reserveMb;  // null: the default
    bool keptWhole;
  };
  const Case cases[] = {{"16", true}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reserveMb != nullptr ? c.reserveMb : "default");
    JogTest::TempDir dir;
    JogTest::ScopedProperty folder(kFolderKey, dir.path());
    JogTest::ScopedProperty hook(FileJogTest::kHookKey, "0");
    JogTest::ScopedProperty reserve(kReserveKey, c.reserveMb);
    JogTest::LogCapture log;
    uint64_t dropped;
    {
      FileJogger sink;
      for (uint32_t n = 1; n <= kBurst; ++n) sink.onLogEnter(JOG_MODULE_ID, "p0", AppRequest, n);
      dropped = sink.droppedCount();
      sink.onInit();
      sink.onUninit();
    }
    const std::string text = FileJogTest::readLogFiles(dir.path());
    const FileCount f = countFile(text);
    EXPECT_TRUE(f.ordered);
    EXPECT_EQ(kBurst, f.lines + dropped);
    EXPECT_EQ(dropped, f.saidInFile);
    if (c.keptWhole) {
      EXPECT_EQ(0u, dropped);
      EXPECT_EQ(kBurst, f.lastSeq[0]);
    } else {
      EXPECT_GT(dropped, 0u) << "the default reserve held the burst: make it larger";
      EXPECT_NE(std::string::npos, text.find(std::string(" lost (") + FileJogTest::kNoSpareReason));
      EXPECT_EQ(std::string::npos, text.find(FileJogTest::kDroppedReason));
      EXPECT_TRUE(
          log.contains("a burst outran the 4 MB of spare buffers mapped ahead "
                       "(vendor.debug.camera.jog.contreservemb)"));
    }
  }
}

}  // namespace
