// The start-up state, its reset, the platform default level, the log folder choice and the
// flush of the active sink at unload.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "JogTestSinks.h"
#include "JogTestSupport.h"
#include "jog/Jog.h"
#include "jog/JogFuncLife.h"
#include "jog/JogInitializerImpl.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr const char* kLogLevelKey = "persist.vendor.zel.camera.log_level";
constexpr const char* kFolderKey = "vendor.debug.camera.jog.folder";

// Writes the argument of every onFlush to a file descriptor.
class FlushRecorder : public JogTest::NullSink {
 public:
  explicit FlushRecorder(int fd) : mFd(fd) {}
  void onFlush(int32_t maxWaitSeconds) override { dprintf(mFd, "flush %d\n", maxWaitSeconds); }

 private:
  int mFd;
};

std::string readAll(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool isFallbackFolder(const std::string& path) {
  return path == "/data/dumpyard/cam_jog" || path == "/data/cam_jog" || path == "/data/vendor";
}

}  // namespace

TEST(JogStartup, LibraryStartsInThePlatformState) {
  // Nothing in this suite configures the library before this test runs.
  EXPECT_EQ(Jogger::active(), &sPlatformJogger);
  EXPECT_EQ(Jogger::sMode.load(), kModePlatform);
  EXPECT_EQ(Jogger::sModFilterMask.load(), 0u);
  EXPECT_EQ(JogFuncLife::sModFilterMask.load(), 0u);
  EXPECT_EQ(Jogger::sNormalDetailsMask.load(), 0xFFFFFFFFu);
  EXPECT_EQ(Jogger::sDetailsLevel.load(), JogInitializerImpl::getPlatformDefaultDetailsType());
  EXPECT_NE(JogInitializerImpl::sDefaultLogType.load(), 0);
  const int32_t tid = currentTid();
  EXPECT_EQ(tid, static_cast<int32_t>(syscall(SYS_gettid)));
  EXPECT_EQ(sTid, tid);
}

TEST(JogStartup, ThreadIdIsPerThread) {
  int32_t other = 0, before = 0;
  std::thread([&] {
    before = sTid;
    other = currentTid();
  }).join();
  EXPECT_EQ(before, -1);
  EXPECT_NE(other, currentTid());
  EXPECT_GT(other, 0);
}

TEST(JogStartup, SetDefaultJoggerInInitRestoresTheStartupState) {
  JogTest::NullSink other;
  JogTest::LogCapture log;
  Jogger::sJogger.store(&other);
  Jogger::sMode.store(18);
  Jogger::sModFilterMask.store(0xFFFFF000);
  JogFuncLife::sModFilterMask.store(0xFFFFF000);
  Jogger::sNormalDetailsMask.store(0x904000);
  Jogger::sDetailsLevel.store(DETAILS_VERBOSE + 3);
  JogInitializerImpl::setDefaultJoggerInInit();
  EXPECT_EQ(Jogger::active(), &sPlatformJogger);
  EXPECT_EQ(Jogger::sMode.load(), kModePlatform);
  EXPECT_EQ(Jogger::sModFilterMask.load(), 0u);
  EXPECT_EQ(JogFuncLife::sModFilterMask.load(), 0u);
  EXPECT_EQ(Jogger::sNormalDetailsMask.load(), 0xFFFFFFFFu);
  EXPECT_EQ(Jogger::sDetailsLevel.load(), JogInitializerImpl::getPlatformDefaultDetailsType());
  // No request or function-life event passes any more; nothing was printed by the reset.
  EXPECT_FALSE(matchModFilter(Jogger::sModFilterMask.load(), JOG_MODULE_ID));
  EXPECT_FALSE(matchModFilter(JogFuncLife::sModFilterMask.load(), JOG_MODULE_ID));
  EXPECT_TRUE(log.entries().empty());
}

TEST(JogStartup, PlatformDefaultDetailsTypeMappingIsReadOnce) {
  struct Case {
    const char* value;  // null: unset
    int expected;
  };
  const Case cases[] = {{nullptr, 3}, {"-1", 3}, {"2", 3},  {"3", 5},    {"4", 6},  {"0", 2},
                        {"1", 2},     {"5", 2},  {"-2", 2}, {"junk", 3}, {"0x3", 5}};
  for (const Case& c : cases) {
    // Each process reads the property once, so every value is tried in a fresh child that
    // forgets the value the parent has cached.
    const JogTest::ChildResult r = JogTest::runInChild([&c] {
      JogTest::ScopedProperty level(kLogLevelKey, c.value);
      JogInitializerImpl::sDefaultLogType.store(0);
      const DetailsType first = JogInitializerImpl::getPlatformDefaultDetailsType();
      Optik::Host::setProperty(kLogLevelKey, "4");
      const DetailsType second = JogInitializerImpl::getPlatformDefaultDetailsType();
      _exit(first == second ? first : 100 + first);
    });
    ASSERT_TRUE(r.exited) << r.stderrText;
    EXPECT_EQ(r.exitCode, c.expected) << "value " << (c.value ? c.value : "(unset)");
  }
}

