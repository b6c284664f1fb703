// The passive sink: its size limit and start message, discards of the oldest buffers, memory
// that stays bounded under load, and flushes that each write the retained history once, in
// order, as a new series.
#include <sys/sysinfo.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;
using FileJogTest::kMaxKbKey;
using FileJogTest::kName34;
using FileJogTest::kRecordsPerBuffer;

using FileJogTest::waitFor;

TEST(PassiveJogger, HistorySizeFromTheProperty) {
  struct sysinfo info;
  ASSERT_EQ(0, sysinfo(&info));
  int ramKb = static_cast<int>(static_cast<uint64_t>(info.totalram) * info.mem_unit / 16384);
  if (ramKb < 2048) ramKb = 2048;
  const std::string ramShown =
      std::to_string(ramKb / 256 * 256) + " KB, buffers = " + std::to_string(ramKb / 256 - 2);
  struct Case {
    const char* maxKb;
    const char* hook;
    std::string shown;
  };
  for (const Case& c : {Case{"3000", nullptr, "2816 KB, buffers = 9+2; neHook = 2"},
                        Case{"100", "0", "2048 KB, buffers = 6+2; neHook = 0"},
                        Case{"-5", "1", "2048 KB, buffers = 6+2; neHook = 1"},
                        Case{nullptr, "0", ramShown + "+2; neHook = 0"}}) {
    JogTest::ScopedProperty maxKb(kMaxKbKey, c.maxKb);
    JogTest::ScopedProperty hook(kHookKey, c.hook);
    JogTest::LogCapture log;
    {
      PassiveJogger sink;
      sink.onInit();
      EXPECT_TRUE(waitFor([&] { return log.contains("Passive Jogger is running, maxKb = "); }));
      sink.onUninit();
    }
    EXPECT_TRUE(log.contains("Passive Jogger is running, maxKb = " + c.shown)) << c.shown;
    EXPECT_TRUE(log.contains("Passive Jogger stopped"));
  }
}

TEST(PassiveJogger, DiscardsTheOldestBuffersAndFlushesTheRestInOrder) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, "2048");  // 6 queued buffers
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  const uint32_t total = static_cast<uint32_t>(kRecordsPerBuffer * (6 + 10) + 5);
  for (uint32_t i = 1; i <= total; ++i) sink.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, i);
  ASSERT_TRUE(waitFor([&] { return log.count("log buffers were discarded") == 10; }));
  for (const JogTest::LogEntry& e : log.entries()) {
    if (e.text.find("log buffers were discarded") == std::string::npos) continue;
    const bool eighth =
        e.text == "Passive Jogger is running, 8 log buffers were discarded; maxKb = 2048 KB";
    EXPECT_EQ(eighth ? ANDROID_LOG_INFO : ANDROID_LOG_DEBUG, e.priority) << e.text;
  }
  EXPECT_TRUE(FileJogTest::listFiles(dir.path()).empty());  // nothing written before a flush

  sink.onFlush(5);
  EXPECT_TRUE(log.contains("Passive log flushed."));
  std::vector<std::string> files = FileJogTest::listFiles(dir.path());
  ASSERT_EQ(1u, files.size());
  EXPECT_NE(std::string::npos, files[0].find("_01.txt"));
  std::vector<std::string> lines =
      FileJogTest::splitLines(FileJogTest::readFile(dir.path() + "/" + files[0]));
  // What the history threw away is said first, so the file alone tells every record logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos,
            lines[0].find(" W JogFile : " + std::to_string(kRecordsPerBuffer * 10) +
                          " records lost (thrown away by the passive history)"))
      << lines[0];
  lines.erase(lines.begin());
  // The six newest full buffers and the current one, ending with the last event.
  ASSERT_EQ(kRecordsPerBuffer * 6 + 5, lines.size());
  uint32_t expected = total - static_cast<uint32_t>(lines.size()) + 1;
  for (const std::string& line : lines) {
    const std::string tail = "R AppRequest:" + std::to_string(expected) +
                             " M[Jog:40087001] +  :" + kName34 + " #" + std::to_string(expected) +
                             "";
    ASSERT_NE(std::string::npos, line.find(tail)) << line;
    ++expected;
  }
  EXPECT_TRUE(log.contains("Passive Jogger: " + std::to_string(lines.size()) +
                           " logs written, 0 buffers queueing ("));

  // A flush with nothing new writes no file; the next events go to a new series, once.
  sink.onFlush(5);
  EXPECT_EQ(1u, FileJogTest::listFiles(dir.path()).size());
  sink.onLogExit(JOG_MODULE_ID, "later", AppRequest, 1);
  sink.onFlush(5);
  files = FileJogTest::listFiles(dir.path());
  ASSERT_EQ(2u, files.size());
  const std::string second = FileJogTest::readFile(dir.path() + "/" + files[1]);
  EXPECT_EQ(1u, FileJogTest::splitLines(second).size()) << second;
  EXPECT_NE(std::string::npos, second.find(":later #" + std::to_string(total + 1)));
  EXPECT_EQ(3u, log.count("Passive log flushed."));

  // Stopping writes nothing of the history still held.
  sink.onLogExit(JOG_MODULE_ID, "dropped", AppRequest, 2);
  sink.onUninit();
  EXPECT_TRUE(log.contains("Passive Jogger stopped"));
  EXPECT_EQ(2u, FileJogTest::listFiles(dir.path()).size());
}

