// Storage reclamation on a real small file system: a tmpfs mounted for the test (root only).
// When free space is at or below 280 MiB, the writer deletes this library's own log and crash
// files, oldest first, until more is free; every other file of the folder survives.
#include <errno.h>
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

using namespace Optik::Utils::Jog::File;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

using FileJogTest::ScopedTmpfs;

// A file of size bytes of real data (tmpfs does not count holes) with the given age.
void makeFile(const std::string& path, uint64_t size, time_t mtime) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  static const std::vector<char> chunk(kMiB, 'x');
  for (uint64_t left = size; left > 0;) {
    const size_t n = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
    ASSERT_EQ(static_cast<ssize_t>(n), write(fd, chunk.data(), n));
    left -= n;
  }
  close(fd);
  const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(0, utimes(path.c_str(), times));
}

uint64_t freeBytes(const std::string& folder) {
  struct statvfs fs;
  return statvfs(folder.c_str(), &fs) == 0 ? static_cast<uint64_t>(fs.f_bsize) * fs.f_bfree : 0;
}

TEST(FileJogWriterStorage, DeletesOnlyOurOldestFilesUntilEnoughIsFree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs for the storage test";
  JogTest::TempDir dir;
  ScopedTmpfs fs(dir.path(), "size=320m");
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(fs.error);

  // Ten of our files of 30 MiB, the oldest first, and foreign files older than all of them.
  const time_t base = 1700000000;
  std::vector<std::string> ours;
  for (int i = 0; i < 10; ++i) {
    char name[64];
    snprintf(name, sizeof(name),
             i % 3 == 2 ? "cam_jog_77_NE_2023_1114_2213%02d_01.txt"
                        : "cam_jog_77_2023_1114_2213%02d_01.txt",
             i);
    ours.push_back(dir.path() + "/" + name);
    makeFile(ours.back(), 30 * kMiB, base + 100 + i);
  }
  const std::vector<std::string> foreign = {"vendor_config.bin", "cam_jog_notes.txt",
                                            "cam_jog_77_2023_1114_221300_01.log"};
  for (const std::string& name : foreign) makeFile(dir.path() + "/" + name, kMiB, base);
  ASSERT_LE(freeBytes(dir.path()), FileJogWriter::kMinFreeBytes);

  JogTest::LogCapture log;
  FileJogWriter writer;
  writer.setFolder(dir.path().c_str());
  ASSERT_TRUE(writer.open(true, "", false));
  EXPECT_GT(freeBytes(dir.path()), FileJogWriter::kMinFreeBytes);

  // About 16 MiB were free: nine of our files go, oldest first, the newest stays.
  std::vector<std::string> unlinked;
  for (const JogTest::LogEntry& e : log.entries()) {
    if (e.text.rfind("Storage full. Unlinked: ", 0) == 0) {
      EXPECT_EQ(ANDROID_LOG_WARN, e.priority);
      unlinked.push_back(e.text.substr(strlen("Storage full. Unlinked: ")));
    }
  }
  EXPECT_EQ(std::vector<std::string>(ours.begin(), ours.begin() + 9), unlinked);
  EXPECT_EQ(0, access(ours.back().c_str(), F_OK));
  for (const std::string& name : foreign) {
    EXPECT_EQ(0, access((dir.path() + "/" + name).c_str(), F_OK)) << name;
  }
  writer.close();

  // With enough free space nothing more is deleted.
  log.clear();
  ASSERT_TRUE(writer.open(true, "", false));
  EXPECT_EQ(0u, log.count("Storage full."));
  EXPECT_EQ(0, access(ours.back().c_str(), F_OK));
  writer.close();
}

}  // namespace

namespace {

// Within one second the reclaim still deletes the older file first: times in nanoseconds, then
// the sequence number of the name (numerically), for files of one series written in one tick.
TEST(FileJogWriterStorage, ReclaimOrderIsNanosecondsThenSequenceNumber) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs for the storage test";
  JogTest::TempDir dir;
  ScopedTmpfs fs(dir.path(), "size=4m");  // far below the reserve: every file of ours goes
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(fs.error);
  struct File {
    const char* name;
    long nanos;
  };
  const File expected[] = {{"cam_jog_5_2023_1114_221300_03.txt", 100000000},
                           {"cam_jog_5_2023_1114_221300_01.txt", 500000000},
                           {"cam_jog_5_2023_1114_221300_02.txt", 500000000},
                           {"cam_jog_5_2023_1114_221300_99.txt", 500000000},
                           {"cam_jog_5_2023_1114_221300_100.txt", 500000000},
                           {"cam_jog_5_NE_2023_1114_221300_01.txt", 900000000}};
  const size_t count = sizeof(expected) / sizeof(expected[0]);
  std::vector<std::string> wanted;
  for (const File& f : expected) wanted.push_back(f.name);
  // Created in both orders, so the folder's listing order cannot pass for the right one.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "created newest first" : "created oldest first");
    const time_t second = 1700000000;
    for (size_t n = 0; n < count; ++n) {
      const File& f = expected[reversed ? count - 1 - n : n];
      const std::string path = dir.path() + "/" + f.name;
      makeFile(path, 4096, second);
      const struct timespec times[2] = {{second, f.nanos}, {second, f.nanos}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    JogTest::LogCapture log;
    FileJogWriter writer;
    writer.setFolder(dir.path().c_str());
    writer.reserveSpace(false);
    std::vector<std::string> unlinked;
    for (const JogTest::LogEntry& e : log.entries()) {
      if (e.text.rfind("Storage full. Unlinked: ", 0) == 0) {
        unlinked.push_back(e.text.substr(e.text.rfind('/') + 1));
      }
    }
    EXPECT_EQ(wanted, unlinked);
  }
}

}  // namespace
