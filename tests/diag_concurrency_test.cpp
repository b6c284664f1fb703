// Many threads entering, announcing sub-requests, leaving and discarding while others dump and
// search for suspects: every dumped line is whole, and the tables end empty.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag_fixture.h"

namespace DiagTest {
namespace {

constexpr int kWorkers = 4;
constexpr int kDumpers = 2;
constexpr unsigned int kIterations = 2000;
constexpr unsigned int kMinDumpRounds = 4 * kDumpers;

// Serials that give each worker its own slots (16 of 64, 32 of 128), reused only after the
// request that had the slot before has been left by every module.
unsigned int serialIn64(int worker, unsigned int k) { return 64 * k + 16 * worker + k % 16; }
unsigned int serialIn128(int worker, unsigned int k) { return 128 * k + 32 * worker + k % 32; }

// True for a whole entry line of one to four modules, in log form or file form.
bool wellFormed(const char* text) {
  std::string line = withoutTimes(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  size_t at = 0;
  auto skip = [&](const char* literal) {
    const size_t n = strlen(literal);
    if (line.compare(at, n, literal) != 0) return false;
    at += n;
    return true;
  };
  auto skipWhile = [&](int (*accept)(int)) {
    const size_t from = at;
    while (at < line.size() && accept(static_cast<unsigned char>(line[at]))) ++at;
    return at > from;
  };
  auto nameChar = [](int c) { return (isalnum(c) || c == '_' || c == '?') ? 1 : 0; };
  if (!skip("R ") || !skipWhile(nameChar) || !skip(":") || !skipWhile(isdigit) ||
      !skip("(AppRequest:") || !skipWhile(isdigit) || !skip(") in ")) {
    return false;
  }
  for (int modules = 1; modules <= 4; ++modules) {
    if (!skip("M[") || !skipWhile(nameChar) || !skip(":") || !skipWhile(isxdigit) ||
        !skip("] T ms")) {
      return false;
    }
    if (at == line.size()) return true;
    if (!skip(", ")) return false;
  }
  return false;
}

// Counts the tracker lines it receives and the ones that are not whole entry lines.
class CountingJogger : public JogTest::NullSink {
 public:
  void onLogDetails(uint32_t, const char*, DetailsType, const char* text, size_t) override {
    lines.fetch_add(1, std::memory_order_relaxed);
    if (!wellFormed(text)) bad.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<int> lines{0};
  std::atomic<int> bad{0};
};

class CheckingPrinter : public Optik::IPrinter {
 public:
  void printLine(const char* line) override {
    if (strncmp(line, "Dump time: ", 11) == 0) return;
    ++lines;
    if (!wellFormed(line)) ++bad;
  }
  int lines = 0;
  int bad = 0;
};

// Dump rounds made so far. A worker keeps its last request in flight until every dumper has made
// a few, so the dumps see live entries however the threads are scheduled (on one core the
// workers could otherwise finish before any dumper runs).
std::atomic<unsigned int> sDumpRounds{0};

void work(int worker) {
  const unsigned int a = kNode, b = kDriver, c = kAlgo, d = k3A;
  auto finish = [&](unsigned int k) {
    const unsigned int app = serialIn64(worker, k);
    const unsigned int frame = serialIn64(worker, k);
    const unsigned int p2 = serialIn128(worker, k);
    JogRuntimeDiag::onLogExit(d, S_P2Request, p2);
    JogRuntimeDiag::onLogDiscard(c, PipelineFrame, &frame, 1);
    JogRuntimeDiag::onLogExit(b, AppRequest, app);
    JogRuntimeDiag::onLogExit(a, AppRequest, app);
  };
  for (unsigned int k = 0; k < kIterations; ++k) {
    const unsigned int app = serialIn64(worker, k);
    const unsigned int frame = serialIn64(worker, k);
    const unsigned int p2 = serialIn128(worker, k);
    JogRuntimeDiag::onLogEnter(a, AppRequest, app);
    JogRuntimeDiag::onLogEnter(b, AppRequest, app);
    JogRuntimeDiag::onLogSubreqs(a, AppRequest, app, PipelineFrame, &frame, 1);
    JogRuntimeDiag::onLogEnter(c, PipelineFrame, frame);
    JogRuntimeDiag::onLogSubreqs(c, PipelineFrame, frame, S_P2Request, &p2, 1);
    JogRuntimeDiag::onLogEnter(d, S_P2Request, p2);
    // Two requests in flight, so dumps always have something to show.
    if (k > 0) finish(k - 1);
  }
  while (sDumpRounds.load() < kMinDumpRounds) std::this_thread::yield();
  finish(kIterations - 1);
}

using Concurrency = DiagFixture;

TEST_F(Concurrency, EventsAndDumpsFromManyThreadsAtOnce) {
  CountingJogger sink;
  Jogger::sJogger.store(&sink);
  setMode(kModeFile);
  const int devNull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);

  sDumpRounds.store(0);
  std::atomic<int> running{kWorkers};
  std::atomic<int> printed{0};
  std::atomic<int> badPrinted{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([w, &running] {
      work(w);
      running.fetch_sub(1);
    });
  }
  for (int i = 0; i < kDumpers; ++i) {
    threads.emplace_back([&, i] {
      CheckingPrinter printer;
      unsigned int round = 0;
      do {
        JogRTDiagImpl::sSingleton.debugDump(printer);
        JogRTDiagImpl::sSingleton.dumpToFile(devNull, "dump ");
        JogRTDiagImpl::sSingleton.dumpToLog(i == 0 ? nullptr : "JogGuard");
        JogRTDiagImpl::sSingleton.timeoutPickSuspect(serialIn64(round % kWorkers, round), 0);
        ++round;
        sDumpRounds.fetch_add(1);
      } while (running.load() > 0);
      printed.fetch_add(printer.lines);
      badPrinted.fetch_add(printer.bad);
    });
  }
  for (std::thread& t : threads) t.join();
  close(devNull);

  EXPECT_GT(printed.load(), 0);
  EXPECT_EQ(0, badPrinted.load());
  EXPECT_GT(sink.lines.load(), 0);
  EXPECT_EQ(0, sink.bad.load()) << "a tracker line that is not an entry line (a conflict?)";
  // Every request was left by every module: nothing is live any more.
  EXPECT_TRUE(dumpLines().empty());
  Jogger::sJogger.store(&mSink);
}

}  // namespace
}  // namespace DiagTest
