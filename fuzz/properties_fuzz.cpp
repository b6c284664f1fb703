// The properties file: any bytes given as the file named by JOG_PROPERTIES load without a crash
// or an unbounded read, and every read of the table afterwards stays within its limits.
//
// The input is kept in a memory file and named through /proc/self/fd, so the loader opens a
// regular file as it would on a host, without touching the disk per input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace {

// Warnings are part of the behaviour under test, but printing them would drown the fuzzer's own
// output.
class DiscardingLog : public Optik::Host::LogHook {
 public:
  void onLog(int, const char*, const char* text) override {
    if (strlen(text) >= 4096) abort();  // the log cuts entries at 4095 bytes
  }
};

DiscardingLog sLog;
int sFile = -1;

// Keys the seed corpus uses, so the fuzzer sees values that are read, not only loaded.
constexpr const char* kKeys[] = {"a",
                                 "b",
                                 "k",
                                 "vendor.debug.camera.jog.mode",
                                 "vendor.debug.camera.jog.folder",
                                 "debug.atrace.tags.enableflags"};

void setUp() {
  Optik::Host::setLogHook(&sLog);
  sFile = memfd_create("jog.properties", MFD_CLOEXEC);
  if (sFile < 0) abort();
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", sFile);
  setenv("JOG_PROPERTIES", path, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sFile < 0) setUp();
  if (ftruncate(sFile, 0) != 0 || pwrite(sFile, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  Optik::Host::reloadProperties();
  for (const char* key : kKeys) {
    char value[PROPERTY_VALUE_MAX + 8];
    memset(value, 0x5a, sizeof(value));
    const int length = property_get(key, value, "default");
    // At most the value maximum, terminated, nothing written past the terminator.
    if (length < 0 || length >= PROPERTY_VALUE_MAX || value[length] != '\0' ||
        strlen(value) != static_cast<size_t>(length) || value[PROPERTY_VALUE_MAX] != 0x5a) {
      abort();
    }
    // A value of a line the loader took is never longer than a line may be.
    if (Optik::Host::propertyValueLength(key) > 4096) abort();
    (void)property_get_int32(key, -1);
    (void)Optik::Utils::Properties::property_get_int64(key, -1);
  }
  return 0;
}
