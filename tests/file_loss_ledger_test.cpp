// Every record that misses a file is said: for each way records are lost, the records a file
// holds plus what its loss lines say equal the events reported, details included (they take no
// serial, and only the loss lines count them), and the figures on standard error agree.
//
// Memory that cannot be had is made by interposing mmap in this program: the library's calls
// resolve to the definition below, which fails a buffer's mapping while a test asks it to. The
// sanitizers intercept mmap themselves, so those builds leave it out (and its cases).
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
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

namespace {

std::atomic<bool> gFailBufferMaps{false};

}  // namespace

#ifndef JOG_TEST_SANITIZED
extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (gFailBufferMaps.load(std::memory_order_relaxed) && length == sizeof(FileJoggerBase::Buffer) &&
      (flags & MAP_ANONYMOUS) != 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}
#endif

namespace {

using FileJogTest::kFlushMsKey;
using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;
using FileJogTest::kMaxKbKey;
using FileJogTest::kName34;
using FileJogTest::kRecordsPerBuffer;

constexpr const char* kBoundKey = "vendor.debug.camera.jog.contmaxmb";

// What the files of a run say: record lines (requests and details) and the loss lines' sum.
struct Said {
  uint64_t records = 0;
  uint64_t lost = 0;
  std::vector<std::string> reasons;
};

Said readSaid(const std::string& text) {
  Said said;
  for (const std::string& line : FileJogTest::splitLines(text)) {
    uint64_t n = 0;
    std::string reason;
    if (FileJogTest::parseLossLine(line, &n, &reason)) {
      said.lost += n;
      said.reasons.push_back(reason);
      continue;
    }
    if (line.find(" D Jog     : R ") != std::string::npos ||
        line.find(" I Ledger  : ") != std::string::npos) {
      ++said.records;
    }
  }
  return said;
}

bool saysReason(const Said& said, const std::string& reason) {
  for (const std::string& r : said.reasons) {
    if (r.rfind(reason, 0) == 0) return true;
  }
  return false;
}

// Each event twice over: an enter (it takes a serial) and a details line (it takes none).
uint64_t logPairs(Jogger& sink, size_t pairs) {
  static const char kText[] = "details of the ledger";
  for (size_t i = 0; i < pairs; ++i) {
    sink.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, static_cast<uint32_t>(i));
    sink.onLogDetails(JOG_MODULE_ID, "Ledger", DETAILS_INFO, kText, sizeof(kText) - 1);
  }
  return 2 * pairs;
}

// The continuous sink's last status line: what it wrote and what it lost.
bool lastStatus(const JogTest::LogCapture& log, uint64_t* written, uint64_t* lost,
                std::string* text) {
  static const std::regex kStatus(
      R"(File Jogger: (\d+) logs written, \d+ buffers queueing(, (\d+) lost)?)");
  bool found = false;
  for (const JogTest::LogEntry& e : log.entries()) {
    std::smatch m;
    if (!std::regex_search(e.text, m, kStatus)) continue;
    *written = std::stoull(m[1]);
    *lost = m[3].matched ? std::stoull(m[3]) : 0;
    *text = e.text;
    found = true;
  }
  return found;
}

struct ContinuousCase {
  const char* name;
  const char* bound;   // contmaxmb
  bool mapsFail;       // buffers cannot be mapped once the sink runs
  const char* reason;  // the loss lines' reason
  bool monoClock;      // lines on the monotonic clock: the status line maps them to wall time
};

// Producers flat out past what the sink can hold: dropped, and every drop said in the file and
// in the status line.
TEST(LossLedger, EveryDropOfTheContinuousSinkIsSaidInTheFileAndTheStatusLine) {
  const ContinuousCase cases[] = {
      {"bound reached", "8", false, "dropped, the sink's buffers were full", false},
      {"bound reached, monotonic clock", "8", false, "dropped, the sink's buffers were full", true},
      {"no memory", "0", true, "dropped, no memory for the sink's buffers", false},
  };
  for (const ContinuousCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (JogTest::kSanitized && c.mapsFail) continue;  // no interposed mmap there
    JogTest::TempDir dir;
    JogTest::ScopedProperty folder(kFolderKey, dir.path());
    JogTest::ScopedProperty hook(kHookKey, "0");
    JogTest::ScopedProperty bound(kBoundKey, c.bound);
    JogTest::ScopedProperty mono("vendor.debug.camera.jog.monoclock", c.monoClock ? "1" : "0");
    JogTest::LogCapture log;
    uint64_t events = 0;
    uint64_t dropped = 0;
    {
      FileJogger sink;
      sink.onInit();
      gFailBufferMaps.store(c.mapsFail);
      // Far more than the bound or the spares hold, faster than the thread writes.
      events = logPairs(sink, 40 * kRecordsPerBuffer);
      sink.onUninit();
      gFailBufferMaps.store(false);
      dropped = sink.droppedCount();
    }
    ASSERT_GT(dropped, 0u) << "nothing was dropped: the case tests nothing";
    const Said said = readSaid(FileJogTest::readLogFiles(dir.path()));
    EXPECT_EQ(events, said.records + said.lost);
    EXPECT_EQ(dropped, said.lost);
    // Before the bound is reached a producer may outrun the spares mapped ahead (a sanitizer build
    // maps slowly): those drops are said as such.
    EXPECT_TRUE(saysReason(said, c.reason) ||
                (c.reason == std::string(FileJogTest::kDroppedReason) &&
                 saysReason(said, FileJogTest::kNoSpareReason)))
        << c.reason;
    uint64_t written = 0, lost = 0;
    std::string status;
    ASSERT_TRUE(lastStatus(log, &written, &lost, &status));
    // With the monotonic clock the line keeps the map to wall time beside the loss.
    EXPECT_EQ(c.monoClock, status.find(" lost; mono = ") != std::string::npos) << status;
    EXPECT_EQ(said.records, written);
    EXPECT_EQ(said.lost, lost);
  }
}

