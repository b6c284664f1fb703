// Threads that reserve in different lanes of a sink still come out as one sequence, both where
// the flush thread writes the log file and where the crash handler's walk writes the history:
// events that happen one after another across threads keep that order, a details record after
// the record logged before it, and log serials stay dense.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogWriter.h"
#include "file/FileJogger.h"
#include "file/FileJoggerBase.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using FileJogTest::kFolderKey;

namespace {

constexpr int kThreads = 3;
constexpr int kSteps = 24000;  // about five buffers, so every lane has several queued

// A sink of every lane and no flush thread: what the threads log stays queued for the walk.
class LaneProbe : public FileJoggerBase {
 public:
  LaneProbe() : FileJoggerBase(kMaxLanes) { neHook.store(2); }
};

// The threads take turns: step s is logged by thread s % kThreads, an enter record for an even
// step and a details record for an odd one, each naming its step.
void takeTurns(Jogger& sink) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, &next, t] {
      char text[32];
      for (int step = t; step < kSteps; step += kThreads) {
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

}  // namespace
