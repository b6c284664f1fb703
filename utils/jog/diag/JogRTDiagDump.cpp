// The reading side of the tracker: one table walker and the four visitors that print its live
// entries to a printer, the log or a descriptor, or pick the suspect of an overdue request.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "diag/JogDiagEntryLine.h"
#include "diag/JogDiagReport.h"
#include "diag/JogRTDiagImpl.h"
#include "jog/JogTable.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr size_t kStampSize = 40;      // "MM-DD HH:MM:SS" of the dump header
constexpr size_t kFileLineSize = 512;  // one line of dumpToFile

// Group bits of a module ID (bits 31..20): the deeper the layer, the likelier the culprit.
constexpr unsigned int moduleGroup(unsigned int moduleId) { return moduleId >> 20; }

// Turns the walker's arguments into an entry measured against one instant for the whole dump,
// and hands it to Print(entry).
template <typename Print>
class EntryVisitor {
 public:
  EntryVisitor(const timespec& now, Print print) : mNow(now), mPrint(print) {}

  void operator()(const char* typeName, unsigned int serial, const char* appName,
                  unsigned int appSerial, const unsigned int* moduleIds, const timespec* enterTimes,
                  int count) {
    if (count < 1) return;
    JogDiagEntry entry;
    diagMakeEntry(entry, typeName, serial, appName, appSerial, moduleIds, enterTimes, count, mNow);
    mPrint(entry);
  }

 private:
  const timespec mNow;
  Print mPrint;
};

template <typename Print>
EntryVisitor<Print> makeVisitor(const timespec& now, Print print) {
  return EntryVisitor<Print>(now, print);
}

}  // namespace

template <typename F, int N>
void JogRTDiagImpl::dumpActivesN(F& visitor, RequestTypeId type, RequestState<N>* table,
                                 int count) {
  const char* appName = requestNameOrUnknown(AppRequest);
  std::lock_guard<std::mutex> lock(mLock);
  HeldStripes stripes(*this, kAllStripes);
  if (count < 1) return;
  const char* typeName = nullptr;
  for (int i = 0; i < count; ++i) {
    const RequestState<N>& slot = table[i];
    if (slot.activeCount == 0) continue;
    // Sub-requests of a root that left all its modules or lost its slot are not shown.
    const RequestState<2>& root =
        mAppRequests[slot.appSerial % static_cast<unsigned int>(kAppRequestSlots)];
    if (root.serial != slot.appSerial || root.activeCount == 0) continue;
    unsigned int moduleIds[N];
    timespec enterTimes[N];
    int held = 0;
    for (int position = 0; position < N; ++position) {
      if (slot.moduleIds[position] == 0) continue;
      moduleIds[held] = slot.moduleIds[position];
      enterTimes[held] = slot.enterTimes[position];
      ++held;
    }
    if (typeName == nullptr) typeName = requestNameOrUnknown(type);
    visitor(typeName, slot.serial, appName, slot.appSerial, moduleIds, enterTimes, held);
  }
}

template <typename F>
void JogRTDiagImpl::dumpAll(F& visitor) {
  // Increasing request type; the locks are released between two tables.
  forEachTable(*this, [&](RequestTypeId type, auto* table, int slots) {
    dumpActivesN(visitor, type, table, slots);
  });
}

void JogRTDiagImpl::debugDump(Optik::IPrinter& printer) {
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local;
  if (localtime_r(&wall.tv_sec, &local) == nullptr) memset(&local, 0, sizeof(local));
  char stamp[kStampSize];
  if (strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local) > 0) {
    char header[kDiagLineSize] = {};
    if (snprintf(header, sizeof(header), "Dump time: %s.%06ld", stamp,
                 static_cast<long>(wall.tv_nsec / 1000)) < 0) {
      header[0] = '\0';
    }
    printer.printLine(header);
  }

  auto visitor = makeVisitor(monotonicNow(), [&printer](const JogDiagEntry& entry) {
    char line[kDiagLineSize] = {};
    const int length = diagWithLogLine(entry, [&line](const char* format, auto... args) {
      return snprintf(line, sizeof(line), format, args...);
    });
    if (length < 0) line[0] = '\0';
    printer.printLine(line);
  });
  dumpAll(visitor);
}

void JogRTDiagImpl::dumpToLog(const char* name) {
  const char* tag = name != nullptr ? name : kDiagTag;
  auto visitor = makeVisitor(monotonicNow(), [tag](const JogDiagEntry& entry) {
    diagWithLogLine(entry, [tag](const char* format, auto... args) {
      diagReport(DETAILS_INFO, tag, format, args...);
      return 0;
    });
  });
  dumpAll(visitor);
}

void JogRTDiagImpl::dumpToFile(int fd, const char* prefix) {
  if (prefix == nullptr) prefix = "";
  auto visitor = makeVisitor(monotonicNow(), [fd, prefix](const JogDiagEntry& entry) {
    char line[kFileLineSize] = {};
    const int length = diagWithFileLine(entry, prefix, [&line](const char* format, auto... args) {
      return snprintf(line, sizeof(line), format, args...);
    });
    if (length < 1) return;
    size_t size = static_cast<size_t>(length);
    if (size >= sizeof(line)) {
      // Cut by the buffer: write what it holds, still ending the line so the next entry
      // starts a line of its own.
      size = sizeof(line) - 1;
      line[size - 1] = '\n';
    }
    const ssize_t written = write(fd, line, size);
    (void)written;  // a failed write loses this line only; the dump goes on
  });
  dumpAll(visitor);
}

unsigned int JogRTDiagImpl::timeoutPickSuspect(unsigned int serial, int executedMs) {
  // Kept in this call, so several searches may run at once.
  unsigned int suspect = 0;
  int32_t suspectMs = 0;
  auto visitor = makeVisitor(monotonicNow(), [&](const JogDiagEntry& entry) {
    if (entry.appSerial != serial) return;  // only the tree of the overdue AppRequest
    bool suppliedSuspect = false;
    for (int i = 0; i < entry.count; ++i) {
      const unsigned int moduleId = entry.moduleIds[i];
      const int32_t heldMs = entry.heldMs[i];
      // Held for more than half of the time the overdue request has run; 64-bit so a long
      // hold cannot overflow the doubling.
      if (2 * static_cast<int64_t>(heldMs) <= static_cast<int64_t>(executedMs)) continue;
      const bool deeper = moduleGroup(moduleId) > moduleGroup(suspect);
      const bool longer = moduleGroup(moduleId) == moduleGroup(suspect) && heldMs > suspectMs;
      if (deeper || longer) {
        suspect = moduleId;
        suspectMs = heldMs;
        suppliedSuspect = true;
      }
    }
    const bool warn = entry.count <= 2 && suppliedSuspect;
    if (warn && !diagWarningsOn()) return;
    const DetailsType type = warn ? DETAILS_WARNING : DETAILS_INFO;
    diagWithLogLine(entry, [type](const char* format, auto... args) {
      diagReport(type, kDiagTag, format, args...);
      return 0;
    });
  });
  dumpAll(visitor);
  return suspect;
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
