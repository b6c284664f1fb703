// The end of a forced stop: the exported functions that raise the exception report and kill the
// process. Their names are written to be recognisable in back traces and crash reports, so they
// have C linkage and are never inlined. Each report's second line starts with "CRDISPATCH_KEY:",
// which the report's readers use to hand the problem to its owner.
#pragma once

#include <string>

#include "JogGuardThreadData.h"

namespace re2 {
class RE2;
}

extern "C" {
// frame: a copy of the timed-out guard; backtrace: the process back trace taken by onTimeout.
__attribute__((noinline, noreturn)) void FUNCTION_TIMEOUT_PleaseCheckLogToFindOwner(
    const Optik::Utils::Jog::GuardFrame* frame, const std::string* backtrace);
// suspect: module ID picked by the tracker, 0 for none.
__attribute__((noinline, noreturn)) void REQUEST_TIMEOUT_PleaseCheckLogToFindOwner(
    unsigned int suspect);
__attribute__((noinline, noreturn)) void TIMEBOMB_TIMEOUT_PleaseCheckLogToFindOwner(
    unsigned int moduleId, const char* dispatchKey);
}

namespace Optik {
namespace Utils {
namespace Jog {

// The camera-device layer's module: its calls run into the pipeline's components, so the owner
// of its hangs is looked for in the stuck thread's back trace.
constexpr unsigned int kDeviceLayerModuleId = 0x00187001u;

// Searches [first, end) for regex; on a match with a capture group stores group 1 (empty when
// it took no part). False when group is null or nothing matched.
bool getFirstMatch(const re2::RE2& regex, std::string::const_iterator first,
                   std::string::const_iterator end, std::string* group);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
