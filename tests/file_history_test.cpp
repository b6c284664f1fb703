// The passive history written by a flush or a crash, with producers of different rates in lanes
// of their own: the file is one run of the newest records, in time order, with serials 1, 2, 3,
// ... dense from the number of records logged before it, and every thread's records in it are
// the thread's newest, up to the last one it logged. A thread that logs slowly keeps its recent
// records however fast the others fill the history.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;
using FileJogTest::kMaxKbKey;

namespace {

constexpr int kThreads = 4;

enum class End { Flush, Crash };

struct Case {
  const char* name;
  const char* maxKb;
  int slowThreads;  // of kThreads, each logging every slowGapUs; the others flat out
  int slowGapUs;
  End end;
  const char* hookMode;
};

// Thread t logs enter records named "t<t>" whose request serial counts the thread's records
// from 1, for the given time; returns how many each logged.
std::vector<uint32_t> logFor(Jogger& sink, const Case& c, std::chrono::milliseconds span) {
  std::vector<uint32_t> logged(kThreads, 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char name[8];
      snprintf(name, sizeof(name), "t%d", t);
      const bool slow = t < c.slowThreads;
      uint32_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        sink.onLogEnter(JOG_MODULE_ID, name, AppRequest, ++n);
        if (slow) std::this_thread::sleep_for(std::chrono::microseconds(c.slowGapUs));
      }
      // The last record is logged after the others stopped, so it is the newest of all.
      logged[t] = n;
    });
  }
  std::this_thread::sleep_for(span);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  return logged;
}

struct Line {
  std::string time;  // "MM-DD HH:MM:SS.uuuuuu"
  int thread;
  uint32_t seq;
  uint32_t serial;
};

std::vector<Line> parse(const std::string& text) {
  std::vector<Line> lines;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    const char* at = strstr(line.c_str(), " R AppRequest:");
    if (at == nullptr || line.size() < 21) continue;
    Line l{line.substr(0, 21), -1, 0, 0};
    if (sscanf(at, " R AppRequest:%u M[Jog:40087001] +  :t%d #%u", &l.seq, &l.thread, &l.serial) ==
        3) {
      lines.push_back(l);
    }
  }
  return lines;
}

// The checks every case shares; total is the records logged in all.
void expectNewestRunWithoutHole(const std::vector<Line>& lines,
                                const std::vector<uint32_t>& logged) {
  ASSERT_FALSE(lines.empty());
  uint32_t total = 0;
  for (uint32_t n : logged) total += n;
  std::map<int, uint32_t> lastSeq;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    ASSERT_TRUE(l.thread >= 0 && l.thread < kThreads) << i;
    if (i > 0) {
      ASSERT_EQ(lines[i - 1].serial + 1, l.serial) << "line " << i;
      ASSERT_LE(lines[i - 1].time, l.time) << "line " << i;
    }
    // A thread's records in the file follow one another: none of its records is missing
    // between its first one in the file and its last.
    auto seen = lastSeq.find(l.thread);
    if (seen != lastSeq.end()) {
      ASSERT_EQ(seen->second + 1, l.seq) << "line " << i;
    }
    lastSeq[l.thread] = l.seq;
  }
  // Dense from the number of records logged before the first one, up to the last logged.
  EXPECT_EQ(total, lines.back().serial);
  EXPECT_EQ(total - lines.size() + 1, lines.front().serial);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(lastSeq.count(t)) << "no record of thread " << t;
    EXPECT_EQ(logged[t], lastSeq[t]) << "thread " << t << " lost its newest records";
  }
}

std::vector<Line> flushed(const Case& c, std::vector<uint32_t>* logged) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty maxKb(kMaxKbKey, c.maxKb);
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  *logged = logFor(sink, c, std::chrono::milliseconds(300));
  sink.onFlush(30);
  sink.onUninit();
  return parse(FileJogTest::readLogFiles(dir.path()));
}

// In a child that stops its producers, reports their counts and faults.
std::vector<Line> crashed(const Case& c, std::vector<uint32_t>* logged) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, dir.path().c_str());
    Optik::Host::setProperty(kMaxKbKey, c.maxKb);
    Optik::Host::setProperty(kHookKey, c.hookMode);
    signal(SIGSEGV, SIG_DFL);
    static PassiveJogger* sink = new PassiveJogger();  // the child dies with it
    sink->onInit();
    const std::vector<uint32_t> counts = logFor(*sink, c, std::chrono::milliseconds(300));
    char line[128];
    const int n = snprintf(line, sizeof(line), "LOGGED %u %u %u %u\n", counts[0], counts[1],
                           counts[2], counts[3]);
    if (write(STDERR_FILENO, line, static_cast<size_t>(n)) < 0) _exit(3);
    raise(SIGSEGV);
  });
  EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
  logged->assign(kThreads, 0);
  const size_t at = child.stderrText.find("LOGGED ");
  EXPECT_NE(std::string::npos, at) << child.stderrText;
  if (at != std::string::npos) {
    sscanf(child.stderrText.c_str() + at, "LOGGED %u %u %u %u", &(*logged)[0], &(*logged)[1],
           &(*logged)[2], &(*logged)[3]);
  }
  std::string text;
  for (const std::string& name : FileJogTest::filesWith(dir.path(), "_NE_")) {
    text += FileJogTest::readFile(dir.path() + "/" + name);
  }
  return parse(text);
}

TEST(PassiveHistory, FlushAndCrashFilesAreOneRunOfTheNewestRecords) {
  const Case cases[] = {
      {"one fast, three slow, flush", "32768", 3, 2000, End::Flush, "2"},
      {"one fast, three slow, crash", "32768", 3, 2000, End::Crash, "2"},
      {"four fast, flush", "8192", 0, 0, End::Flush, "2"},
      {"four fast, crash", "8192", 0, 0, End::Crash, "2"},
      {"two fast, two slow, small history, flush", "2048", 2, 500, End::Flush, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> logged;
    const std::vector<Line> lines = c.end == End::Flush ? flushed(c, &logged) : crashed(c, &logged);
    expectNewestRunWithoutHole(lines, logged);
  }
}

// Hook mode 1 writes only the newest records: still one run without a hole, every thread's last
// record in it, and about one buffer of them.
TEST(PassiveHistory, ALimitedCrashDumpIsOneRunOfAboutOneBuffer) {
  const Case c{"limited", "8192", 0, 0, End::Crash, "1"};
  std::vector<uint32_t> logged;
  const std::vector<Line> lines = crashed(c, &logged);
  expectNewestRunWithoutHole(lines, logged);
  EXPECT_LE(lines.size(), 2 * FileJogTest::kRecordsPerBuffer);
  EXPECT_GE(lines.size(), FileJogTest::kRecordsPerBuffer / 2);
}

}  // namespace
