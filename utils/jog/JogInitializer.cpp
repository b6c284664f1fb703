#include "jog/JogInitializer.h"

#include <new>

#include "DualJogger.h"
#include "JogSettings.h"
#include "TraceJogger.h"
#include "file/FileJogger.h"
#include "file/PassiveJogger.h"
#include "jog/JogFuncLife.h"
#include "jog/JogGuard.h"
#include "jog/JogInitializerImpl.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/JogTable.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr const char* kLogTag = "Jog";

constexpr uint32_t kTraceDefaultReqMask = 0x904000u;  // request filter of plain trace mode
constexpr uint32_t kEveryModuleMask = 0xFFFFF000u;    // every layer and every path
constexpr int32_t kMinLevel = DETAILS_ERROR;

// A mask property may be given in its short form, without the 12 index bits.
constexpr uint32_t kShortMaskLimit = 0x100000u;
constexpr unsigned kShortMaskShift = 12;
// func and func2 may say "copy the filter decoded before me".
constexpr uint32_t kCopyPreviousMask = 1;

uint32_t expandShortMask(uint32_t value) {
  return value < kShortMaskLimit ? value << kShortMaskShift : value;
}

int32_t defaultLevel(uint32_t mode) {
  if (mode == kModeTrace) return DETAILS_DEBUG;
  if (mode & kModeFile) return DETAILS_DEBUG_EXTRA;
  if (mode & kModePassive) return DETAILS_DEBUG;
  if (mode & kModePlatform) return JogInitializerImpl::getPlatformDefaultDetailsType();
  return DETAILS_INFO;
}

// Null for the modes that keep sPlatformJogger (0, 1 and every mode not in the table).
Jogger* buildSink(uint32_t mode, uint32_t func2Mask) {
  switch (mode) {
    case kModeFile:
      return new (std::nothrow) File::FileJogger();
    case kModePassive:
      return new (std::nothrow) File::PassiveJogger();
    case kModeTrace:
      return new (std::nothrow) TraceJogger();
    case kModeTracePlatform:
      return new (std::nothrow) DualJogger<TraceJogger, PlatformJogger>(func2Mask);
    case kModeTraceFile:
      return new (std::nothrow) DualJogger<TraceJogger, File::FileJogger>(func2Mask);
    case kModeTracePassive:
      return new (std::nothrow) DualJogger<TraceJogger, File::PassiveJogger>(func2Mask);
    default:
      return nullptr;
  }
}

// Sinks taken down by the end of the last initializer are retired, never released.
//
// The caller contract lets a reporter load Jogger::sJogger and call through it with no marker of
// its own: nothing tells us when the last reporter that loaded the old pointer has left the old
// sink, and making every event announce itself would put atomics on the hot path of the whole
// camera stack. So the old sink is switched out and kept alive for the rest of the process: a
// reporter that raced with the switch finishes inside a live object (its late records are simply
// never written). The cost is one stopped sink per configuration cycle: its flush thread is
// joined, its file closed and every buffer but its current one released by onUninit. A cycle only
// happens when every initializer of the process has ended and a new one starts. The list is
// reachable from a global, so leak checkers see the retired sinks as held, not lost.
struct RetiredSink {
  Jogger* sink;
  RetiredSink* next;
};
RetiredSink* sRetiredSinks = nullptr;  // written only by teardown (initializers are serialised)

void retireBuiltSink(Jogger* sink) {
  RetiredSink* node = new (std::nothrow) RetiredSink{sink, sRetiredSinks};
  // Without a node the sink is still never released: losing track of it is the lesser harm.
  if (node != nullptr) sRetiredSinks = node;
}

}  // namespace

int32_t JogInitializerImpl::sInited = 0;
Jogger* JogInitializerImpl::sBuiltSink = nullptr;

