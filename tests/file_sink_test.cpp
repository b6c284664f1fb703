// The continuous file sink: events reach the log file through the flush thread, flushes wait
// for the file, the thread drains everything at onUninit, survives an unwritable folder, and
// under many producers writes every event exactly once.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogger.h"
#include "file_test_helpers.h"
#include "jog/JogDetails.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;

constexpr int kStressEventsPerThread = JogTest::kSanitized ? 20000 : 250000;
constexpr int kStressThreads = 8;

TEST(FileJogger, EventsReachTheFileOnFlushAndAtUninit) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  FileJogger sink;
  sink.onInit();
  const std::vector<std::string> files = FileJogTest::listFiles(dir.path());
  ASSERT_EQ(1u, files.size());
  const std::string path = dir.path() + "/" + files[0];
  EXPECT_TRUE(log.contains("Write jog to " + path));

  sink.onLogEnter(JOG_MODULE_ID, "first", AppRequest, 1);
  sink.onLogDetails(JOG_MODULE_ID, "Tag", DETAILS_INFO, "some details", 12);
  sink.onFlush(10);
  EXPECT_TRUE(log.contains("File Jogger is running; flushInterval = 1000 ms, neHook = 0"));
  std::string text = FileJogTest::readFile(path);
  EXPECT_NE(std::string::npos, text.find("R AppRequest:1 M[Jog:40087001] +  :first #1\n"));
  EXPECT_NE(std::string::npos, text.find("I Tag     : some details\n"));
  EXPECT_TRUE(log.contains("File Jogger: 2 logs written, 0 buffers queueing (" + path + ")"));

  // Without a wait the call returns at once; onUninit still writes what it sealed.
  sink.onLogExit(JOG_MODULE_ID, "last", AppRequest, 1);
  sink.onFlush(0);
  sink.onLogEnter(JOG_MODULE_ID, "unflushed", AppRequest, 2);
  sink.onUninit();
  EXPECT_TRUE(log.contains("File Jogger stopped"));
  text = FileJogTest::readFile(path);
  EXPECT_NE(std::string::npos, text.find("R AppRequest:1 M[Jog:40087001] -  :last #2\n"));
  EXPECT_NE(std::string::npos, text.find("R AppRequest:2 M[Jog:40087001] +  :unflushed #3\n"));
  EXPECT_EQ(4u, FileJogTest::splitLines(text).size());
  sink.onUninit();  // a second run (the destructor's) does nothing more
  EXPECT_EQ(1u, log.count("File Jogger stopped"));
}

// A details line through the macros reaches the file as its arguments were captured at the call
// and formatted by the flush thread: the same text snprintf gives, and the caller's string
// copied at the call (changed afterwards, the line keeps what it was).
TEST(FileJogger, CapturedDetailsReachTheFileAsSnprintfFormatsThem) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  FileJogger sink;
  sink.onInit();
  Jogger* const saved = Jogger::sJogger.load();
  const uint32_t savedMode = Jogger::sMode.load();
  Jogger::sJogger.store(&sink);
  Jogger::sMode.store(kModeFile);
  char name[16] = "preview";
  const long long big = -1234567890123LL;
  CAM_JOG_DETAILS_E(JOG_MODULE_ID, "Cap", "frame %u of %-5d on %s: %.3f %lld %#x %c %%", 17u, 42,
                    name, 2.5, big, 255u, 'z');
  strcpy(name, "changed");
  Jogger::sJogger.store(saved);
  Jogger::sMode.store(savedMode);
  sink.onFlush(10);
  sink.onUninit();
  char expected[128];
  snprintf(expected, sizeof(expected), "frame %u of %-5d on %s: %.3f %lld %#x %c %%", 17u, 42,
           "preview", 2.5, big, 255u, 'z');
  EXPECT_NE(
      std::string::npos,
      FileJogTest::readLogFiles(dir.path()).find(std::string("E Cap     : ") + expected + "\n"))
      << FileJogTest::readLogFiles(dir.path());
}

