// The text writer: line formats of every record kind, file names and series, rotation, the open
// fallback, never reusing an existing file, and storage reclamation limited to our own files.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSupport.h"
#include "file/FileJogWriter.h"
#include "file_test_helpers.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;
using namespace Optik::Utils::Jog::File;
using FileJogTest::RecordProbe;

namespace {

// Builds the part of a line between the microseconds and the level letter, with the spaces around
// it. It has to run on the thread that logged the records, because it asks for the current thread
// ID.
std::string pidTid() {
  char text[32];
  snprintf(text, sizeof(text), " %5d %5d ", static_cast<int>(getpid()),
           static_cast<int>(currentTid()));
  return text;
}

// Lines of the probe's records as written by a writer into folder, each without its time and
// microseconds (".uuuuuu"), which the test cannot know.
std::vector<std::string> renderedLines(RecordProbe& probe, const std::string& folder) {
  FileJogWriter writer;
  writer.setFolder(folder.c_str());
  EXPECT_TRUE(writer.open(true, "", true));
  // The probe holds the records in its buffers until here, so a test can log everything first and
  // choose the folder and writer afterwards.
  probe.writeAll(writer);
  const std::string path = writer.getPath();
  writer.close();
  std::vector<std::string> out;
  for (const std::string& line : FileJogTest::splitLines(FileJogTest::readFile(path))) {
    const std::string rest = FileJogTest::afterTime(line);
    EXPECT_EQ('.', rest[0]) << line;
    // Seven characters are cut, the dot and six digits. substr throws on a shorter line, so a
    // badly malformed one stops the test instead of passing unnoticed.
    out.push_back(rest.substr(7));
  }
  return out;
}

// The trailing numbers trace the serial: every call takes one except onLogDetails. The literal
// lines here pin the exact spacing, the module names and the choice between qualified and plain
// function names.
TEST(FileJogWriterLines, EveryKindInItsFormat) {
  JogTest::TempDir dir;
  RecordProbe probe;
  const uint32_t three[] = {5, 6, 7};
  const uint32_t one[] = {5};
  probe.onLogEnter(JOG_MODULE_ID, "onEnqueue", AppRequest, 17);                       // #1
  // Neither this module ID nor request type 99 has a name, so both show as "?" and the module ID
  // still follows in hex.
  probe.onLogExit(0x12345, "x", static_cast<RequestTypeId>(99), 3);                   // #2
  // Three serials use the list form and end in cont:0 even though one line holds them all. The
  // single serial of the next call has no cont field.
  probe.onLogDiscard(JOG_MODULE_ID, "dropper", AppRequest, three, 3);                 // #3
  probe.onLogDiscard(JOG_MODULE_ID, "dropper", AppRequest, one, 1);                   // #4
  // An empty list prints nothing but still uses up serial 5, so the next line in the file is #6
  // right after #4.
  probe.onLogDiscard(JOG_MODULE_ID, "dropper", AppRequest, nullptr, 0);               // #5, no line
  probe.onLogSubreqs(JOG_MODULE_ID, "gen", AppRequest, 9, PipelineFrame, one, 1);     // #6
  probe.onLogSubreqs(JOG_MODULE_ID, "gen", AppRequest, 9, PipelineFrame, three, 3);   // #7
  probe.onLogFuncLife(JOG_MODULE_ID, "MyTag", "func", FUNCLIFE_ENTER);                // #8
  probe.onLogFuncLife(JOG_MODULE_ID, "MyTag", "scope", FUNCLIFE_SCOPE_EXIT);          // #9
  // The third argument, -1, shows that negative values print as 64-bit two's complement in hex.
  probe.onLogFuncLifeExt(JOG_MODULE_ID, "MyTag", "func", FUNCLIFE_EXIT, 1, 255, -1);  // #10
  probe.onLogFuncLifeExt(JOG_MODULE_ID, "MyTag", "sec", FUNCLIFE_SECTION_ENTER, 0, 0, 16);  // #11
  probe.onLogDetails(JOG_MODULE_ID, "MyTag", DETAILS_INFO, "hello", 5);
  // Eight columns is only a minimum for the tag, so this longer one is printed in full and pushes
  // the text to the right.
  probe.onLogDetails(JOG_MODULE_ID, "ALongerTagName", DETAILS_VERBOSE, "v6", 2);
  probe.onLogDetails(JOG_MODULE_ID, "T", static_cast<DetailsType>(0), "v0", 2);
  probe.onLogDetails(JOG_MODULE_ID, "T", DETAILS_ERROR, "e", 1);
  probe.onLogDetails(JOG_MODULE_ID, "T", DETAILS_WARNING, "w", 1);
  probe.onLogDetails(JOG_MODULE_ID, "T", DETAILS_DEBUG_EXTRA, "d5", 2);
  // Its #12 shows that the six detail records before it took no serials.
  probe.onLogEnter(JOG_MODULE_ID, "after", AppRequest, 1);  // #12

  const std::string p = pidTid();
  const std::vector<std::string> expected = {
      p + "D Jog     : R AppRequest:17 M[Jog:40087001] +  :onEnqueue #1",
      p + "D Jog     : R ?:3 M[?:12345] -  :x #2",
      p + "D Jog     : R AppRequest:5,6,7 M[Jog:40087001] - (discard) cont:0  :dropper #3",
      p + "D Jog     : R AppRequest:5 M[Jog:40087001] - (discard)  :dropper #4",
      p + "D Jog     : R AppRequest:9 -> R PipelineFrame:5 genOn M[Jog:40087001]  :gen #6",
      p + "D Jog     : R AppRequest:9 -> R PipelineFrame:5,6,7 genOn M[Jog:40087001] cont:0  :gen "
          "#7",
      p + "D MyTag   : [Jog/func] +  Jog#8",
      p + "D MyTag   : [scope] -  Jog#9",
      p + "D MyTag   : [Jog/func] - (0x1,0xff,0xffffffffffffffff) Jog#10",
      p + "D MyTag   : [sec] + (0x0,0x0,0x10) Jog#11",
      p + "I MyTag   : hello",
      p + "V ALongerTagName: v6",
      p + "V T       : v0",
      p + "E T       : e",
      p + "W T       : w",
      p + "D T       : d5",
      p + "D Jog     : R AppRequest:1 M[Jog:40087001] +  :after #12",
  };
  EXPECT_EQ(expected, renderedLines(probe, dir.path()));
}

TEST(FileJoggerBaseRecords, TextLimitsSerialsAndOversizedRecords) {
  JogTest::TempDir dir;
  JogTest::LogCapture log;
  RecordProbe probe;
  // Both strings are longer than a record keeps: of the 200 name characters 128 survive, and of
  // the 5000 text characters 1023.
  const std::string longName(200, 'n'), longText(5000, 't');
  // The serials alone fill a whole buffer, so with the record's fixed fields and the caller name
  // the record can never fit.
  const std::vector<uint32_t> huge(BUFFER_SIZE / sizeof(uint32_t), 1);
  probe.onLogDetails(JOG_MODULE_ID, "T", DETAILS_INFO, "first", 5);  // no serial
  probe.onLogEnter(JOG_MODULE_ID, longName.c_str(), AppRequest, 1);  // #1
  probe.onLogEnter(JOG_MODULE_ID, "", AppRequest, 2);                // #2
  probe.onLogFuncLife(JOG_MODULE_ID, longName.c_str(), longName.c_str(),
                      FUNCLIFE_SCOPE_ENTER);  // #3
  probe.onLogDetails(JOG_MODULE_ID, "T", DETAILS_INFO, longText.c_str(), longText.size());
  // The length argument counts, not the terminator: only 10 characters of the long text are
  // logged.
  probe.onLogDetails(JOG_MODULE_ID, "T", DETAILS_INFO, longText.c_str(), 10);
  // A record that is too large is reported and dropped before it takes a serial. That is why the
  // empty discard further down gets #4 and the last enter #5.
  probe.onLogDiscard(JOG_MODULE_ID, "big", AppRequest, huge.data(), huge.size());  // dropped
  probe.onLogSubreqs(JOG_MODULE_ID, "big", AppRequest, 1, PipelineFrame, huge.data(),
                     huge.size());                                    // dropped
  probe.onLogDiscard(JOG_MODULE_ID, "none", AppRequest, nullptr, 0);  // #4, no line
  probe.onLogEnter(JOG_MODULE_ID, "last", AppRequest, 3);             // #5

  // Record sizes are rounded up to a multiple of 8, so 31 becomes 32 and 32 stays 32.
  const auto rounded = [](size_t n) { return (n + 7) / 8 * 8; };
  // The reported size is made of the fixed fields, BUFFER_SIZE bytes of serials and 4 bytes for
  // "big" with its terminator, all rounded up. The sub-request message below differs in its fixed
  // part, so each text is found just once.
  EXPECT_EQ(1u,
            log.count("Log size too large: " +
                      std::to_string(rounded(offsetof(LogDiscard, serials) + BUFFER_SIZE + 4))));
  EXPECT_EQ(1u,
            log.count("Log size too large: " +
                      std::to_string(rounded(offsetof(LogSubreqs, subSerials) + BUFFER_SIZE + 4))));
  const std::string p = pidTid();
  const std::string name128(128, 'n');
  const std::vector<std::string> expected = {
      p + "I T       : first",
      p + "D Jog     : R AppRequest:1 M[Jog:40087001] +  :" + name128 + " #1",
      p + "D Jog     : R AppRequest:2 M[Jog:40087001] +  : #2",
      p + "D " + name128 + ": [" + name128 + "] +  Jog#3",
      p + "I T       : " + std::string(1023, 't'),
      p + "I T       : " + std::string(10, 't'),
      p + "D Jog     : R AppRequest:3 M[Jog:40087001] +  :last #5",
  };
  EXPECT_EQ(expected, renderedLines(probe, dir.path()));
}

TEST(FileJoggerBaseRecords, AFullBufferIsSealedAndTheNextChangeTakesThePoolsNextSpare) {
  RecordProbe probe;
  // A one-letter name gives 31 bytes, so the fixed part takes 29 and the terminator 1. With 34
  // letters the record is 29 + 34 + 1 = 64 bytes and needs no rounding.
  constexpr const char* kName34 = "abcdefghijklmnopqrstuvwxyz01234567";  // 64-byte enter records
  constexpr size_t kPerBuffer = BUFFER_SIZE / 64;
  for (size_t i = 0; i < kPerBuffer; ++i) probe.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 1);
  // A buffer filled to the last byte stays the current one. It is sealed only when the next record
  // finds no room, as the calls below show.
  EXPECT_EQ(BUFFER_SIZE, probe.currentUsed());
  EXPECT_EQ(0u, probe.filledCount());
  RecordProbe::Buffer* const first = probe.currentBuffer();
  probe.onLogEnter(JOG_MODULE_ID, "a", AppRequest, 2);  // 31 bytes, 32 rounded: no room left
  EXPECT_EQ(1u, probe.filledCount());
  EXPECT_NE(first, probe.currentBuffer());
  EXPECT_EQ(32u, probe.currentUsed());

