// Time bombs watch work that is not bound to one call or one request. A component creates a
// bomb (through a shared pointer) when the work starts, hands it to registerToGuard, and releases
// it when the work ends. While registered, the patrol reports it too long from warnMs on and,
// past timeoutMs (when the watchdog's reset flags allow it), stops the process with an exception
// report carrying the bomb's dispatch key. The destructor of each form writes a final line when
// the work took warnMs or more, then unregisters the bomb.
//
// Threading: bombs are created, extended and released on any thread. The watchdog holds them
// weakly and keeps a strong reference only during one patrol pass, released outside its lock, so
// the last release (and the destructor) may happen on the patrol thread. extendTime writes the
// two times without a lock; they are relaxed atomics the patrol reads on its next pass.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Optik {
namespace Utils {
namespace Jog {

class JogTimeBomb {
 public:
  enum Type : int32_t {
    TIMEBOMB_SERIAL = 0,   // names itself "TimeBomb <serial>"
    TIMEBOMB_VERBOSE = 1,  // names itself "TimeBomb [<tag>]"
  };

  static constexpr uint32_t kMagicAlive = 0xABCD0987u;
  static constexpr uint32_t kMagicDead = 0xDEADDEADu;
  static constexpr int32_t kMaxLimitMs = 150000;  // extendTime caps the sums at this
  static constexpr size_t kDispatchKeyMax = 64;   // characters kept of the dispatch key

  // dispatchKey must not be null; at most 64 characters are kept. timeoutMs of 0 or less: the
  // bomb is never registered.
  JogTimeBomb(Type type, unsigned int moduleId, const char* dispatchKey, int warnMs, int timeoutMs,
              int limitMs);
  virtual ~JogTimeBomb();
  JogTimeBomb(const JogTimeBomb&) = delete;
  JogTimeBomb& operator=(const JogTimeBomb&) = delete;

  // Starts watching the bomb when its timeoutMs is at least 1.
  static void registerToGuard(std::shared_ptr<JogTimeBomb> bomb);
  int getElapsedMs() const;
  // Adds the amounts, each result capped at limitMs (150000 unless limitMs lies in 1..150000).
  // The timeout never ends up below the bomb's age plus one patrol interval, so no amount
  // forces a stop by itself; the warning time is not held back.
  void extendTime(int warnExtendMs, int timeoutExtendMs);

  uint32_t magic;
  uint32_t moduleId;
  int32_t limitMs;
  std::atomic<int32_t> warnMs;
  std::atomic<int32_t> timeoutMs;
  timespec startTime;
  Type type;
  char dispatchKey[kDispatchKeyMax + 1];
};

class JogTimeBombSerial : public JogTimeBomb {
 public:
  JogTimeBombSerial(unsigned int moduleId, const char* dispatchKey, unsigned int serialNo,
                    int warnMs, int timeoutMs, int limitMs = 0)
      : JogTimeBomb(TIMEBOMB_SERIAL, moduleId, dispatchKey, warnMs, timeoutMs, limitMs),
        serial(serialNo) {}
  // Writes the final line, then the base destructor unregisters.
  ~JogTimeBombSerial() override;

  uint32_t serial;
};

class JogTimeBombVerbose : public JogTimeBomb {
 public:
  static constexpr size_t kTagMax = 64;  // characters kept of the tag

  // tag may be null (an empty tag).
  JogTimeBombVerbose(unsigned int moduleId, const char* dispatchKey, const char* tagText,
                     int warnMs, int timeoutMs, int limitMs = 0)
      : JogTimeBomb(TIMEBOMB_VERBOSE, moduleId, dispatchKey, warnMs, timeoutMs, limitMs) {
    tag[0] = '\0';
    if (tagText != nullptr) {
      std::strncat(tag, tagText, kTagMax);
    }
  }
  ~JogTimeBombVerbose() override;

  char tag[kTagMax + 1];
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
