// The library's static start-up, the reset to the start-up state, the platform default details
// level, the log folder choice and the flush of the active sink at unload.
#include "jog/Jog.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "JogSettings.h"
#include "file/FileJogConstants.h"
#include "jog/JogFuncLife.h"
#include "jog/JogInitializerImpl.h"
#include "jog/JogTable.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr const char* kTag = "Jog";
// Tried in this order when the configured folder cannot be created; the last is used unchecked.
constexpr const char* kFallbackFolders[] = {"/data/dumpyard/cam_jog", "/data/cam_jog"};
constexpr mode_t kFolderMode = 0771;
constexpr int32_t kUnloadFlushSeconds = 30;

// Copies text bounded by size, the last byte of the buffer always NUL.
void copyBounded(char* buffer, size_t size, const char* text) {
  strncpy(buffer, text, size);
  buffer[size - 1] = '\0';
}

bool makeFolder(const char* path) { return mkdir(path, kFolderMode) == 0 || errno == EEXIST; }

DetailsType mapPlatformLogLevel(int32_t level) {
  switch (level) {
    case kPlatformLogLevelUnset:
    case 2:
      return DETAILS_INFO;
    case 3:
      return DETAILS_DEBUG_EXTRA;
    case 4:
      return DETAILS_VERBOSE;
    default:
      return DETAILS_WARNING;
  }
}

// Steps 1-4 of the start-up. The globals already hold their start-up values by constant
// initialisation; this applies the platform default level and clears the name cache. Constructed
// at priority 300, after the watchdog monitor (200), so the unload flush below runs before the
// monitor is destroyed.
struct JogStaticStartup {
  JogStaticStartup() {
    Jogger::sJogger.store(&sPlatformJogger, std::memory_order_relaxed);
    JogTable::sSingleton.clearCache();
    // sPlatformJogger is constant-initialised with its counter at 0.
    JogInitializerImpl::setDefaultJoggerInInit();
  }
};

JogStaticStartup sStaticStartup __attribute__((init_priority(300)));

}  // namespace

std::atomic<int32_t> JogInitializerImpl::sDefaultLogType{0};

DetailsType JogInitializerImpl::getPlatformDefaultDetailsType() {
  // A race between two first callers reads the property twice and stores the same value.
  const int32_t cached = sDefaultLogType.load(std::memory_order_relaxed);
  if (cached != 0) return static_cast<DetailsType>(cached);
  const DetailsType type = mapPlatformLogLevel(readPlatformLogLevel());
  sDefaultLogType.store(type, std::memory_order_relaxed);
  return type;
}

void JogInitializerImpl::setDefaultJoggerInInit() {
  Jogger::sDetailsLevel.store(getPlatformDefaultDetailsType(), std::memory_order_relaxed);
  Jogger::sNormalDetailsMask.store(kStartupDetailsMask, std::memory_order_relaxed);
  Jogger::sModFilterMask.store(0, std::memory_order_relaxed);
  Jogger::sJogger.store(&sPlatformJogger, std::memory_order_relaxed);
  JogFuncLife::sModFilterMask.store(0, std::memory_order_relaxed);
  Jogger::sMode.store(kModePlatform, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void FileJogger_getFolderPath(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // Read into a buffer of the property service's own size: the caller's may be smaller.
  char configured[PROPERTY_VALUE_MAX];
  readLogFolder(configured, true);
  copyBounded(buffer, size, configured);
  if (makeFolder(buffer)) return;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "mkdir(%s) failed, errno = %d", buffer, errno);

  for (const char* fallback : kFallbackFolders) {
    copyBounded(buffer, size, fallback);
    if (makeFolder(buffer)) return;
  }
  copyBounded(buffer, size, File::kLastResortFolder);
}

JogDefaultInitializer::~JogDefaultInitializer() { Jogger::active()->onFlush(kUnloadFlushSeconds); }

// Step 5 of the start-up: constructed right after sStaticStartup, so its destructor is
// registered for unload then.
JogDefaultInitializer __initJogToDefault __attribute__((init_priority(300)));

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
