// The function-life scope object that components compile into their own code: its construction
// reports the enter of a function, a named scope or a section, its destruction the matching exit.
// Of it only the static filter mask lives in the library.
//
// The enter is reported only for modules that pass JogFuncLife::sModFilterMask; the object
// remembers whether it reported, so the exit matches its enter even if the mask changes in
// between. The exit carries the same module, tag, name and kind (plus the exit flag) and, being a
// destructor, runs on the thread of the enter in the reverse order of opening, which is what the
// trace sink needs to nest its sections. The sink is read at each report and never kept.
//
// The tag and name are held by pointer: they must outlive the object (string literals, __func__).
// Threading: an object belongs to the thread that created it; do not move it between threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "jog/CamJogUtil.h"
#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogFuncLife {
 public:
  // Plain form: kind is FUNCLIFE_ENTER (shown as module/function), FUNCLIFE_SCOPE_ENTER or
  // FUNCLIFE_SECTION_ENTER (shown by name).
  JogFuncLife(uint32_t moduleId, const char* tag, const char* name,
              FuncLifeTag kind = FUNCLIFE_ENTER) noexcept
      : mReported(matchModFilter(sModFilterMask.load(std::memory_order_relaxed), moduleId)) {
    if (mReported) {
      init(moduleId, tag, name, kind, false, 0, 0, 0);
      Jogger::active()->onLogFuncLife(moduleId, tag, name, kind);
    }
  }

  // Extended form: three opaque arguments printed in hexadecimal; the trace sink shows the first
  // as a small decimal number. The exit repeats them.
  JogFuncLife(uint32_t moduleId, const char* tag, const char* name, FuncLifeTag kind, int64_t arg1,
              int64_t arg2, int64_t arg3) noexcept
      : mReported(matchModFilter(sModFilterMask.load(std::memory_order_relaxed), moduleId)) {
    if (mReported) {
      init(moduleId, tag, name, kind, true, arg1, arg2, arg3);
      Jogger::active()->onLogFuncLifeExt(moduleId, tag, name, kind, arg1, arg2, arg3);
    }
  }

  ~JogFuncLife() {
    if (!mReported) return;
    const FuncLifeTag exitKind =
        static_cast<FuncLifeTag>(static_cast<uint32_t>(mKind) | FUNCLIFE_EXIT_FLAG);
    if (mExt) {
      Jogger::active()->onLogFuncLifeExt(mModuleId, mTag, mName, exitKind, mArgs[0], mArgs[1],
                                         mArgs[2]);
    } else {
      Jogger::active()->onLogFuncLife(mModuleId, mTag, mName, exitKind);
    }
  }

  JogFuncLife(const JogFuncLife&) = delete;
  JogFuncLife& operator=(const JogFuncLife&) = delete;

  // Whether the enter was reported (and so the exit will be).
  bool reported() const { return mReported; }

  // Function-life filter mask (printed as "func" at start-up); 0 until configured.
  static std::atomic<uint32_t> sModFilterMask;

 private:
  void init(uint32_t moduleId, const char* tag, const char* name, FuncLifeTag kind, bool ext,
            int64_t arg1, int64_t arg2, int64_t arg3) {
    mArgs[0] = arg1;
    mArgs[1] = arg2;
    mArgs[2] = arg3;
    mModuleId = moduleId;
    mTag = tag;
    mName = name;
    mKind = kind;
    mExt = ext;
  }

  // Filled only when the enter was reported: a filtered-out scope touches nothing but mReported.
  const char* mTag;
  const char* mName;
  int64_t mArgs[3];
  uint32_t mModuleId;
  FuncLifeTag mKind;
  bool mExt;
  const bool mReported;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// The enclosing function, shown as module/function.
#define CAM_JOG_FUNC(moduleId, tag)                             \
  ::Optik::Utils::Jog::JogFuncLife CAM_JOG_UNIQUE(camJogFunc_)( \
      (moduleId), (tag), __func__, ::Optik::Utils::Jog::FUNCLIFE_ENTER)
#define CAM_JOG_FUNC_EXT(moduleId, tag, arg1, arg2, arg3)                                       \
  ::Optik::Utils::Jog::JogFuncLife CAM_JOG_UNIQUE(camJogFunc_)(                                 \
      (moduleId), (tag), __func__, ::Optik::Utils::Jog::FUNCLIFE_ENTER, (::std::int64_t)(arg1), \
      (::std::int64_t)(arg2), (::std::int64_t)(arg3))
// A named scope; the extended form's first argument appears in the trace section name.
#define CAM_JOG_SCOPE(moduleId, tag, name)                       \
  ::Optik::Utils::Jog::JogFuncLife CAM_JOG_UNIQUE(camJogScope_)( \
      (moduleId), (tag), (name), ::Optik::Utils::Jog::FUNCLIFE_SCOPE_ENTER)
#define CAM_JOG_SCOPE_EXT(moduleId, tag, name, arg1, arg2, arg3)            \
  ::Optik::Utils::Jog::JogFuncLife CAM_JOG_UNIQUE(camJogScope_)(            \
      (moduleId), (tag), (name), ::Optik::Utils::Jog::FUNCLIFE_SCOPE_ENTER, \
      (::std::int64_t)(arg1), (::std::int64_t)(arg2), (::std::int64_t)(arg3))
// A named section, shown by its name only.
#define CAM_JOG_SECTION(moduleId, tag, name)                       \
  ::Optik::Utils::Jog::JogFuncLife CAM_JOG_UNIQUE(camJogSection_)( \
      (moduleId), (tag), (name), ::Optik::Utils::Jog::FUNCLIFE_SECTION_ENTER)