TEST(PassiveJogger, MemoryStaysBoundedUnderHeavyLogging) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, "3000");  // 9 queued + current + spare
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  std::atomic<bool> producing{true};
  std::atomic<size_t> peak{0};
  std::thread sampler([&] {
    while (producing.load()) {
      size_t n = sink.bufferCount();
      if (n > peak.load()) peak.store(n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&sink] {
      for (uint32_t i = 0; i < 200000; ++i) sink.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, i);
    });
  }
  for (std::thread& p : producers) p.join();
  producing.store(false);
  sampler.join();
  // 800000 records are about 195 buffers. The history keeps 9 queued + current + spare; while
  // the thread lags, producers reuse the oldest queued buffer, so at most one more is queued,
  // plus one for each producer preempted in the middle of a record (its buffer cannot be reused).
  ASSERT_TRUE(waitFor([&] { return log.count("log buffers were discarded") >= 195u - 11u - 4u; }));
  EXPECT_LE(peak.load(), 9u + 2u + 1u + 4u);
  ASSERT_TRUE(waitFor([&] { return sink.bufferCount() <= 9u + 2u + 1u; }));
  sink.onUninit();
}

// A passive sink with a producer's hand on its buffers: one record held open, and the commit of
// that record followed at once, under the buffer lock, by a seal, as a producer that wins the lock
// against the woken flush thread would do.
class HeldRecordProbe : public PassiveJogger {
 public:
  void hold() {
    uint32_t serial;
    ASSERT_TRUE(recorder().allocLogSpace(offsetof(LogEnterExit, callerName) + strlen(kName34) + 1,
                                         &heldHeader, &heldBuffer, &serial));
    auto* record = reinterpret_cast<LogEnterExit*>(heldHeader);
    record->serial = serial;
    record->moduleId = JOG_MODULE_ID;
    record->reqSerial = 0;
    record->reqType = AppRequest;
    strcpy(record->callerName, kName34);
  }
  void commitAndSeal() {
    std::lock_guard<std::mutex> laneLock(recorder().sharedLaneLock(0));
    std::lock_guard<std::mutex> lock(bufferLock());
    recorder().commitRecord(heldHeader, heldBuffer, LOG_TYPE_ENTER);
    Buffer* fresh = takeOverflowLocked();
    if (fresh == nullptr) fresh = pool().takeLocked();
    recorder().sealLaneLocked(0, fresh);
  }
  size_t queued() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return queue().size();
  }

 private:
  LogHeader* heldHeader = nullptr;
  Buffer* heldBuffer = nullptr;
};

// The thread waits for the last writer of the oldest buffer; the moment that writer is done, a
// producer over the cap may reuse the oldest free buffer. It must not be the one the thread is
// about to take, or the thread would discard (and unlink) the producers' current buffer.
TEST(PassiveJogger, TheBufferTheThreadWaitsForIsNeverReusedUnderIt) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, "2048");  // 6 queued buffers
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  HeldRecordProbe sink;
  sink.onInit();
  sink.hold();
  // Seven full buffers queued (one over the cap), the oldest with the held record. The thread may
  // already throw away the next one: no producer holds that.
  for (uint32_t i = 1; i <= kRecordsPerBuffer * 7; ++i) {
    sink.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, i);
  }
  // The thread has had its pass over the queue with the held buffer at its front: it threw the
  // next one away, down to the cap, and left the held one.
  ASSERT_TRUE(waitFor([&] {
    return log.count("log buffers were discarded") == 1 && sink.queued() == 6u;
  })) << sink.queued();
  sink.commitAndSeal();
  ASSERT_TRUE(waitFor([&] { return log.count("log buffers were discarded") >= 2; }));
  sink.onLogExit(JOG_MODULE_ID, "after", AppRequest, 1);
  sink.onFlush(5);
  const std::vector<std::string> files = FileJogTest::listFiles(dir.path());
  ASSERT_EQ(1u, files.size());
  const std::vector<std::string> lines =
      FileJogTest::splitLines(FileJogTest::readFile(dir.path() + "/" + files[0]));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines.back().find(":after #"));
  EXPECT_LE(sink.bufferCount(), 6u + 2u + 1u);
  sink.onUninit();
}

// A sink taken down by the last initializer stays alive for reporters that raced with the switch;
// it must not keep its history (up to a sixteenth of the RAM) allocated for them.
TEST(PassiveJogger, UninitReleasesTheHistoryAndKeepsOnlyTheCurrentBuffer) {
  JogTest::ScopedProperty maxKb(kMaxKbKey, "2048");  // 6 queued buffers
  JogTest::ScopedProperty hook(kHookKey, "0");
  PassiveJogger sink;
  sink.onInit();
  for (uint32_t i = 1; i <= kRecordsPerBuffer * 5; ++i) {
    sink.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, i);
  }
  EXPECT_GE(sink.bufferCount(), 5u);
  sink.onUninit();
  EXPECT_EQ(1u, sink.bufferCount());
  // Late reporters still find a working sink; with no thread to map spares, a record that needs
  // a new buffer is dropped and counted, and nothing more is kept.
  const uint64_t droppedBefore = sink.droppedCount();
  sink.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
  sink.onUninit();
  EXPECT_LE(sink.bufferCount(), 1u);
  EXPECT_LE(sink.droppedCount(), droppedBefore + 1);
}

}  // namespace
