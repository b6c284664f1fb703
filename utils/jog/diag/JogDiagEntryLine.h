// The text of one live tracker entry: a request, its root AppRequest, and each module that
// holds it with the time for which it has held it. The log form serves the printer, the log and
// the suspect search; the file form adds the caller's prefix and a line end.
#pragma once

#include <time.h>

#include <cstdint>

#include "JogClock.h"
#include "jog/JogTable.h"

namespace Optik {
namespace Utils {
namespace Jog {

constexpr int kMaxEntryModules = 4;  // the widest table slot

// One live entry as the dump visitors print it.
struct JogDiagEntry {
  const char* typeName;
  unsigned int serial;
  const char* appName;
  unsigned int appSerial;
  int count;  // modules below, 1 to kMaxEntryModules
  const char* moduleNames[kMaxEntryModules];
  unsigned int moduleIds[kMaxEntryModules];
  int32_t heldMs[kMaxEntryModules];
};

// Fills entry from the walker's arguments, measured against now.
inline void diagMakeEntry(JogDiagEntry& entry, const char* typeName, unsigned int serial,
                          const char* appName, unsigned int appSerial,
                          const unsigned int* moduleIds, const timespec* enterTimes, int count,
                          const timespec& now) {
  entry.typeName = typeName;
  entry.serial = serial;
  entry.appName = appName;
  entry.appSerial = appSerial;
  entry.count = count < 0 ? 0 : (count > kMaxEntryModules ? kMaxEntryModules : count);
  for (int i = 0; i < entry.count; ++i) {
    entry.moduleIds[i] = moduleIds[i];
    entry.moduleNames[i] = moduleNameOrUnknown(moduleIds[i]);
    entry.heldMs[i] = elapsedMs(enterTimes[i], now);
  }
}

// Calls fn(format, [prefix,] arguments...) with the line of entry and returns its result;
// returns -1 without calling fn for an entry without modules.
#define JOG_DIAG_ENTRY_MODULE(i) e.moduleNames[i], e.moduleIds[i], static_cast<int>(e.heldMs[i])

template <typename Fn, typename... Lead>
int diagWithEntryLine(const char* const (&formats)[kMaxEntryModules], const JogDiagEntry& e,
                      Fn&& fn, Lead... lead) {
  switch (e.count) {
    case 1:
      return fn(formats[0], lead..., e.typeName, e.serial, e.appName, e.appSerial,
                JOG_DIAG_ENTRY_MODULE(0));
    case 2:
      return fn(formats[1], lead..., e.typeName, e.serial, e.appName, e.appSerial,
                JOG_DIAG_ENTRY_MODULE(0), JOG_DIAG_ENTRY_MODULE(1));
    case 3:
      return fn(formats[2], lead..., e.typeName, e.serial, e.appName, e.appSerial,
                JOG_DIAG_ENTRY_MODULE(0), JOG_DIAG_ENTRY_MODULE(1), JOG_DIAG_ENTRY_MODULE(2));
    case 4:
      return fn(formats[3], lead..., e.typeName, e.serial, e.appName, e.appSerial,
                JOG_DIAG_ENTRY_MODULE(0), JOG_DIAG_ENTRY_MODULE(1), JOG_DIAG_ENTRY_MODULE(2),
                JOG_DIAG_ENTRY_MODULE(3));
    default:
      return -1;
  }
}

#undef JOG_DIAG_ENTRY_MODULE

constexpr const char* kEntryLogFormats[kMaxEntryModules] = {
    "R %s:%u(%s:%u) in M[%s:%x] %d ms",
    "R %s:%u(%s:%u) in M[%s:%x] %d ms, M[%s:%x] %d ms",
    "R %s:%u(%s:%u) in M[%s:%x] %d ms, M[%s:%x] %d ms, M[%s:%x] %d ms",
    "R %s:%u(%s:%u) in M[%s:%x] %d ms, M[%s:%x] %d ms, M[%s:%x] %d ms, M[%s:%x] %d ms",
};

constexpr const char* kEntryFileFormats[kMaxEntryModules] = {
    "%sR %s:%u(%s:%u) in M[%s:%x] %d ms\n",
    "%sR %s:%u(%s:%u) in M[%s:%x] %d ms, M[%s:%x] %d ms\n",
    "%sR %s:%u(%s:%u) in M[%s:%x] %d ms, M[%s:%x] %d ms, M[%s:%x] %d ms\n",
    "%sR %s:%u(%s:%u) in M[%s:%x] %d ms, M[%s:%x] %d ms, M[%s:%x] %d ms, M[%s:%x] %d ms\n",
};

// The log form of the entry's line.
template <typename Fn>
int diagWithLogLine(const JogDiagEntry& e, Fn&& fn) {
  return diagWithEntryLine(kEntryLogFormats, e, fn);
}

// The file form of the entry's line, prefix first.
template <typename Fn>
int diagWithFileLine(const JogDiagEntry& e, const char* prefix, Fn&& fn) {
  return diagWithEntryLine(kEntryFileFormats, e, fn, prefix);
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
