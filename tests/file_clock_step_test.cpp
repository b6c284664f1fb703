// A step of the real-time clock (network time, a user setting the clock) moves line times, never
// records: every record logged around steps back and forward is in the continuous log, the
// passive flush and the crash file, in the order it was logged, its serials dense; and lines
// logged a second after a step show the stepped time.
//
// The real-time clock is stepped by interposing clock_gettime in this program: the library's
// calls resolve to the definition below, which adds a test-controlled offset to CLOCK_REALTIME.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

namespace {

std::atomic<int64_t> gRealStepNs{0};

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
  const long r = syscall(SYS_clock_gettime, id, ts);
  const int64_t step = gRealStepNs.load(std::memory_order_relaxed);
  if (r == 0 && id == CLOCK_REALTIME && step != 0) {
    int64_t ns = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + step;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return static_cast<int>(r);
}

namespace {

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

constexpr int kPerPhase = 3000;  // about a buffer and a half of records between steps
constexpr int64_t kBack = -3600LL * 1000000000;  // an hour back
constexpr int64_t kForward = 7200LL * 1000000000;

struct Phase {
  int64_t step;  // the real-time offset in force while the phase logs
  bool settle;   // wait past a calibration after the step (the last line shows it)
};
constexpr Phase kPhases[] = {{0, false}, {kBack, false}, {kBack + kForward, true}};

// Logs the phases' records, numbered 1.. in order, stepping the clock between them.
void logPhases(Jogger& sink) {
  int seq = 0;
  for (const Phase& p : kPhases) {
    gRealStepNs.store(p.step);
    if (p.settle) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    for (int i = 0; i < kPerPhase; ++i) {
      sink.onLogEnter(JOG_MODULE_ID, "step", AppRequest, static_cast<uint32_t>(++seq));
    }
  }
}

// Every record once and in order, serials dense; the line time of the last one within a few
// seconds of the stepped clock.
void expectEveryRecordInOrder(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    if (line.find(" R AppRequest:") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(static_cast<size_t>(kPerPhase) * std::size(kPhases), lines.size());
  unsigned firstSerial = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    unsigned seq = 0, serial = 0;
    const char* at = strstr(lines[i].c_str(), " R AppRequest:");
    ASSERT_EQ(2, sscanf(at, " R AppRequest:%u M[Jog:40087001] +  :step #%u", &seq, &serial))
        << lines[i];
    ASSERT_EQ(i + 1, seq) << lines[i];
    if (i == 0) firstSerial = serial;
    ASSERT_EQ(firstSerial + i, serial) << lines[i];
  }
  // "MM-DD HH:MM:SS" of the last line against the stepped clock of now.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  localtime_r(&now.tv_sec, &tm);
  char expected[16];
  strftime(expected, sizeof(expected), "%m-%d %H:%M", &tm);
  EXPECT_EQ(std::string(expected), lines.back().substr(0, 11)) << lines.back();
}

class ClockStep : public ::testing::Test {
 protected:
  void TearDown() override { gRealStepNs.store(0); }
};

// A sink of the kind logs the phases and is flushed; what its files hold then. Both kinds get
// both properties (each reads only its own).
template <typename Sink>
std::string flushedAfterPhases() {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(FileJogTest::kFolderKey, dir.path());
  JogTest::ScopedProperty hook(FileJogTest::kHookKey, "0");
  JogTest::ScopedProperty flush(FileJogTest::kFlushMsKey, "50");
  JogTest::ScopedProperty maxKb(FileJogTest::kMaxKbKey, "8192");
  JogTest::LogCapture log;
  Sink sink;
  sink.onInit();
  logPhases(sink);
  sink.onFlush(10);
  sink.onUninit();
  return FileJogTest::readLogFiles(dir.path());
}

TEST_F(ClockStep, TheContinuousLogHoldsEveryRecordInOrder) {
  expectEveryRecordInOrder(flushedAfterPhases<FileJogger>());
}

TEST_F(ClockStep, ThePassiveFlushHoldsEveryRecordInOrder) {
  expectEveryRecordInOrder(flushedAfterPhases<PassiveJogger>());
}

TEST_F(ClockStep, TheCrashFileHoldsEveryRecordInOrder) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(FileJogTest::kFolderKey, dir.path().c_str());
    Optik::Host::setProperty(FileJogTest::kHookKey, "2");
    Optik::Host::setProperty(FileJogTest::kMaxKbKey, "8192");
    // The default action after the hook (a sanitizer's own handler would end the child its way).
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGSEGV, &dfl, nullptr);
    static PassiveJogger* sink = new PassiveJogger();  // never destroyed: the child dies with it
    sink->onInit();
    logPhases(*sink);
    raise(SIGSEGV);
  });
  EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
  const std::vector<std::string> files = FileJogTest::filesWith(dir.path(), "_NE_");
  ASSERT_EQ(1u, files.size());
  gRealStepNs.store(kBack + kForward);  // the clock the child ended on
  expectEveryRecordInOrder(FileJogTest::readFile(dir.path() + "/" + files[0]));
}

}  // namespace
