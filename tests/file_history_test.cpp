// The passive history written by a flush or a crash, and the continuous sink's crash file, with
// producers of different rates in lanes of their own: the file is one run of the newest records,
// in time order, with serials 1, 2, 3, ... dense from the number of records logged before it (as
// the log file numbers them), and every thread's records in it are the thread's newest, up to the
// last one it logged. A thread that logs slowly keeps its recent records however fast the others
// fill the history; a continuous crash file holds no record the log file has unless the run
// reaches back to it.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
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

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using FileJogTest::kFlushMsKey;
using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;
using FileJogTest::kMaxKbKey;

namespace {

constexpr int kThreads = 4;  // unless a case says otherwise

enum class End { Flush, Crash };

struct Case {
  const char* name;
  const char* maxKb;
  int slowThreads;  // of the threads, each logging every slowGapUs; the others flat out
  int slowGapUs;
  End end;
  const char* hookMode;
  int threads = kThreads;
  // A thread ends and a new one takes over its name (and goes on with its serials) every this
  // many milliseconds; 0: the same thread throughout. A new thread takes the lane slot of one
  // that ended, and goes on with that lane.
  int generationMs = 0;
  // The continuous sink, writing its log file at this interval ("0": as soon as it can, so the
  // crash comes during a flush); null: the passive sink.
  const char* continuousFlushMs = nullptr;
};

// A fast thread of the continuous sink rests a millisecond after this many records: flat out it
// would outrun the flush thread and pile up hundreds of megabytes for the crash file.
constexpr uint32_t kPacedBatch = 200;

// What the threads logged: how many records each, and for the slow ones the clock just before
// each record (nanoseconds of CLOCK_REALTIME, the sink's clock), index = request serial - 1.
struct Logged {
  std::vector<uint32_t> counts;
  std::vector<std::vector<int64_t>> slowTimes;
};

int64_t realtimeNs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Thread t logs enter records named "t<t>" whose request serial counts the thread's records
// from 1, for the given time; then, once every thread has stopped, one last record each, so that
// every thread's last record is among the newest of all.
Logged logFor(Jogger& sink, const Case& c, std::chrono::milliseconds span) {
  Logged logged{std::vector<uint32_t>(static_cast<size_t>(c.threads), 0),
                std::vector<std::vector<int64_t>>(static_cast<size_t>(c.slowThreads))};
  std::atomic<bool> stop{false};
  std::atomic<int> stopped{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    threads.emplace_back([&, t] {
      char name[8];
      snprintf(name, sizeof(name), "t%d", t);
      const bool slow = t < c.slowThreads;
      uint32_t n = 0;
      auto logUntil = [&](std::chrono::steady_clock::time_point end) {
        while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end) {
          if (slow) logged.slowTimes[t].push_back(realtimeNs());
          sink.onLogEnter(JOG_MODULE_ID, name, AppRequest, ++n);
          if (slow) {
            std::this_thread::sleep_for(std::chrono::microseconds(c.slowGapUs));
          } else if (c.continuousFlushMs != nullptr && n % kPacedBatch == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      };
      if (c.generationMs == 0) {
        logUntil(std::chrono::steady_clock::time_point::max());
      } else {
        while (!stop.load(std::memory_order_relaxed)) {
          const auto end =
              std::chrono::steady_clock::now() + std::chrono::milliseconds(c.generationMs);
          std::thread generation([&] { logUntil(end); });
          generation.join();
        }
      }
      stopped.fetch_add(1);
      while (stopped.load() < c.threads) std::this_thread::yield();
      if (slow) logged.slowTimes[t].push_back(realtimeNs());
      sink.onLogEnter(JOG_MODULE_ID, name, AppRequest, ++n);
      logged.counts[t] = n;
    });
  }
  std::this_thread::sleep_for(span);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  return logged;
}

// The line time of a clock reading, as the files print it.
std::string lineTime(int64_t ns) {
  const time_t seconds = static_cast<time_t>(ns / 1000000000);
  struct tm tm;
  localtime_r(&seconds, &tm);
  char text[32];
  const size_t n = strftime(text, sizeof(text), "%m-%d %H:%M:%S", &tm);
  snprintf(text + n, sizeof(text) - n, ".%06lld", static_cast<long long>(ns % 1000000000 / 1000));
  return text;
}

struct Line {
  std::string time;  // "MM-DD HH:MM:SS.uuuuuu"
  int thread;
  uint32_t seq;
  uint32_t serial;
  // Records the file said were dropped just before this line (their producers outran the
  // spares on a busy machine): a hole it says is no hole.
  uint32_t droppedBefore = 0;
};

// The record lines, and the drops said after the last one.
struct Parsed {
  std::vector<Line> lines;
  uint32_t droppedAfter = 0;
};

Parsed parse(const std::string& text) {
  Parsed parsed;
  std::vector<Line>& lines = parsed.lines;
  uint32_t dropped = 0;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    uint64_t lost = 0;
    std::string reason;
    if (FileJogTest::parseLossLine(line, &lost, &reason) && reason.rfind("dropped", 0) == 0) {
      dropped += static_cast<uint32_t>(lost);
      continue;
    }
    const char* at = strstr(line.c_str(), " R AppRequest:");
    if (at == nullptr || line.size() < 21) continue;
    Line l{line.substr(0, 21), -1, 0, 0};
    if (sscanf(at, " R AppRequest:%u M[Jog:40087001] +  :t%d #%u", &l.seq, &l.thread, &l.serial) ==
        3) {
      l.droppedBefore = dropped;
      dropped = 0;
      lines.push_back(l);
    }
  }
  parsed.droppedAfter = dropped;
  return parsed;
}

// The checks every case shares; logged: the records each thread logged.
// everyThread: every thread's last record is in the file (a limited dump may end before a
// thread that stopped early).
void expectNewestRunWithoutHole(const Parsed& parsed, const Logged& logged,
                                bool everyThread = true) {
  const std::vector<Line>& lines = parsed.lines;
  ASSERT_FALSE(lines.empty());
  uint32_t total = 0;
  for (uint32_t n : logged.counts) total += n;
  std::map<int, uint32_t> lastSeq;
  std::map<int, uint32_t> firstSeq;
  std::map<int, std::string> lastTime;
  uint64_t unspent = parsed.lines.front().droppedBefore;  // said and not yet met as a gap
  bool anyDropped = parsed.droppedAfter != 0;
  for (const Line& l : lines) anyDropped = anyDropped || l.droppedBefore != 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    ASSERT_TRUE(l.thread >= 0 && static_cast<size_t>(l.thread) < logged.counts.size()) << i;
    // Every serial gap is said by a loss line at or before it: a lane's drops are said when the
    // walk reaches the lane's next buffer, which may be some records before the lane's own next
    // record in the merged order.
    if (i > 0) {
      unspent += l.droppedBefore;
      ASSERT_GT(l.serial, lines[i - 1].serial) << "line " << i;
      const uint64_t gap = l.serial - lines[i - 1].serial - 1;
      ASSERT_LE(gap, unspent) << "an unsaid gap before line " << i;
      unspent -= gap;
    }
    // A thread's records in the file follow one another: none of its records is missing
    // between its first one in the file and its last. A lane's drops are said where the lane
    // next has a buffer, which another thread may fill by then: with drops said, a thread's
    // records only keep their order, and the sums below hold the count.
    // Times in order per thread. Across threads the file follows the log file's order, where a
    // record committed just after a flush looked at its lane goes with the next batch, after
    // records of other lanes stamped a little later.
    auto seen = lastSeq.find(l.thread);
    if (seen != lastSeq.end()) {
      ASSERT_LE(lastTime[l.thread], l.time) << "line " << i;
      if (anyDropped) {
        ASSERT_GT(l.seq, seen->second) << "line " << i;
      } else {
        ASSERT_EQ(seen->second + 1, l.seq) << "line " << i;
      }
    } else {
      firstSeq[l.thread] = l.seq;
    }
    lastSeq[l.thread] = l.seq;
    lastTime[l.thread] = l.time;
  }
  // Dense from the number of records logged before the first one, up to the last logged.
  // Dense from the number of records logged before the first one, up to the last logged, but
  // for the drops said: those said before the first line may lie before it or inside.
  EXPECT_LE(lines.back().serial + parsed.droppedAfter, total);
  EXPECT_GE(lines.back().serial + unspent + parsed.droppedAfter, total);
  if (!anyDropped) {
    EXPECT_EQ(total - lines.size() + 1, lines.front().serial);
  }
  for (int t = 0; static_cast<size_t>(t) < logged.counts.size() && everyThread && !anyDropped;
       ++t) {
    ASSERT_TRUE(lastSeq.count(t)) << "no record of thread " << t;
    EXPECT_EQ(logged.counts[t], lastSeq[t]) << "thread " << t << " lost its newest records";
  }
  // A slow thread's record left out of the file must be older than the file's first line: one
  // logged later (its stamp is no earlier than the clock read before it) is a hole.
  for (size_t t = 0; t < logged.slowTimes.size() && !anyDropped; ++t) {
    const std::vector<int64_t>& times = logged.slowTimes[t];
    const uint32_t first = firstSeq.count(static_cast<int>(t)) ? firstSeq[static_cast<int>(t)] : 0;
    if (first < 2 || first - 2 >= times.size()) continue;
    EXPECT_LE(lineTime(times[first - 2]), lines.front().time)
        << "thread " << t << " lost record " << first - 1 << " from inside the file's span";
  }
}

