// How the watchdog writes its own lines: details lines of the library's module under the tag
// "JogGuard"; an error line's Android-log copy names the reporting function, the source line and
// the watchdog's source path.
#pragma once

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

constexpr const char* kGuardTag = "JogGuard";
constexpr const char* kGuardSourcePath = "utils/jog/JogGuard";

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// func is the reporting function's name as it appears in the error suffix ("run", "onTimeout").
#define JOG_GUARD_LOG(type, func, ...)                                                      \
  ::Optik::Utils::Jog::logDetails(::Optik::Utils::Jog::JOG_MODULE_ID,                       \
                                  ::Optik::Utils::Jog::kGuardTag, (type), (func), __LINE__, \
                                  ::Optik::Utils::Jog::kGuardSourcePath, __VA_ARGS__)
