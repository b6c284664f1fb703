// The sink interface every camera component reports through, the values each event carries, and
// the process-wide configuration words that decide which events reach the sink.
//
// Threading: the sink operations are called concurrently from any thread. The configuration
// words are written only at start-up and teardown (and by addModFilterMask); writers store and
// then issue a full barrier. Readers load them without locks. They are atomics of the plain word
// width so the lock-free reads are well defined; loads are relaxed except the sink pointer,
// which is loaded with acquire so a reader that sees a new sink also sees it constructed (free on
// x86, where every load is an acquire; an ldar on arm64).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "jog/JogDetailsCapture.h"

namespace Optik {
namespace Utils {
namespace Jog {

// This library's own module ID: common utilities, vendor extension on all paths, index 1.
constexpr uint32_t JOG_MODULE_ID = 0x40087001u;

// Module ID fields: group bits 31..20, scenario bits 19..12, index 11..0.
constexpr uint32_t kModuleGroupMin = 0x100000u;
constexpr uint32_t kModuleScenarioBits = 0xff000u;
constexpr uint32_t kModuleIndexBits = 0xfffu;

enum RequestTypeId : uint32_t {
  INVALID = 0,
  AppRequest = 1,
  IspRequest = 2,
  PipelineFrame = 3,
  C_P2Request = 4,
  S_P2Request = 5,
  CaptureRequest = 6,
  StreamingFeatureRequest = 7,
  DepthMapRequest = 8,
  QBufInfo = 9,
  QParams = 10,
  END = 11,
};

enum DetailsType : int32_t {
  DETAILS_ERROR = 1,
  DETAILS_WARNING = 2,
  DETAILS_INFO = 3,
  DETAILS_DEBUG = 4,
  DETAILS_DEBUG_EXTRA = 5,
  DETAILS_VERBOSE = 6,
};

enum FuncLifeTag : uint32_t {
  FUNCLIFE_ENTER = 0,
  FUNCLIFE_SCOPE_ENTER = 1,
  FUNCLIFE_SECTION_ENTER = 2,
  FUNCLIFE_EXIT_FLAG = 4,
  FUNCLIFE_EXIT = 4,
  FUNCLIFE_SCOPE_EXIT = 5,
  FUNCLIFE_SECTION_EXIT = 6,
};

// Bits of Jogger::sMode.
constexpr uint32_t kModePlatform = 1;
constexpr uint32_t kModeFile = 2;
constexpr uint32_t kModePassive = 8;
constexpr uint32_t kModeTrace = 16;

// True when a layer (group bit) and a path (scenario bit) of the module survive the mask.
inline bool matchModFilter(uint32_t mask, uint32_t moduleId) {
  const uint32_t m = mask & moduleId;
  return m >= kModuleGroupMin && (m & kModuleScenarioBits) != 0;
}

// An exit carries the kind of its enter plus the exit flag.
inline bool isFuncLifeExit(uint32_t lifeTag) { return (lifeTag & FUNCLIFE_EXIT_FLAG) != 0; }
// Only plain functions (tags 0 and 4) are shown qualified by their module name.
inline bool isFuncLifeModuleQualified(uint32_t lifeTag) {
  return (lifeTag & ~static_cast<uint32_t>(FUNCLIFE_EXIT_FLAG)) == 0;
}

class Jogger;

// The word that holds the active sink: exactly a std::atomic<Jogger*> in layout and ordering,
// used like a plain pointer. `->` and the conversion to Jogger* are one acquire load each, so a
// reporter written as Jogger::sJogger->onLogEnter(...) reads the sink at the moment of the call
// and keeps nothing. load, store and exchange take memory orders as std::atomic does.
class ActiveJoggerPointer {
 public:
  constexpr ActiveJoggerPointer(Jogger* sink) noexcept : mSink(sink) {}
  ActiveJoggerPointer(const ActiveJoggerPointer&) = delete;
  ActiveJoggerPointer& operator=(const ActiveJoggerPointer&) = delete;

  Jogger* operator->() const noexcept { return mSink.load(std::memory_order_acquire); }
  operator Jogger*() const noexcept { return mSink.load(std::memory_order_acquire); }

