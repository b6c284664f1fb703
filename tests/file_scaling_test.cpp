// The producer side without a full fence before the commit mark: a crash dumped while other
// threads keep logging prints only whole records, each as its producer filled it, in serial
// order. The handler trusts a record once it reads its kind (acquire, paired with the
// producer's release store); a record still being filled is skipped.
//
// And the passive history a flush is asked for stays whole when faster producers keep it at its
// cap: the seal of the flush itself does not reuse a queued buffer.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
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

namespace {

constexpr int kProducers = 4;
constexpr int kRecordsPerProducer = 60000;  // about 60 buffers in all: the history keeps every one
constexpr int kStartedRecords = 2000;       // each producer is this far before the crash
constexpr int kHandlerExit = 42;
constexpr size_t kTextLen = 100;

void endChild(int, siginfo_t*, void*) { _exit(kHandlerExit); }

// A details text that says who wrote it, padded with a letter that depends on both, so a text
// copied in part, or left over from an older record, does not match its record.
std::string detailsText(int t, int i) {
  char head[32];
  const int n = snprintf(head, sizeof(head), "t%d i%d ", t, i);
  return std::string(head, static_cast<size_t>(n)) +
         std::string(kTextLen - static_cast<size_t>(n), static_cast<char>('a' + (t * 7 + i) % 26));
}

TEST(FileScaling, CrashDumpWhileThreadsLogHoldsOnlyWholeRecordsInSerialOrder) {
  JogTest::TempDir dir;
  const JogTest::ChildResult child = JogTest::runInChild([&] {
    Optik::Host::setProperty("vendor.debug.camera.jog.folder", dir.path().c_str());
    Optik::Host::setProperty("vendor.debug.camera.jog.hookne", "2");
    Optik::Host::setProperty("vendor.debug.camera.jog.maxkb", "65536");  // nothing is discarded
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = endChild;
    sigaction(SIGSEGV, &action, nullptr);
    static PassiveJogger* sink = new PassiveJogger();  // never destroyed: the child dies with it
    sink->onInit();
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t) {
      producers.emplace_back([t, &started] {
        char caller[32];
        for (int i = 0; i < kRecordsPerProducer; ++i) {
          snprintf(caller, sizeof(caller), "p%d_%d", t, i);
          sink->onLogEnter(JOG_MODULE_ID, caller, AppRequest, static_cast<uint32_t>(i));
          const std::string text = detailsText(t, i);
          sink->onLogDetails(JOG_MODULE_ID, "Scale", DETAILS_INFO, text.c_str(), text.size());
          if (i == kStartedRecords) started.fetch_add(1);
        }
        // Parked until the handler ends the child: a producer that finished unjoined would be
        // reported at exit by the thread sanitizer, and producers in lanes of their own may well
        // be done before the dump is.
        for (;;) pause();
      });
    }
    while (started.load() < kProducers) std::this_thread::yield();
    raise(SIGSEGV);  // the handler ends the child; the producers are still logging
  });
  ASSERT_TRUE(child.exited && child.exitCode == kHandlerExit) << child.stderrText;
  const std::vector<std::string> files = FileJogTest::filesWith(dir.path(), "_NE_");
  ASSERT_EQ(1u, files.size());
  const std::vector<std::string> lines = FileJogTest::splitLines(
      FileJogTest::crashRecordPart(FileJogTest::readFile(dir.path() + "/" + files[0])));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines[0].rfind("SIGSEGV : addr = ", 0)) << lines[0];

  // Every line after the header is one whole record of one producer; the serials of the enter
  // records increase in file order, and each producer's records come in its own order.
  unsigned lastSerial = 0;
  std::vector<int> lastEnter(kProducers, -1), lastDetails(kProducers, -1);
  size_t enters = 0, details = 0;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string rest = FileJogTest::afterTime(lines[n]);
    const size_t colon = rest.find(": ");
    ASSERT_NE(std::string::npos, colon) << lines[n];
    const char* body = rest.c_str() + colon + 2;
    int t = -1, i = -1, ct = -1, ci = -1, used = 0;
    unsigned req = 0, serial = 0;
    if (sscanf(body, "R AppRequest:%u M[Jog:40087001] +  :p%d_%d #%u%n", &req, &ct, &ci, &serial,
               &used) == 4 &&
        body[used] == '\0') {
      ASSERT_TRUE(ct >= 0 && ct < kProducers && ci >= 0 && static_cast<unsigned>(ci) == req)
          << lines[n];
      EXPECT_GT(serial, lastSerial) << lines[n];
      EXPECT_GT(ci, lastEnter[ct]) << lines[n];
      lastSerial = serial;
      lastEnter[ct] = ci;
      ++enters;
    } else if (sscanf(body, "t%d i%d %n", &t, &i, &used) == 2) {
      ASSERT_TRUE(t >= 0 && t < kProducers) << lines[n];
      EXPECT_EQ(detailsText(t, i), std::string(body)) << lines[n];
      EXPECT_GT(i, lastDetails[t]) << lines[n];
      lastDetails[t] = i;
      ++details;
    } else if (uint64_t lost = 0; !FileJogTest::parseLossLine(lines[n], &lost)) {
      // Producers that outran the spares dropped: the crash file says so in a loss line.
      ADD_FAILURE() << "not a whole record: " << lines[n];
    }
  }
  // Everything each producer had logged before the crash was asked for is there.
  EXPECT_GE(enters, static_cast<size_t>(kProducers) * kStartedRecords);
  EXPECT_GE(details, static_cast<size_t>(kProducers) * kStartedRecords);
}

// A passive sink whose flush thread never runs: its queue is what the producers and onFlush
// leave.
class HistoryProbe : public PassiveJogger {
 public:
  void setCap(size_t cap) {
    std::lock_guard<std::mutex> lock(bufferLock());
    history().setCap(cap);
  }
  size_t queued() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return queue().size();
  }
  // Spares, as the thread would map them.
  void stock(size_t count) { pool().stock(count); }
  uint32_t reused() {
    std::lock_guard<std::mutex> lock(bufferLock());
    return history().buffersThrownLocked();
  }
};

// A flush pins the history it is to write: until the thread has written it, a producer that
// changes buffers past the cap takes a spare (or drops) rather than reuse a queued buffer.
TEST(FileScaling, FlushAtTheHistoryCapKeepsEveryQueuedBuffer) {
  constexpr size_t kCap = 2;
  HistoryProbe sink;
  sink.setCap(kCap);
  sink.stock(8);
  while (sink.queued() < kCap + 1) sink.onLogEnter(JOG_MODULE_ID, "history", AppRequest, 1);
  ASSERT_EQ(0u, sink.reused());
  sink.onFlush(0);  // no thread: asks, pins and returns
  const size_t pinned = sink.queued();
  for (size_t i = 0; i < 2 * FileJogTest::kRecordsPerBuffer; ++i) {
    sink.onLogEnter(JOG_MODULE_ID, "last", AppRequest, 2);
  }
  EXPECT_EQ(0u, sink.reused());
  EXPECT_GE(sink.queued(), pinned + 1);
}

}  // namespace