  // Two buffers back in the pool, behind the spares that waited there: the next change takes the
  // pool's next spare, the one that waited longest.
  for (size_t i = 0; i < kPerBuffer; ++i) probe.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 3);
  ASSERT_EQ(2u, probe.filledCount());
  probe.recycleAll();
  ASSERT_EQ(RecordProbe::kSpares, probe.poolCount());  // the two back, and the spares left
  // The expected spare is noted before the loop, because the change of buffer takes it out of the
  // pool.
  RecordProbe::Buffer* const next = probe.nextSpare();
  // The loop logs one record more than a buffer can hold, which forces exactly one change. The
  // pool ends one short, as the buffer just sealed has not been recycled.
  for (size_t i = 0; i <= kPerBuffer; ++i) probe.onLogEnter(JOG_MODULE_ID, kName34, AppRequest, 4);
  EXPECT_EQ(next, probe.currentBuffer());
  EXPECT_EQ(RecordProbe::kSpares - 1, probe.poolCount());
}

TEST(FileJogWriterLines, LongSerialListsSplitIntoChunksCountingDown) {
  JogTest::TempDir dir;
  RecordProbe probe;
  std::vector<uint32_t> serials;
  // The values run from 4000000000 to 4000000199, so they fit into uint32_t and all have ten
  // digits. At 23 per chunk the 200 serials need nine lines.
  for (uint32_t i = 0; i < 200; ++i) serials.push_back(4000000000u + i);
  probe.onLogSubreqs(JOG_MODULE_ID, "gen", AppRequest, 1, PipelineFrame, serials.data(),
                     serials.size());
  probe.onLogDiscard(JOG_MODULE_ID, "drop", IspRequest, serials.data(), serials.size());

  // "... R AppRequest:1 -> R PipelineFrame:<list> genOn M[Jog:40087001] cont:<n>  :gen #1" and
  // "... R IspRequest:<list> M[Jog:40087001] - (discard) cont:<n>  :drop #2".
  std::vector<uint32_t> subSeen, discardSeen;
  // Starts above any possible cont value, so the first line of each kind passes the strictly
  // falling check.
  int lastSubCont = 1 << 30, lastDiscardCont = 1 << 30;
  size_t subLines = 0;
  for (const std::string& line : renderedLines(probe, dir.path())) {
    char list[300] = {};
    int cont = -1, n = 0;
    const std::string body = line.substr(pidTid().size());
    // %n stores how far the match got and does not count in the result, hence 2. As n starts at 0,
    // a line that stops matching after cont leaves body[0], a 'D', and fails the end check. Spaces
    // in a scanf format match any amount of white space, so the exact spacing is not tested here.
    const bool isSub = sscanf(body.c_str(),
                              "D Jog     : R AppRequest:1 -> R PipelineFrame:%299[0-9,] genOn "
                              "M[Jog:40087001] cont:%d  :gen #1%n",
                              list, &cont, &n) == 2 &&
                       body[n] == 0;
    // Cleared again so that the second pattern cannot pass on a position left by the first.
    n = 0;
    ASSERT_TRUE(
        isSub ||
        (sscanf(
             body.c_str(),
             "D Jog     : R IspRequest:%299[0-9,] M[Jog:40087001] - (discard) cont:%d  :drop #2%n",
             list, &cont, &n) == 2 &&
         body[n] == 0))
        << line;
    // The two kinds are tracked apart, so each list has its own collected serials and its own
    // falling cont.
    std::vector<uint32_t>& seen = isSub ? subSeen : discardSeen;
    int& last = isSub ? lastSubCont : lastDiscardCont;
    EXPECT_LT(cont, last);
    last = cont;
    std::stringstream values(list);
    for (std::string value; std::getline(values, value, ',');) {
      seen.push_back(static_cast<uint32_t>(std::stoul(value)));
    }
    // After every line the serials seen so far and the cont value must add up to 200. After the
    // first 23 this means cont:177.
    EXPECT_EQ(serials.size() - seen.size(), static_cast<size_t>(cont));
    subLines += isSub;
  }
  EXPECT_GT(subLines, 1u);
  // Equality with the input shows that no serial is lost, repeated or moved where one chunk ends
  // and the next begins.
  EXPECT_EQ(serials, subSeen);
  EXPECT_EQ(serials, discardSeen);
}