  Jogger* load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
    return mSink.load(order);
  }
  void store(Jogger* sink, std::memory_order order = std::memory_order_seq_cst) noexcept {
    mSink.store(sink, order);
  }
  Jogger* exchange(Jogger* sink, std::memory_order order = std::memory_order_seq_cst) noexcept {
    return mSink.exchange(sink, order);
  }

 private:
  std::atomic<Jogger*> mSink;
};

// The abstract sink. No data members; the virtual slot order is part of the exported ABI.
class Jogger {
 public:
  virtual void onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                          uint32_t serial) = 0;
  virtual void onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                         uint32_t serial) = 0;
  virtual void onLogSubreqs(uint32_t moduleId, const char* callerName, RequestTypeId type,
                            uint32_t serial, RequestTypeId subType, const uint32_t* subSerials,
                            size_t count);
  // length is the full formatted length of text and may exceed what the buffer holds.
  virtual void onLogDetails(uint32_t moduleId, const char* tag, DetailsType type, const char* text,
                            size_t length);
  virtual void onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                             FuncLifeTag lifeTag) = 0;
  virtual void onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name,
                                FuncLifeTag lifeTag, int64_t arg1, int64_t arg2, int64_t arg3) = 0;
  virtual void onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                            const uint32_t* serials, size_t count) = 0;
  virtual void onLogValue(uint32_t moduleId, const char* tag, const char* name, int32_t value);
  // Writes out what is buffered; a positive argument waits up to that many one-second slices.
  virtual void onFlush(int32_t maxWaitSeconds);
  virtual void onInit();
  virtual void onUninit();
  virtual ~Jogger();
  // A details line whose arguments the macros captured at the call: format is a string literal
  // (it outlives every record), args[0..argBytes) its arguments as jog/JogDetailsBlob.h encodes
  // them. The default formats the line into a 1024-byte buffer and calls onLogDetails with the
  // text and its full length, so a sink that takes only text sees each line as before. After
  // the destructor, so the slots above keep their places.
  virtual void onLogDetailsArgs(uint32_t moduleId, const char* tag, DetailsType type,
                                const char* format, const uint8_t* args, size_t argBytes);

  // ORs mask & 0xFFFFF000 into sModFilterMask, then a full barrier. Unlocked read-modify-write:
  // call it from start-up code only.
  static void addModFilterMask(uint32_t mask);

  // The active sink (never null), loaded at each call and never kept.
  static Jogger* active() { return sJogger.load(std::memory_order_acquire); }

  static ActiveJoggerPointer sJogger;
  static std::atomic<uint32_t> sMode;
  static std::atomic<uint32_t> sModFilterMask;      // request events
  static std::atomic<uint32_t> sNormalDetailsMask;  // details of type 3 and above
  static std::atomic<int32_t> sDetailsLevel;        // highest DetailsType logged, at least 1

 protected:
  constexpr Jogger() = default;
};

// The calling thread's kernel thread ID, -1 until first filled.
extern thread_local int32_t sTid;
// Fills sTid on first use and returns it.
int32_t currentTid();

// Returns the built-in platform log sink, whatever sink is active.
Jogger* getDefaultJogger();

// Writes as many leading values as fit, each as ",%u", never cutting a value; returns how many.
size_t printIntArray(char* buffer, size_t bufferSize, const uint32_t* values, size_t count);

// Prints a serial list over as many lines as a buffer of ListBytes bytes needs: calls
// emitLine(listText, remainingAfter) once per chunk, listText without printIntArray's leading
// comma and remainingAfter the number of serials still to come after this line (0 on the last).
template <size_t ListBytes, typename EmitLine>
void forEachSerialChunk(const uint32_t* serials, size_t count, EmitLine&& emitLine) {
  char list[ListBytes] = {};
  size_t remaining = count;
  const uint32_t* next = serials;
  while (remaining > 0) {
    const size_t written = printIntArray(list, sizeof(list), next, remaining);
    if (written == 0) break;  // a buffer too small for one value: never loop forever
    remaining -= written;
    next += written;
    emitLine(static_cast<const char*>(list + 1), remaining);
  }
}