Parsed flushed(const Case& c, Logged* logged) {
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

// In a child that stops its producers, reports what they logged on standard error and faults.
Parsed crashed(const Case& c, Logged* logged) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty(kFolderKey, dir.path().c_str());
    Optik::Host::setProperty(kMaxKbKey, c.maxKb);
    Optik::Host::setProperty(kHookKey, c.hookMode);
    if (c.continuousFlushMs != nullptr) {
      Optik::Host::setProperty(kFlushMsKey, c.continuousFlushMs);
    }
    signal(SIGSEGV, SIG_DFL);
    // The child dies with it.
    static Jogger* sink = c.continuousFlushMs != nullptr ? static_cast<Jogger*>(new FileJogger())
                                                         : new PassiveJogger();
    sink->onInit();
    const Logged done = logFor(*sink, c, std::chrono::milliseconds(300));
    std::string report = "LOGGED";
    for (uint32_t n : done.counts) report += " " + std::to_string(n);
    for (const std::vector<int64_t>& times : done.slowTimes) {
      report += "\nTIMES";
      for (int64_t ns : times) report += " " + std::to_string(ns);
    }
    report += "\nEND\n";
    if (write(STDERR_FILENO, report.data(), report.size()) < 0) _exit(3);
    raise(SIGSEGV);
  });
  EXPECT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
  logged->counts.assign(static_cast<size_t>(c.threads), 0);
  logged->slowTimes.clear();
  std::istringstream in(
      child.stderrText.substr(std::min(child.stderrText.find("LOGGED "), child.stderrText.size())));
  std::string word;
  in >> word;
  EXPECT_EQ("LOGGED", word) << child.stderrText;
  for (uint32_t& n : logged->counts) in >> n;
  while (in >> word && word == "TIMES") {
    logged->slowTimes.emplace_back();
    int64_t ns;
    while (in.peek() != '\n' && in >> ns) logged->slowTimes.back().push_back(ns);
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
      // Every thread in a lane of its own, threads ending and starting all along. A history the
      // sink maps whole at the start: on a busy machine producers could otherwise outrun the
      // mapping of the rest and drop, which the file says but which leaves a hole.
      {"sixteen, threads coming and going, flush", "32768", 8, 1000, End::Flush, "2", 16, 40},
      {"sixteen, threads coming and going, crash", "32768", 8, 1000, End::Crash, "2", 16, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logged logged;
    expectNewestRunWithoutHole(c.end == End::Flush ? flushed(c, &logged) : crashed(c, &logged),
                               logged);
  }
}