JogInitializerImpl::Config JogInitializerImpl::readConfig() {
  Config config{};
  // Compared as unsigned, so a negative mode is simply a mode not in the table.
  config.mode = readMode();
  const bool hasTrace = (config.mode & kModeTrace) != 0;

  config.reqMask = expandShortMask(
      readMask(MaskSetting::Filter, config.mode == kModeTrace ? kTraceDefaultReqMask : 0));

  uint32_t func = readMask(MaskSetting::Func, hasTrace ? kEveryModuleMask : 0);
  if (func == kCopyPreviousMask) func = config.reqMask;
  config.funcMask = expandShortMask(func);

  // Only a dual sink has a second half to filter for.
  config.func2Mask = 0;
  if (hasTrace && config.mode != kModeTrace) {
    uint32_t func2 = readMask(MaskSetting::Func2, 0);
    if (func2 == kCopyPreviousMask) func2 = config.funcMask;
    config.func2Mask = expandShortMask(func2);
  }

  config.detailsMask = expandShortMask(readMask(MaskSetting::Details, kEveryModuleMask));

  // Mode 0 forces level 1 whatever is set: a level read there would only warn about a value
  // that is not used either way.
  config.level = config.mode == kModeNone ? kMinLevel : readDetailsLevel(defaultLevel(config.mode));
  return config;
}

void JogInitializerImpl::configure() {
  JogTable::sSingleton.init();
  Config config = readConfig();

  if (readRuntimeDiag()) JogRuntimeDiag::onInit();

  // The sink is installed and initialised while the masks still hold their old values; the
  // barrier below orders it before the masks open, so a reporter that sees an open mask finds
  // the new sink (the pointer store releases the constructed object).
  Jogger* sink = buildSink(config.mode, config.func2Mask);
  if (sink != nullptr) {
    sBuiltSink = sink;
    Jogger::sJogger.store(sink, std::memory_order_release);
    Jogger::sMode.store(config.mode, std::memory_order_relaxed);
    sink->onInit();
  } else {
    Jogger::sJogger.store(&sPlatformJogger, std::memory_order_release);
    Jogger::sMode.store(kModePlatform, std::memory_order_relaxed);
    sPlatformJogger.onInit();
    if (config.mode == kModeNone) {
      // Mode 0: errors only, no events.
      config.reqMask = 0;
      config.funcMask = 0;
      config.detailsMask = 0;
      config.level = kMinLevel;
    }
  }

  std::atomic_thread_fence(std::memory_order_seq_cst);
  Jogger::sDetailsLevel.store(config.level, std::memory_order_relaxed);
  Jogger::sNormalDetailsMask.store(config.detailsMask, std::memory_order_relaxed);
  Jogger::sModFilterMask.store(config.reqMask, std::memory_order_relaxed);
  JogFuncLife::sModFilterMask.store(config.funcMask, std::memory_order_relaxed);

  __android_log_print(ANDROID_LOG_INFO, kLogTag,
                      "Jog initialized: mode=0x%x  filters: req=0x%x func=0x%x/0x%x details=0x%x "
                      "level=%d",
                      Jogger::sMode.load(std::memory_order_relaxed), config.reqMask,
                      config.funcMask, config.func2Mask, config.detailsMask, config.level);

  std::atomic_thread_fence(std::memory_order_seq_cst);
  JogGuard::onInit();
  initForPlatform(PlatformParam{});
}

void JogInitializerImpl::teardown() {
  JogRuntimeDiag::onUninit();
  JogGuard::onUninit();  // the patrol thread is joined here
  // Switch reporters to the platform sink before stopping the old one: a file sink's onUninit
  // drains until no record is left, which never happens while busy reporters keep feeding it.
  // After the switch only the calls already in flight can still reach it. The mode, the masks
  // and the level keep their values.
  Jogger* old = Jogger::active();
  Jogger::sJogger.store(&sPlatformJogger, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  old->onUninit();
  // Someone may have put another sink in place since configure; the built one is still ours to
  // stop (its flush thread and file), once.
  if (sBuiltSink != nullptr && sBuiltSink != old) sBuiltSink->onUninit();
  if (sBuiltSink != nullptr) {
    retireBuiltSink(sBuiltSink);
    sBuiltSink = nullptr;
  }
}

void JogInitializerImpl::initForPlatform(const PlatformParam& /*param*/) {}

JogInitializer::JogInitializer() : mImpl(new (std::nothrow) JogInitializerImpl()) {
  if (mImpl == nullptr) return;
  if (JogInitializerImpl::sInited++ >= 1) return;  // only the first one configures
  mImpl->configure();
}

JogInitializer::~JogInitializer() {
  if (mImpl == nullptr) return;
  if (--JogInitializerImpl::sInited <= 0) mImpl->teardown();
  delete mImpl;
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
