// The reserved-record handle of the file sinks: every producer commits what it reserved, with its
// own kind, so no buffer is left with writers for the flush thread to wait on; a handle left
// without filling releases its buffer all the same; a refused reservation commits nothing. Also
// the buffer queue's check that only its own buffers are erased from it.
#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "JogInvariant.h"
#include "JogTestSupport.h"
#include "file/FileJogRecordCheck.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;

namespace {

using FileJogTest::kFolderKey;
using FileJogTest::kHookKey;

struct ProducerCase {
  const char* name;
  std::function<void(FileJoggerBase&)> log;
  LogType kind;  // LOG_TYPE_NONE: the record is refused and nothing is reserved
};

TEST(ReservedRecord, EveryProducerCommitsAWholeRecordOfItsKind) {
  static const uint32_t kSerials[] = {7, 8, 9};
  const ProducerCase cases[] = {
      {"enter", [](FileJoggerBase& s) { s.onLogEnter(JOG_MODULE_ID, "e", AppRequest, 1); },
       LOG_TYPE_ENTER},
      {"exit", [](FileJoggerBase& s) { s.onLogExit(JOG_MODULE_ID, "e", AppRequest, 1); },
       LOG_TYPE_EXIT},
      {"discard",
       [](FileJoggerBase& s) { s.onLogDiscard(JOG_MODULE_ID, "d", AppRequest, kSerials, 3); },
       LOG_TYPE_DISCARD},
      {"subreqs",
       [](FileJoggerBase& s) {
         s.onLogSubreqs(JOG_MODULE_ID, "s", AppRequest, 1, IspRequest, kSerials, 3);
       },
       LOG_TYPE_SUBREQS},
      {"func", [](FileJoggerBase& s) { s.onLogFuncLife(JOG_MODULE_ID, "T", "f", FUNCLIFE_ENTER); },
       LOG_TYPE_FUNC},
      {"funcExt",
       [](FileJoggerBase& s) {
         s.onLogFuncLifeExt(JOG_MODULE_ID, "T", "f", FUNCLIFE_ENTER, 1, -2, 3);
       },
       LOG_TYPE_FUNC_EXT},
      {"details",
       [](FileJoggerBase& s) { s.onLogDetails(JOG_MODULE_ID, "T", DETAILS_INFO, "text", 4); },
       LOG_TYPE_DETAILS},
      // A count no buffer could hold: refused before anything is reserved.
      {"discardTooLarge",
       [](FileJoggerBase& s) {
         s.onLogDiscard(JOG_MODULE_ID, "d", AppRequest, kSerials, SIZE_MAX / 2);
       },
       LOG_TYPE_NONE},
  };
  JogTest::LogCapture log;
  FileJogTest::RecordProbe probe;
  for (const ProducerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = probe.currentUsed();
    c.log(probe);
    FileJogTest::RecordProbe::Buffer* buffer = probe.currentBuffer();
    EXPECT_EQ(0u, buffer->uncommittedRecords());
    if (c.kind == LOG_TYPE_NONE) {
      EXPECT_EQ(before, probe.currentUsed());
      EXPECT_TRUE(log.contains("Log size too large"));
      continue;
    }
    ASSERT_GT(probe.currentUsed(), before);
    const auto* header = reinterpret_cast<const LogHeader*>(buffer->data + before);
    const uint32_t word = header->word.load();
    EXPECT_EQ(static_cast<uint32_t>(c.kind), LogHeader::kindOf(word));
    EXPECT_EQ(probe.currentUsed() - before, LogHeader::sizeOf(word));
    EXPECT_TRUE(isWholeRecord(header, LogHeader::sizeOf(word)));
  }
}

// A sink of either kind with a record that is reserved and left before anything is filled, as
// an early way out of a producer would leave it. It commits as kind 0, which readers step over.
template <typename Sink>
class UnfilledRecordSink : public Sink {
 public:
  bool reserveAndLeave() {
    uint32_t serial;
    typename Sink::template ReservedRecord<LogEnterExit> record(
        this->recorder(), LOG_TYPE_NONE, offsetof(LogEnterExit, callerName) + 8, &serial);
    return static_cast<bool>(record);
  }
};

template <typename Sink>
void flushPassesAnUnfilledRecord() {
  JogTest::TempDir dir;
  JogTest::ScopedProperty folder(kFolderKey, dir.path());
  JogTest::ScopedProperty hook(kHookKey, "0");
  JogTest::LogCapture log;
  UnfilledRecordSink<Sink> sink;
  sink.onInit();
  sink.onLogEnter(JOG_MODULE_ID, "before", AppRequest, 1);
  ASSERT_TRUE(sink.reserveAndLeave());
  sink.onLogEnter(JOG_MODULE_ID, "after", AppRequest, 1);
  // Were the unfilled record still counted as a writer, the thread would wait on its buffer and
  // the flush would give up with nothing written.
  sink.onFlush(10);
  const std::string text = FileJogTest::readLogFiles(dir.path());
  EXPECT_NE(std::string::npos, text.find(":before #1\n")) << text;
  // The unfilled record is never written, so it takes no serial.
  EXPECT_NE(std::string::npos, text.find(":after #2\n")) << text;
  EXPECT_EQ(2u, FileJogTest::splitLines(text).size()) << text;
  sink.onUninit();
}

TEST(ReservedRecord, AnUnfilledRecordDoesNotHoldUpTheContinuousFlush) {
  flushPassesAnUnfilledRecord<FileJogger>();
}

TEST(ReservedRecord, AnUnfilledRecordDoesNotHoldUpThePassiveFlush) {
  flushPassesAnUnfilledRecord<PassiveJogger>();
}

TEST(BufferQueueInvariants, EraseOfABufferOfAnotherQueueEndsTheProcessInCheckedBuilds) {
  const JogTest::ChildResult child = JogTest::runInChild([] {
    // Leaked on purpose: the child ends right after, and the queues do not own their buffers.
    auto* own = new FileJoggerBase::Buffer();
    auto* other = new FileJoggerBase::Buffer[3];
    FileJoggerBase::BufferQueue queue;
    FileJoggerBase::BufferQueue otherQueue;
    queue.pushBack(own);
    for (int i = 0; i < 3; ++i) otherQueue.pushBack(&other[i]);
    queue.erase(&other[1]);
  });
  if (JOG_INVARIANTS_CHECKED) {
    EXPECT_TRUE(child.signaled && child.signal == SIGABRT) << child.stderrText;
    EXPECT_NE(std::string::npos,
              child.stderrText.find("Jog: invariant broken: erase of a buffer that is queued"))
        << child.stderrText;
  } else {
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.stderrText;
  }
}

}  // namespace
