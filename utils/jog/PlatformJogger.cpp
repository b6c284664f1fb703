// Event lines of the platform log sink.
#include "jog/PlatformJogger.h"

#include "jog/JogTable.h"
#include "jogplatform/Log.h"

namespace Optik {
namespace Utils {
namespace Jog {

// Constant-initialised: usable as the active sink before any static constructor runs. Only the
// registration of its destructor is dynamic; the lowest priority makes it the last object of
// the library to be destroyed, after the unload flush and the watchdog monitor, which may still
// print through it.
PlatformJogger sPlatformJogger __attribute__((init_priority(101)));

namespace {

// Tags the request lines only; details and function events go out under the tag their caller
// passes.
constexpr const char* kTag = "Jog";
constexpr size_t kSerialListSize = 128;  // one line's share of a serial list

// Two-way choice: a tag that isFuncLifeExit() does not accept is marked as an entry.
inline char lifeMark(FuncLifeTag lifeTag) { return isFuncLifeExit(lifeTag) ? '-' : '+'; }

// A null text prints as an empty one, as in the other sinks (not as the C library's "(null)").
inline const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// The serial prints in decimal and the module ID in bare hex, so serial 26 in module 26 reads ":26
// M[name:1a]". nextSeq() is called once per printed line.
void PlatformJogger::onLogEnter(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                uint32_t serial) {
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "R %s:%u M[%s:%x] +  :%s #%u",
                      requestNameOrUnknown(type), serial, moduleNameOrUnknown(moduleId), moduleId,
                      orEmpty(callerName), nextSeq());
}

// Same fields in the same order as the enter line with '-' for '+', so a search for type, serial
// and module finds both ends of a request.
void PlatformJogger::onLogExit(uint32_t moduleId, const char* callerName, RequestTypeId type,
                               uint32_t serial) {
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "R %s:%u M[%s:%x] -  :%s #%u",
                      requestNameOrUnknown(type), serial, moduleNameOrUnknown(moduleId), moduleId,
                      orEmpty(callerName), nextSeq());
}

void PlatformJogger::onLogSubreqs(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                  uint32_t serial, RequestTypeId subType,
                                  const uint32_t* subSerials, size_t count) {
  // Returns before subSerials is read, so an empty report may come with any pointer.
  if (count == 0) return;
  if (count == 1) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "R %s:%u -> R %s:%u genOn M[%s:%x]  :%s #%u",
                        requestNameOrUnknown(type), serial, requestNameOrUnknown(subType),
                        subSerials[0], moduleNameOrUnknown(moduleId), moduleId, orEmpty(callerName),
                        nextSeq());
    return;
  }
  // A long list spreads over several lines. The lambda runs once per chunk and repeats the parent
  // request, module and caller, so that each line can be read alone, and each takes its own
  // sequence number.
  forEachSerialChunk<kSerialListSize>(subSerials, count, [&](const char* list, size_t remaining) {
    __android_log_print(
        ANDROID_LOG_DEBUG, kTag, "R %s:%u -> R %s:%s genOn M[%s:%x] cont:%zu  :%s #%u",
        requestNameOrUnknown(type), serial, requestNameOrUnknown(subType), list,
        moduleNameOrUnknown(moduleId), moduleId, remaining, orEmpty(callerName), nextSeq());
  });
}

// The length is ignored on purpose of safety in reading: logDetails passes the full formatted
// length even when its buffer cut the text, so a 2000-character line arrives as 1023 characters
// with length 2000. Only the terminating NUL marks the real end.
void PlatformJogger::onLogDetails(uint32_t, const char* tag, DetailsType type, const char* text,
                                  size_t) {
  // Errors and warnings already reached the log through logDetails itself.
  int priority;
  switch (type) {
    case DETAILS_INFO:
      priority = ANDROID_LOG_INFO;
      break;
    case DETAILS_DEBUG:
    case DETAILS_DEBUG_EXTRA:
      priority = ANDROID_LOG_DEBUG;
      break;
    case DETAILS_VERBOSE:
      priority = ANDROID_LOG_VERBOSE;
      break;
    // Takes errors, warnings and values outside the enum's listed cases; none of them prints here,
    // whereas detailsPriority() in Jogger.cpp maps unlisted values to verbose.
    default:
      return;
  }
  // The text is already formatted, so it goes in as an argument: used as the format, a percent
  // sign in it would be read as a conversion.
  __android_log_print(priority, tag, "%s", orEmpty(text));
}

void PlatformJogger::onLogFuncLife(uint32_t moduleId, const char* tag, const char* name,
                                   FuncLifeTag lifeTag) {
  // The tag value alone decides whether the module name is printed; moduleId is unused in the
  // other form.
  if (isFuncLifeModuleQualified(lifeTag)) {
    __android_log_print(ANDROID_LOG_DEBUG, tag, "[%s/%s] %c  Jog#%u", moduleNameOrUnknown(moduleId),
                        orEmpty(name), lifeMark(lifeTag), nextSeq());
  } else {
    __android_log_print(ANDROID_LOG_DEBUG, tag, "[%s] %c  Jog#%u", orEmpty(name), lifeMark(lifeTag),
                        nextSeq());
  }
}

void PlatformJogger::onLogFuncLifeExt(uint32_t moduleId, const char* tag, const char* name,
                                      FuncLifeTag lifeTag, int64_t arg1, int64_t arg2,
                                      int64_t arg3) {
  // %lx expects unsigned long, whose width follows the platform: -1 prints as sixteen f digits in
  // a 64-bit process and eight in a 32-bit one. All three arguments print, on exits too, without
  // the range check TraceJogger applies.
  const unsigned long a1 = static_cast<unsigned long>(arg1);
  const unsigned long a2 = static_cast<unsigned long>(arg2);
  const unsigned long a3 = static_cast<unsigned long>(arg3);
  if (isFuncLifeModuleQualified(lifeTag)) {
    __android_log_print(ANDROID_LOG_DEBUG, tag, "[%s/%s] %c (0x%lx,0x%lx,0x%lx) Jog#%u",
                        moduleNameOrUnknown(moduleId), orEmpty(name), lifeMark(lifeTag), a1, a2, a3,
                        nextSeq());
  } else {
    __android_log_print(ANDROID_LOG_DEBUG, tag, "[%s] %c (0x%lx,0x%lx,0x%lx) Jog#%u", orEmpty(name),
                        lifeMark(lifeTag), a1, a2, a3, nextSeq());
  }
}

// A discard carries the '-' of an exit plus "(discard)", so a reader pairing '+' with '-' sees the
// request end here.
void PlatformJogger::onLogDiscard(uint32_t moduleId, const char* callerName, RequestTypeId type,
                                  const uint32_t* serials, size_t count) {
  if (count == 0) return;
  // A lone serial prints straight through %u, without the list text or the "cont:" field of the
  // chunked form.
  if (count == 1) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "R %s:%u M[%s:%x] - (discard)  :%s #%u",
                        requestNameOrUnknown(type), serials[0], moduleNameOrUnknown(moduleId),
                        moduleId, orEmpty(callerName), nextSeq());
    return;
  }
  forEachSerialChunk<kSerialListSize>(serials, count, [&](const char* list, size_t remaining) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "R %s:%s M[%s:%x] - (discard) cont:%zu  :%s #%u",
                        requestNameOrUnknown(type), list, moduleNameOrUnknown(moduleId), moduleId,
                        remaining, orEmpty(callerName), nextSeq());
  });
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