TEST(FileJogWriterLines, ModuleListAndStrings) {
  JogTest::TempDir dir;
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  ASSERT_TRUE(writer.open(true, "", true));
  // 0x7 has no name and prints as "?". The repeated IDs show that the list is written as given,
  // without merging duplicates.
  const uint32_t ids[] = {JOG_MODULE_ID, 0x7, JOG_MODULE_ID, 0x7};
  writer.writeModuleList(ids, 4);
  writer.writeString("|");
  // The count decides, not the array: this call writes the first two IDs, and the one with 0
  // writes nothing, so "|" is followed directly by SIGSEGV.
  writer.writeModuleList(ids, 2);
  writer.writeString("|");
  writer.writeModuleList(ids, 0);
  writer.writeString("%s : addr = %p\n", "SIGSEGV", static_cast<void*>(nullptr));
  const std::string path = writer.getPath();
  writer.close();
  EXPECT_EQ(" M[Jog] M[?] M[Jog] M[?]| M[Jog] M[?]|SIGSEGV : addr = (nil)\n",
            FileJogTest::readFile(path));
}

TEST(FileJogWriterLines, LongLinesAreNeverCutAtTheBufferEnd) {
  JogTest::TempDir dir;
  RecordProbe probe;
  const std::string text(1023, 'x');
  // Tags and texts alone make 200 * (128 + 1023) = 230200 bytes, enough for lines to meet the end
  // of the writer's buffer at different places.
  for (int i = 0; i < 200; ++i) {
    probe.onLogDetails(JOG_MODULE_ID, std::string(128, 't').c_str(), DETAILS_INFO, text.c_str(),
                       text.size());
  }
  const std::vector<std::string> lines = renderedLines(probe, dir.path());
  ASSERT_EQ(200u, lines.size());
  for (const std::string& line : lines) {
    EXPECT_EQ(pidTid() + "I " + std::string(128, 't') + ": " + text, line);
  }
}

