// The patrol thread's own state and what a pass hands to the forced stop. Only the patrol (and
// the monitor's test peer, which drives passes with a clock of its own) uses these.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JogGuardMonitor.h"
#include "JogGuardThreadData.h"
#include "jog/JogTimeBomb.h"

namespace Optik {
namespace Utils {
namespace Jog {

constexpr size_t kPatrolCpuTextSize = 60;
constexpr size_t kPatrolRequestTextSize = 256;
constexpr size_t kPatrolBombTextSize = 768;
constexpr size_t kPatrolMaxTracedThreads = 10;  // back traces per pass

// Read once at the patrol's start.
struct PatrolSettings {
  int32_t resetFlags;
  int32_t funcAbortMs;  // function abort default
  int32_t reqAbortMs;   // request abort minimum
  int32_t reqWarnMs;    // request warning default, used as read
  int32_t intervalMs;
};

// Kept by the patrol thread from pass to pass; the monitor's lock does not cover it.
struct JogGuardMonitor::PatrolState {
  PatrolSettings settings;
  CpuLoading reference;  // CPU sample the next load is measured against
  CpuLoading current;    // this pass's sample, when tookCurrent
  bool tookCurrent;
  bool cpuRequested;                 // the next pass shows the CPU load
  char cpuText[kPatrolCpuTextSize];  // this pass's "; CPU loading = ..." or empty
  timespec lastStatus;
  uint32_t lastWarnedSerial;
  uint32_t pass;
  std::vector<int> traced;  // threads that get a back trace after this pass's function check
  std::vector<std::shared_ptr<JogTimeBomb>> bombRefs;  // released outside the lock
  std::string backtrace;                               // the process back trace of a forced stop
};

// What a pass found past its abort threshold.
struct JogGuardMonitor::TimeoutCause {
  TimeoutKind kind = TimeoutKind::Function;
  unsigned int moduleId = 0;
  int tid = 0;  // 0 when no thread is concerned
  int32_t elapsedMs = 0;
  GuardFrame frame{};                   // Function: a copy of the timed-out frame
  unsigned int suspect = 0;             // Request: the tracker's suspect, 0 for none
  std::shared_ptr<JogTimeBomb> bomb;    // TimeBomb: kept alive for its dispatch key
  char text[kPatrolBombTextSize] = {};  // Request and TimeBomb: what onTimeout names

  const char* what() const { return kind == TimeoutKind::Function ? frame.description : text; }
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