// The details path: level and mask gate, Android log copy (mode bit 1; errors get the suffix
// " (func){#line:file}"), sink copy through onLogDetails (mode bits 2 and 8). Call it through
// JOG_LOG_DETAILS, which fills in the source position.
void logDetails(uint32_t moduleId, const char* tag, DetailsType type, const char* func, int line,
                const char* file, const char* format, ...) __attribute__((format(printf, 7, 8)));

// True when a details line of this type and module passes the level and details-mask gate.
bool detailsPass(uint32_t moduleId, DetailsType type);

namespace detail {

// The Android log copy of logDetails (mode bit 1), for a line that passed the gate.
void logDetailsPlatformCopy(const char* tag, DetailsType type, const char* func, int line,
                            const char* file, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// logDetails past its gate for a call the plan captures: the log copy is formatted here as
// before, the sink gets the format and the captured arguments.
template <typename... Args>
inline void logDetailsCaptured(const DetailsPlan& plan, uint32_t moduleId, const char* tag,
                               DetailsType type, const char* func, int line, const char* file,
                               const char* format, const Args&... args) {
  const uint32_t mode = Jogger::sMode.load(std::memory_order_relaxed);
  if (mode & kModePlatform) logDetailsPlatformCopy(tag, type, func, line, file, format, args...);
  if (mode & (kModeFile | kModePassive)) {
    uint8_t blob[kDetailsArgsMaxBytes];
    const size_t bytes = captureDetailsArgs(plan, blob, args...);
    Jogger::active()->onLogDetailsArgs(moduleId, tag, type, format, blob, bytes);
  }
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// The format of a details call: the first of the macro's variable arguments.
#define JOG_DETAILS_FORMAT_(...) JOG_DETAILS_FIRST_(__VA_ARGS__, 0)
#define JOG_DETAILS_FIRST_(first, ...) first

// logDetails past its gate: a string-literal format whose plan takes the call is captured, any
// other call goes through logDetails, which formats at the call. The plan is this call site's;
// the compare with its format keeps one plan from serving another format when an inline
// function holding the macro is merged across callers.
#define JOG_DETAILS_EMIT_(moduleId, tag, type, ...)                                           \
  do {                                                                                        \
    if (::Optik::Utils::Jog::detail::isLiteralFormatType<decltype((                           \
            JOG_DETAILS_FORMAT_(__VA_ARGS__)))>() &&                                          \
        __builtin_constant_p(JOG_DETAILS_FORMAT_(__VA_ARGS__))) {                             \
      static const ::Optik::Utils::Jog::detail::DetailsPlan jogDetailsPlan_ =                 \
          ::Optik::Utils::Jog::detail::makeDetailsPlan(                                       \
              decltype(::Optik::Utils::Jog::detail::detailsArgTypes(__VA_ARGS__)){},          \
              JOG_DETAILS_FORMAT_(__VA_ARGS__));                                              \
      if (jogDetailsPlan_.takes(JOG_DETAILS_FORMAT_(__VA_ARGS__))) {                          \
        ::Optik::Utils::Jog::detail::logDetailsCaptured(jogDetailsPlan_, (moduleId), (tag),   \
                                                        (type), __func__, __LINE__, __FILE__, \
                                                        __VA_ARGS__);                         \
        break;                                                                                \
      }                                                                                       \
    }                                                                                         \
    ::Optik::Utils::Jog::logDetails((moduleId), (tag), (type), __func__, __LINE__, __FILE__,  \
                                    __VA_ARGS__);                                             \
  } while (0)

// JOG_LOG_DETAILS(moduleId, tag, type, format, ...): logDetails with the caller's source
// position, its arguments captured where the format allows.
#define JOG_LOG_DETAILS(moduleId, tag, type, ...)                                      \
  do {                                                                                 \
    const ::std::uint32_t jogLogDetailsModule_ = (moduleId);                           \
    const ::Optik::Utils::Jog::DetailsType jogLogDetailsType_ = (type);                \
    if (::Optik::Utils::Jog::detailsPass(jogLogDetailsModule_, jogLogDetailsType_)) {  \
      JOG_DETAILS_EMIT_(jogLogDetailsModule_, (tag), jogLogDetailsType_, __VA_ARGS__); \
    }                                                                                  \
  } while (0)