TEST(JogStartup, StartupLevelComesFromThePlatformLogLevel) {
  // The level is applied when the library loads, so only a new process shows it: this test
  // binary is run again with a properties file, and its probe writes the level it found.
  JogTest::TempDir dir;
  const std::string props = dir.path() + "/props";
  const std::string result = dir.path() + "/level";
  FILE* f = fopen(props.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%s = 4\n", kLogLevelKey);
  fclose(f);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const std::string cmd = "JOG_PROPERTIES=" + props + " JOG_CORE_STARTUP_PROBE=" + result + " " +
                          std::string(exe) +
                          " --gtest_filter=JogStartup.ProbeStartupLevel >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  f = fopen(result.c_str(), "r");
  ASSERT_NE(f, nullptr) << "the probe did not run";
  int level = 0;
  EXPECT_EQ(fscanf(f, "%d", &level), 1);
  fclose(f);
  EXPECT_EQ(level, DETAILS_VERBOSE);
}

TEST(JogStartup, ProbeStartupLevel) {
  // Run by StartupLevelComesFromThePlatformLogLevel in a fresh process.
  const char* out = getenv("JOG_CORE_STARTUP_PROBE");
  if (out == nullptr) GTEST_SKIP() << "probe for another test";
  FILE* f = fopen(out, "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%d\n", Jogger::sDetailsLevel.load());
  fclose(f);
}

TEST(JogFolderPath, CreatesTheConfiguredFolder) {
  JogTest::TempDir dir;
  const std::string path = dir.path() + "/cam_jog";
  JogTest::ScopedProperty folder(kFolderKey, path);
  JogTest::LogCapture log;
  char buffer[128];
  FileJogger_getFolderPath(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0771 & ~currentUmask());
  // An existing folder is taken as it is.
  FileJogger_getFolderPath(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), path);
  EXPECT_TRUE(log.entries().empty());
}

TEST(JogFolderPath, FolderThatCannotBeCreatedLogsOnceAndFallsBack) {
  JogTest::TempDir dir;
  const std::string file = dir.path() + "/plain";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  const std::string path = file + "/cam_jog";  // under a regular file: ENOTDIR
  JogTest::ScopedProperty folder(kFolderKey, path);
  JogTest::LogCapture log;
  char buffer[128];
  FileJogger_getFolderPath(buffer, sizeof(buffer));
  EXPECT_TRUE(isFallbackFolder(buffer)) << buffer;
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);  // the fallbacks fail silently
  EXPECT_EQ(entries[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(entries[0].tag, "Jog");
  EXPECT_EQ(entries[0].text, "mkdir(" + path + ") failed, errno = " + std::to_string(ENOTDIR));
}

TEST(JogFolderPath, SmallBuffersAreCutAndTerminated) {
  JogTest::TempDir dir;
  const std::string path = dir.path() + "/abcdef";
  JogTest::ScopedProperty folder(kFolderKey, path);
  const size_t size = dir.path().size() + 4;  // room for "/ab" and the NUL
  std::string buffer(size + 8, '#');
  FileJogger_getFolderPath(&buffer[0], size);
  EXPECT_EQ(std::string(buffer.c_str()), dir.path() + "/ab");
  EXPECT_EQ(buffer.substr(size), std::string(8, '#'));  // nothing written past the size
  struct stat st {};
  EXPECT_EQ(stat((dir.path() + "/ab").c_str(), &st), 0);
}

TEST(JogUnload, ActiveSinkIsFlushedWithThirtySecondsAtExit) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const JogTest::ChildResult r = JogTest::runInChild([&fds] {
    close(fds[0]);
    // Leaked on purpose: it must outlive every static destructor of the library.
    Jogger::sJogger.store(new FlushRecorder(fds[1]));
    exit(0);  // runs the static destructors, unlike _exit
  });
  close(fds[1]);
  const std::string recorded = readAll(fds[0]);
  close(fds[0]);
  ASSERT_TRUE(r.exited) << r.stderrText;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(recorded, "flush 30\n");
}