TEST(FileJogWriterFiles, SeriesNamesAndSequenceNumbers) {
  JogTest::TempDir dir;
  JogTest::LogCapture log;
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  ASSERT_TRUE(writer.open(true, "", false));
  const std::string first = writer.getPath();
  const std::string start = dir.path() + "/cam_jog_" + std::to_string(getpid()) + "_";
  // rfind with position 0 looks only at the beginning, so this checks that the path starts with
  // the folder and the process ID.
  ASSERT_EQ(0u, first.rfind(start, 0)) << first;
  ASSERT_TRUE(FileJogWriter::isOwnFileName(first.c_str() + dir.path().size() + 1)) << first;
  ASSERT_EQ(start.size() + 16 + 7, first.size()) << first;  // stamp, "_01.txt"
  EXPECT_EQ("_01.txt", first.substr(first.size() - 7));
  EXPECT_TRUE(log.contains("Write jog to " + first));
  const std::string stamp = first.substr(start.size(), 16);
  // Opening with false continues the series: the stamp of the first file is kept, the prefix
  // argument has no effect and the number rises by one. Each file is closed first, since open must
  // not be called with one still open.
  for (int i = 2; i <= 100; ++i) {
    writer.close();
    ASSERT_TRUE(writer.open(false, "ignored", false));
  }
  // The sequence number is padded to two digits but not limited to them, so the hundredth file
  // ends in _100.txt.
  char last[32];
  snprintf(last, sizeof(last), "_%s_100.txt", stamp.c_str());
  EXPECT_NE(std::string::npos, std::string(writer.getPath()).find(last)) << writer.getPath();
  writer.close();
  EXPECT_EQ(100u, FileJogTest::listFiles(dir.path()).size());

  // A new series with a long prefix keeps its first 29 characters.
  const std::string prefix(40, 'P');
  ASSERT_TRUE(writer.open(true, prefix.c_str(), true));
  // The stamp follows the prefix without a separator, so the "2" is the first digit of the year.
  // Finding it right after 29 letters shows where the prefix was cut.
  EXPECT_NE(std::string::npos,
            std::string(writer.getPath()).find("_" + prefix.substr(0, 29) + "2"));
  EXPECT_EQ(std::string::npos, std::string(writer.getPath()).find(prefix.substr(0, 30)));
  EXPECT_TRUE(FileJogWriter::isOwnFileName(strrchr(writer.getPath(), '/') + 1));
}