// Without a thread nothing would ever serve the flush: it returns at once instead of spending
// the caller's whole wait, and what was logged stays in memory for the thread started later.
TEST(FileJogger, FlushBeforeInitReturnsAtOnceAndKeepsTheRecords) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty hook(kHookKey, "0");
  FileJogger sink;
  sink.onLogEnter(JOG_MODULE_ID, "beforeInit", AppRequest, 1);
  std::future<void> flush = std::async(std::launch::async, [&sink] { sink.onFlush(30); });
  // A third of the wait asked for: a flush that waits for a thread it does not have is seen.
  EXPECT_EQ(std::future_status::ready, flush.wait_for(std::chrono::seconds(10)))
      << "the flush waited for a thread that is not running";
  flush.wait();
  sink.onInit();
  sink.onUninit();  // drains
  EXPECT_NE(std::string::npos, FileJogTest::readLogFiles(dir.path())
                                   .find(" R AppRequest:1 M[Jog:40087001] +  :beforeInit #1\n"))
      << FileJogTest::readLogFiles(dir.path());
}

TEST(FileJogger, MonotonicClockStatusLineGivesBothTimes) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::ScopedProperty mono("vendor.debug.camera.jog.monoclock", "1");
  JogTest::LogCapture log;
  {
    FileJogger sink;
    sink.onInit();
    sink.onLogEnter(JOG_MODULE_ID, "x", AppRequest, 1);
    sink.onFlush(10);
  }
  EXPECT_TRUE(log.contains("File Jogger: 1 logs written, 0 buffers queueing; mono = "));
  EXPECT_TRUE(log.contains(", real = "));
}

// The failure is said once per episode, not once per dropped buffer; the thread keeps retrying
// the open and the writer counts what it drops.
TEST(FileJogger, UnwritableFolderDropsBuffersAndSaysSoOnce) {
  JogTest::TempDir dir;
  // A folder below a regular file can be neither created nor opened, even by root.
  const std::string blocker = dir.path() + "/plain-file";
  FILE* f = fopen(blocker.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  JogTest::ScopedProperty folder(kFolderKey, blocker + "/logs");
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  FileJogger sink;
  sink.onInit();
  EXPECT_TRUE(log.contains("FileJogWriter: file open failed"));
  const std::string unable = "Unable to open file. Please disable SELinux and restart pictord. !!!";
  EXPECT_EQ(1u, log.count(unable));
  size_t held = 0;
  for (int round = 1; round <= 3; ++round) {
    sink.onLogEnter(JOG_MODULE_ID, "x", AppRequest, round);
    sink.onFlush(10);
    EXPECT_EQ(1u, log.count(unable));
    if (round == 1) held = sink.bufferCount();
  }
  EXPECT_EQ(1u, log.count("FileJogWriter: file open failed"));
  // The buffers keep cycling through the pool instead of piling up.
  EXPECT_EQ(held, sink.bufferCount());
  sink.onUninit();
  EXPECT_TRUE(log.contains("File Jogger stopped"));
}

// A continuous sink whose records can be held open, so a backlog of full buffers builds up
// behind the one the thread waits for.
class BacklogProbe : public FileJogger {
 public:
  struct Held {
    LogHeader* header;
    Buffer* buffer;
  };
  Held hold() {
    Held held{nullptr, nullptr};
    uint32_t serial;
    EXPECT_TRUE(recorder().allocLogSpace(offsetof(LogEnterExit, callerName) + 2, &held.header,
                                         &held.buffer, &serial));
    auto* record = reinterpret_cast<LogEnterExit*>(held.header);
    record->serial = serial;
    record->moduleId = JOG_MODULE_ID;
    record->reqSerial = 0;
    record->reqType = AppRequest;
    strcpy(record->callerName, "h");
    return held;
  }
  void commit(const Held& held) {
    recorder().commitRecord(held.header, held.buffer, LOG_TYPE_ENTER);
  }
  size_t queued() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return queue().size();
  }
};

// Kernel thread ID of this process's thread named name; 0 when there is none.
pid_t threadNamed(const char* name) {
  pid_t found = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      const std::string comm =
          FileJogTest::readFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
      if (comm == std::string(name) + "\n") found = static_cast<pid_t>(atoi(entry->d_name));
    }
    closedir(dir);
  }
  return found;
}

bool mayRaisePriority() {
  bool ok = false;
  std::thread probe(
      [&ok] { ok = setpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()), -4) == 0; });
  probe.join();
  return ok;
}