// Hook mode 1 writes only the newest records: still one run without a hole up to the last
// record logged, no more than the fullest current buffer holds, and at least the 12800 bytes
// that make a current buffer full enough for the limit.
TEST(PassiveHistory, ALimitedCrashDumpIsOneRunOfAboutOneBuffer) {
  const Case c{"limited", "8192", 0, 0, End::Crash, "1"};
  Logged logged;
  const Parsed parsed = crashed(c, &logged);
  expectNewestRunWithoutHole(parsed, logged, false);
  const std::vector<Line>& lines = parsed.lines;
  // An enter record named "t<n>" takes 32 bytes.
  constexpr size_t kRecordsPerBuffer = BUFFER_SIZE / 32;
  EXPECT_LE(lines.size(), kRecordsPerBuffer);
  EXPECT_GE(lines.size(), 12800u / 32u);
}

// The continuous sink's crash file stands alone: one run back to one horizon, though the flush
// thread has written part of what is in memory (the slow threads' current buffers hold records
// written long ago, the fast one's older buffers are gone), and also when the crash comes in the
// middle of a flush.
TEST(ContinuousCrashFile, IsOneRunOfTheNewestRecordsOfEveryThread) {
  const Case cases[] = {
      {"one fast, three slow", "0", 3, 2000, End::Crash, "2", kThreads, 0, "1000"},
      {"four fast", "0", 0, 0, End::Crash, "2", kThreads, 0, "1000"},
      {"sixteen, threads coming and going", "0", 8, 1000, End::Crash, "2", 16, 40, "1000"},
      {"one fast, three slow, crash during a flush", "0", 3, 2000, End::Crash, "2", kThreads, 0,
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logged logged;
    expectNewestRunWithoutHole(crashed(c, &logged), logged);
  }
}

}  // namespace