// The passive history throws its oldest buffers away: the flush says how many records of every
// kind went, before its first record.
TEST(LossLedger, WhatThePassiveHistoryThrewAwayIsSaidAtTheFlushsStart) {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::ScopedProperty maxKb(kMaxKbKey, "2048");  // 6 queued buffers
  JogTest::LogCapture log;
  PassiveJogger sink;
  sink.onInit();
  const uint64_t events = logPairs(sink, 10 * kRecordsPerBuffer);
  sink.onFlush(10);
  sink.onUninit();
  const std::string text = FileJogTest::readLogFiles(dir.path());
  const Said said = readSaid(text);
  EXPECT_GT(said.lost, 0u);
  EXPECT_EQ(events, said.records + said.lost);
  ASSERT_FALSE(said.reasons.empty());
  EXPECT_EQ("thrown away by the passive history", said.reasons.front());
  EXPECT_NE(std::string::npos, FileJogTest::splitLines(text).front().find(" W JogFile : "));
}

struct CrashCase {
  const char* name;
  bool passive;
  const char* hookMode;
  bool mapsFail;
  size_t pairs;
  const char* reason;  // a reason the crash file's loss lines give
};

// In a child: records, then a crash. Nothing was flushed before it, so the crash file alone
// holds or says every record; the drops found at the crash are said before its fault line, and
// on standard error before the dump.
TEST(LossLedger, ACrashFileSaysTheLossesNoFileSaidBeforeIt) {
  const CrashCase cases[] = {
      // Two buffers in all (the ones made before the sink ran): the rest is dropped.
      {"drops pending, passive", true, "2", true, 4 * kRecordsPerBuffer,
       "dropped, no memory for the sink's buffers"},
      // The limited dump leaves the older records out (the passive sink wrote none before).
      {"hook mode 1, passive", true, "1", false, kRecordsPerBuffer,
       "left out of the limited crash dump"},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (JogTest::kSanitized && c.mapsFail) continue;
    JogTest::TempDir dir;
    const JogTest::ChildResult child = JogTest::runInChild([&] {
      Optik::Host::setProperty(kFolderKey, dir.path().c_str());
      Optik::Host::setProperty(kHookKey, c.hookMode);
      Optik::Host::setProperty(kFlushMsKey, "60000");
      Optik::Host::setProperty(kMaxKbKey, "2048");
      signal(SIGSEGV, SIG_DFL);
      Jogger* sink = nullptr;  // never destroyed: the child dies with it
      if (c.passive) {
        sink = new PassiveJogger();
      } else {
        sink = new FileJogger();
      }
      gFailBufferMaps.store(c.mapsFail);
      sink->onInit();
      const uint64_t events = logPairs(*sink, c.pairs);
      fprintf(stderr, "EVENTS %llu\n", static_cast<unsigned long long>(events));
      fflush(stderr);
      raise(SIGSEGV);
    });
    ASSERT_TRUE(child.signaled && child.signal == SIGSEGV) << child.stderrText;
    const size_t at = child.stderrText.find("EVENTS ");
    ASSERT_NE(std::string::npos, at) << child.stderrText;
    const uint64_t events = std::stoull(child.stderrText.substr(at + 7));
    const std::vector<std::string> crash = FileJogTest::filesWith(dir.path(), "_NE_");
    ASSERT_EQ(1u, crash.size());
    const std::string text = FileJogTest::readFile(dir.path() + "/" + crash[0]);
    const Said said = readSaid(text);
    EXPECT_GT(said.lost, 0u);
    EXPECT_EQ(events, said.records + said.lost);
    EXPECT_TRUE(saysReason(said, c.reason)) << text.substr(0, 2000);
    if (c.mapsFail) {
      // Nothing was said before the crash: what the crash hook warns of is all the file says.
      std::smatch warned;
      ASSERT_TRUE(std::regex_search(
          child.stderrText, warned,
          std::regex(R"(JogFile: W crash hook: SIGSEGV: (\d+) records? lost and not yet said)")))
          << child.stderrText;
      EXPECT_EQ(said.lost, std::stoull(warned[1]));
      // The drops after the newest record come last, just before the fault line.
      const size_t fault = text.find(" F JogFile : SIGSEGV");
      ASSERT_NE(std::string::npos, fault);
      const size_t lineStart = text.rfind('\n', text.rfind('\n', fault) - 1);
      EXPECT_NE(std::string::npos, text.find(" records lost (dropped", lineStart))
          << text.substr(lineStart, 300);
    }
  }
}

}  // namespace