TEST(FileJogger, ABacklogRaisesTheThreadToTheTopAndIdleIntervalsStepItDown) {
  if (!mayRaisePriority()) GTEST_SKIP() << "this process may not raise a thread's priority";
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty hook(kHookKey, "0");
  // Long enough idle intervals that the sampling below sees every step on a loaded machine.
  JogTest::ScopedProperty flush("vendor.debug.camera.jog.flushms", "250");
  JogTest::LogCapture log;
  BacklogProbe sink;
  sink.onInit();
  pid_t tid = 0;
  for (int i = 0; i < 1000 && tid == 0; ++i) {
    tid = threadNamed("FileJogger");
    if (tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(0, tid);
  const auto nice = [tid] { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); };
  const auto waitNice = [&](int value) {
    for (int i = 0; i < 5000 && nice() != value; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nice();
  };
  EXPECT_EQ(19, waitNice(19));

  // The thread waits for the first buffer while eleven more fill up behind it; the second one
  // is held too, so the thread stays on the raised level until the test lets go.
  const BacklogProbe::Held first = sink.hold();
  // (How far it rises while it waits depends on how long the nice-19 thread takes to be
  // scheduled, so only the level it takes once the queue is long is checked.)
  while (sink.queued() < 1) sink.onLogEnter(JOG_MODULE_ID, "x", AppRequest, 1);
  const BacklogProbe::Held second = sink.hold();
  while (sink.queued() < 12) sink.onLogEnter(JOG_MODULE_ID, "x", AppRequest, 1);
  sink.commit(first);
  EXPECT_EQ(-4, waitNice(-4));  // eleven queued: more than ten
  sink.commit(second);

  // Drained: one step down per idle interval.
  std::vector<int> steps{nice()};
  for (int i = 0; i < 10000 && steps.back() != 19; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (nice() != steps.back()) steps.push_back(nice());
  }
  EXPECT_EQ((std::vector<int>{-4, 0, 10, 19}), steps);
  sink.onUninit();
}

// One event of kind (i % 7) for producer t; every line names (t, i) once.
void produce(FileJogger& sink, int t, int i) {
  const uint32_t id = static_cast<uint32_t>(t) * 1000000u + static_cast<uint32_t>(i);
  char name[32];
  snprintf(name, sizeof(name), "p%d", t);
  switch (i % 7) {
    case 0:
      sink.onLogEnter(JOG_MODULE_ID, name, AppRequest, id);
      break;
    case 1:
      sink.onLogExit(JOG_MODULE_ID, name, AppRequest, id);
      break;
    case 2:
      sink.onLogDiscard(JOG_MODULE_ID, name, IspRequest, &id, 1);
      break;
    case 3: {
      const uint32_t subs[] = {id, id + 1};
      sink.onLogSubreqs(JOG_MODULE_ID, name, AppRequest, id, PipelineFrame, subs, 2);
      break;
    }
    case 4:
      sink.onLogFuncLife(JOG_MODULE_ID, name, "func", FUNCLIFE_ENTER);
      break;
    case 5:
      sink.onLogFuncLifeExt(JOG_MODULE_ID, name, "scope", FUNCLIFE_SCOPE_EXIT, t, i, -1);
      break;
    default: {
      char text[64];
      const int n = snprintf(text, sizeof(text), "d %d %d", t, i);
      sink.onLogDetails(JOG_MODULE_ID, name, DETAILS_DEBUG, text, static_cast<size_t>(n));
      break;
    }
  }
}

TEST(FileJoggerStress, EveryEventOfEightProducersExactlyOnce) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty flush("vendor.debug.camera.jog.flushms", "20");
  JogTest::LogCapture log;  // keeps the status lines off standard error
  auto sink = std::make_unique<FileJogger>();
  sink->onInit();
  std::vector<std::thread> producers;
  for (int t = 0; t < kStressThreads; ++t) {
    producers.emplace_back([&sink, t] {
      for (int i = 0; i < kStressEventsPerThread; ++i) produce(*sink, t, i);
    });
  }
  for (std::thread& p : producers) p.join();
  sink->onUninit();
  // Producers never map or wait: past the spares the flush thread keeps ready, an event is
  // dropped and counted (and said in the file), never written twice or lost unsaid.
  const size_t dropped = static_cast<size_t>(sink->droppedCount());
  sink.reset();

  // About 170 MiB of text: the series may have rotated once; the names sort in file order.
  const std::string text = FileJogTest::readLogFiles(dir.path());
  const std::vector<std::string> lines = FileJogTest::splitLines(text);
  const size_t total = static_cast<size_t>(kStressThreads) * kStressEventsPerThread;
  std::vector<std::vector<uint8_t>> seen(kStressThreads,
                                         std::vector<uint8_t>(kStressEventsPerThread, 0));
  const size_t withSerial =
      total - static_cast<size_t>(kStressThreads) * (kStressEventsPerThread / 7);
  std::vector<uint8_t> serialSeen(total + 1, 0);
  char pidText[16];
  snprintf(pidText, sizeof(pidText), " %5d ", static_cast<int>(getpid()));
  size_t bad = 0, serials = 0, recordLines = 0;
  unsigned long long lostSaid = 0;
  for (const std::string& line : lines) {
    uint64_t lost = 0;
    std::string reason;
    if (FileJogTest::parseLossLine(line, &lost, &reason) && FileJogTest::isProducerDrop(reason)) {
      lostSaid += lost;
      continue;
    }
    ++recordLines;
    // "MM-DD HH:MM:SS.uuuuuu  pid   tid X ..."
    bool ok = line.size() > 40 && line[2] == '-' && line[5] == ' ' && line[8] == ':' &&
              line[11] == ':' && line[14] == '.' && line.compare(21, strlen(pidText), pidText) == 0;
    const char* rest = line.c_str() + 21 + strlen(pidText);
    int tid = 0, t = -1, i = -1, n = 0;
    unsigned a = 0, b = 0, c = 0, serial = 0;
    long long x = 0, y = 0;
    ok = ok && sscanf(rest, "%5d %n", &tid, &n) == 1;
    rest += n;
    n = 0;
    char sign = 0;
    if (ok &&
        sscanf(rest, "D Jog     : R AppRequest:%u M[Jog:40087001] %c  :p%d #%u%n", &a, &sign, &t,
               &serial, &n) == 4 &&
        rest[n] == 0) {
      i = static_cast<int>(a % 1000000u);
      ok = (i % 7 == 0 && sign == '+') || (i % 7 == 1 && sign == '-');
    } else if (ok &&
               sscanf(rest, "D Jog     : R IspRequest:%u M[Jog:40087001] - (discard)  :p%d #%u%n",
                      &a, &t, &serial, &n) == 3 &&
               rest[n] == 0) {
      i = static_cast<int>(a % 1000000u);
      ok = i % 7 == 2;
    } else if (ok &&
               sscanf(rest,
                      "D Jog     : R AppRequest:%u -> R PipelineFrame:%u,%u genOn M[Jog:40087001] "
                      "cont:0  :p%d #%u%n",
                      &a, &b, &c, &t, &serial, &n) == 5 &&
               rest[n] == 0) {
      i = static_cast<int>(a % 1000000u);
      ok = i % 7 == 3 && b == a && c == a + 1;
    } else if (ok && sscanf(rest, "D p%d      : [Jog/func] +  Jog#%u%n", &t, &serial, &n) == 2 &&
               rest[n] == 0) {
      i = -1;  // identified by its serial only
    } else if (ok &&
               sscanf(rest, "D p%d      : [scope] - (0x%llx,0x%llx,0xffffffffffffffff) Jog#%u%n",
                      &t, &x, &y, &serial, &n) == 4 &&
               rest[n] == 0) {
      i = static_cast<int>(y);
      ok = i % 7 == 5 && x == t;
    } else if (ok && sscanf(rest, "D p%*d      : d %d %d%n", &t, &i, &n) == 2 && rest[n] == 0) {
      ok = i % 7 == 6;
      serial = 0;
    } else {
      ok = false;
    }
    ok = ok && t >= 0 && t < kStressThreads;
    if (ok && i >= 0) {
      ok = i < kStressEventsPerThread && seen[t][i] == 0;
      if (ok) seen[t][i] = 1;
    }
    if (ok && serial != 0) {
      ok = serial <= withSerial && serialSeen[serial] == 0;
      if (ok) serialSeen[serial] = 1;
      ++serials;
    }
    if (!ok && ++bad <= 5) ADD_FAILURE() << "bad line: " << line;
  }
  EXPECT_EQ(0u, bad);
  EXPECT_EQ(total, recordLines + dropped);
  // The file alone tells every drop, details too; the drops of records that take a serial are
  // among them, as the gaps.
  EXPECT_EQ(dropped, lostSaid);
  EXPECT_LE(withSerial - serials, lostSaid);
  // Every event that names its producer and index was seen (the function enters carry only
  // their serial, which the serial check covers).
  size_t missing = 0;
  for (int t = 0; t < kStressThreads; ++t) {
    for (int i = 0; i < kStressEventsPerThread; ++i) {
      if (i % 7 != 4 && seen[t][i] == 0) ++missing;
    }
  }
  EXPECT_LE(missing, dropped);
}

}  // namespace
