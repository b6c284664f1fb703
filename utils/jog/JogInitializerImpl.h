// The initializer's implementation and the start-up state it shares with the static start-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogInitializerImpl {
 public:
  struct PlatformParam {
    bool flag = false;
  };

  JogInitializerImpl();
  ~JogInitializerImpl();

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
  Jogger* mOwnedSink = nullptr;
};

// Its one instance flushes the active sink at unload (at most 30 one-second waits).
class JogDefaultInitializer {
 public:
  ~JogDefaultInitializer();
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
