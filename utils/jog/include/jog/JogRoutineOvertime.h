// A scope object that warns when the scope took longer than its budget. It is registered
// nowhere and never stops anything: it reads the clock when constructed and, when destroyed,
// reports an overrun under the caller's module and tag (a details level of 2 or more is needed).
// Construct it through the reporting macros CAM_JOG_TAG_OVERTIME (key form) and
// CAM_JOG_TAG_OVERTIMEF (text form); the tag types' names say so.
//
// Threading: local to one thread. Texts are held by pointer and must outlive the object.
#pragma once

#include <time.h>

#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {

class JogRoutineOvertime {
 public:
  struct please_use_CAM_JOG_TAG_OVERTIME {};
  struct please_use_CAM_JOG_TAG_OVERTIMEF {};

  static constexpr long kNoKey = -12345487;      // the key form without a key
  static constexpr uint32_t kTextForm = 0x8000;  // flags bit of the text form

  JogRoutineOvertime(const please_use_CAM_JOG_TAG_OVERTIME&& tagType, unsigned int moduleId,
                     const char* tag, const char* name, int thresholdMs, unsigned int flags,
                     long key);
  JogRoutineOvertime(const please_use_CAM_JOG_TAG_OVERTIMEF&& tagType, unsigned int moduleId,
                     const char* tag, const char* name, const char* text, int thresholdMs,
                     unsigned int flags);
  ~JogRoutineOvertime();
  JogRoutineOvertime(const JogRoutineOvertime&) = delete;
  JogRoutineOvertime& operator=(const JogRoutineOvertime&) = delete;

  const char* tag;
  const char* name;
  union {
    long key;
    const char* text;
  };
  uint32_t moduleId;
  int32_t thresholdMs;
  uint32_t flags;
  timespec startTime;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