TEST(FileJogWriterFiles, AnExistingFileIsNeverReused) {
  JogTest::TempDir dir;
  FileJogWriter a, b;
  a.setFolder(dir.path().c_str());
  b.setFolder(dir.path().c_str());
  // Two series of this process in the same second (retry until both stamps match).
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(a.open(true, "", true));
    ASSERT_TRUE(b.open(true, "", true));
    const std::string pa = a.getPath(), pb = b.getPath();
    // Dropping the last six characters, "01.txt", leaves folder, process ID and stamp to compare.
    // Equal rests mean that both series started in the same second, and both files stay open for
    // the test. Otherwise they are closed and the next round tries again.
    if (pa.substr(0, pa.size() - 6) == pb.substr(0, pb.size() - 6)) break;
    a.close();
    b.close();
  }
  const std::string pa = a.getPath(), pb = b.getPath();
  ASSERT_NE(pa, pb);
  // Different texts show whether the files are really separate: a shared or truncated file would
  // fail one of the two reads below.
  a.writeString("first series\n");
  b.writeString("second series\n");
  a.close();
  b.close();
  EXPECT_EQ("first series\n", FileJogTest::readFile(pa));
  EXPECT_EQ("second series\n", FileJogTest::readFile(pb));
}

TEST(FileJogWriterFiles, OpenedWithCloseOnExec) {
  JogTest::TempDir dir;
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  ASSERT_TRUE(writer.open(true, "", true));
  bool found = false;
  // The descriptor is found from outside by following the links in /proc/self/fd until one names
  // the writer's file.
  for (int fd = 0; fd < 1024 && !found; ++fd) {
    char link[64], target[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so one byte is kept free for it. Unused descriptor numbers give
    // -1 and are skipped.
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) != writer.getPath()) continue;
    found = true;
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // Without this the test would also pass if no descriptor matched and the flag was never looked
  // at.
  EXPECT_TRUE(found);
}

