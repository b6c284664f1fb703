// The initializer's implementation and the start-up state it shares with the static start-up.
// Installed because its static helpers (setDefaultJoggerInInit, getPlatformDefaultDetailsType,
// initForPlatform) and the count sInited are exported for the stack's start-up code.
//
// The first initializer alive reads the properties, builds the sink of the mode and installs it;
// the last one to end takes the configuration down. The built sink belongs to the configuration,
// not to the initializer that happened to build it, so it stays alive while any initializer is.
//
// Threading: initializers must not be created or ended concurrently with each other (sInited is
// a plain count). Reporters run concurrently with both and may still be inside the old sink when
// the configuration is taken down; see retireBuiltSink in JogInitializer.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

// The start-up details mask: all ones, which every real module passes.
constexpr uint32_t kStartupDetailsMask = 0xFFFFFFFFu;

class JogInitializerImpl {
 public:
  struct PlatformParam {
    bool flag = false;
  };

  // What the first initializer decoded from the properties (the values the start-up line shows).
  struct Config {
    uint32_t mode;       // as read; the installed Jogger::sMode may differ (0 and unknown give 1)
    uint32_t reqMask;    // request filter
    uint32_t funcMask;   // function-life filter
    uint32_t func2Mask;  // second-half function-life filter of the dual sinks
    uint32_t detailsMask;
    int32_t level;
  };

  // Reads and decodes the properties: mode, filter, func, func2, details, level, in that order.
  static Config readConfig();

  // Builds and installs the sink of the configured mode (first initializer only).
  void configure();
  // Takes the configuration down (last initializer only).
  void teardown();

  // Globals back to the start-up state: platform sink, mode 1, filters closed, details mask all
  // ones, platform default level; then a full barrier. Touches no sink.
  static void setDefaultJoggerInInit();
  // "persist.vendor.zel.camera.log_level" mapped to a DetailsType, read at most once.
  static DetailsType getPlatformDefaultDetailsType();
  // Per-platform hook at the end of configuration; does nothing here.
  static void initForPlatform(const PlatformParam& param);

  static int32_t sInited;
  static std::atomic<int32_t> sDefaultLogType;

 private:
  // The sink built for the current configuration; null for modes that use sPlatformJogger.
  static Jogger* sBuiltSink;
};

// Its one instance flushes the active sink at unload (at most 30 one-second waits).
class JogDefaultInitializer {
 public:
  ~JogDefaultInitializer();
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