TEST(FileJogWriterFiles, RotationContinuesInTheNextFileAfterTheLineThatCrossed) {
  JogTest::TempDir dir;
  RecordProbe probe;
  std::vector<uint32_t> serials;
  for (uint32_t i = 0; i < 60; ++i) serials.push_back(1000000000u + i);
  for (int i = 0; i < 10; ++i) probe.onLogEnter(JOG_MODULE_ID, "caller", AppRequest, i);
  probe.onLogDiscard(JOG_MODULE_ID, "drop", AppRequest, serials.data(), serials.size());

  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  // The ten enter lines stay below this limit and the first discard line goes over it. The limit
  // is checked after a line is written, so that line still ends the first file whole.
  writer.setRotateBytes(1000);  // the 10 enter lines are about 900 bytes
  ASSERT_TRUE(writer.open(true, "", true));
  probe.writeAll(writer);
  writer.close();

  // 23 ten-digit serials fit into one 256-byte chunk: the discard prints 3 lines (cont 37, 14, 0).
  // The first of them crosses the limit, so the next chunk opens the second file.
  const std::vector<std::string> files = FileJogTest::listFiles(dir.path());
  ASSERT_EQ(2u, files.size());
  const std::vector<std::string> first =
      FileJogTest::splitLines(FileJogTest::readFile(dir.path() + "/" + files[0]));
  const std::string secondText = FileJogTest::readFile(dir.path() + "/" + files[1]);
  // A continued file opens with a marker of 15 characters and a newline, which is why the records
  // are read from position 16.
  ASSERT_EQ(0u, secondText.rfind("-- CONTINUED --\n", 0));
  const std::vector<std::string> second = FileJogTest::splitLines(secondText.substr(16));
  // Ten enter lines and the first discard chunk. The other two chunks of the same record stand in
  // the second file, so rotation can fall inside one record but not inside one line.
  ASSERT_EQ(11u, first.size());
  // 60 - 23 = 37 serials remain after the first chunk, and 37 - 23 = 14 after the second.
  EXPECT_NE(std::string::npos, first.back().find(" cont:37  :drop #11"));
  ASSERT_EQ(2u, second.size());
  EXPECT_NE(std::string::npos, second[0].find(" cont:14  :drop #11"));
  EXPECT_NE(std::string::npos, second[1].find(" cont:0  :drop #11"));
  EXPECT_EQ("_02.txt", files[1].substr(files[1].size() - 7));
}

TEST(FileJogWriterFiles, FailedOpenFallsBackAndReports) {
  struct Case {
    bool silent;
    size_t messages;
  };
  // The silent flag suppresses both messages but changes neither the result nor the fallback
  // folder, which are checked the same way for each case.
  for (const Case c : {Case{false, 2}, Case{true, 0}}) {
    JogTest::LogCapture log;
    FileJogWriter writer;
    writer.setFolder("/nonexistent-jog-folder/x");
    EXPECT_FALSE(writer.open(true, "", c.silent));
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(c.silent ? 0u : 1u,
              log.count("FileJogWriter: file open failed /nonexistent-jog-folder/x/cam_jog_"));
    EXPECT_EQ(c.silent ? 0u : 1u,
              log.count("Unable to open file. Please disable SELinux and restart pictord. !!!"));
    // Comparing the total as well makes sure that nothing else was logged beside the two expected
    // messages.
    EXPECT_EQ(c.messages, log.entries().size());
    // The failed open returns false but has already replaced the folder, so the one set before is
    // gone and has to be set again if it is still wanted.
    EXPECT_STREQ("/data/vendor", writer.getFolder());
  }
}

TEST(FileJogWriterFiles, RecognisesOnlyItsOwnFileNames) {
  struct Case {
    const char* name;
    bool own;
  };
  // A name counts as the writer's own only with a decimal process ID, stamp groups of 4, 4 and 6
  // digits, at least two sequence digits and the .txt ending. A prefix such as NE_ may stand
  // before the stamp, but one with a hyphen is refused. Text in front of cam_jog_ and an empty
  // name are refused too.
  for (const Case c : {Case{"cam_jog_1234_2024_0131_235959_01.txt", true},
                       Case{"cam_jog_1234_NE_2024_0131_235959_01.txt", true},
                       Case{"cam_jog_7_2024_0131_235959_100.txt", true},
                       Case{"cam_jog_1234_2024_0131_235959_1.txt", false},
                       Case{"cam_jog_1234_2024_0131_235959_01.log", false},
                       Case{"cam_jog__2024_0131_235959_01.txt", false},
                       Case{"cam_jog_12a4_2024_0131_235959_01.txt", false},
                       Case{"my_cam_jog_1234_2024_0131_235959_01.txt", false},
                       Case{"cam_jog_1234_2024_013_235959_01.txt", false},
                       Case{"cam_jog_1234_a-b_2024_0131_235959_01.txt", false},
                       Case{"vendor_config.bin", false}, Case{"", false}}) {
    EXPECT_EQ(c.own, FileJogWriter::isOwnFileName(c.name)) << c.name;
  }
}

}  // namespace
