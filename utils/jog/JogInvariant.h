// Checks of the library's own invariants: conditions that only a fault of this library can break
// (a caller's misuse is absorbed where it happens, never checked here). On in debug builds and in
// sanitizer builds, where a broken invariant ends the process at the place that broke it;
// compiled out in release builds, where the condition is not even evaluated.
//
// A failed check writes one line to standard error and aborts: write(2) and abort() only, so a
// check is usable on the crash path too.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JOG_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JOG_SANITIZER_BUILD 1
#endif

#if !defined(NDEBUG) || defined(JOG_SANITIZER_BUILD)
#define JOG_INVARIANTS_CHECKED 1
#else
#define JOG_INVARIANTS_CHECKED 0
#endif

namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {

[[noreturn]] inline void invariantBroken(const char* what) {
  static const char kStart[] = "Jog: invariant broken: ";
  if (::write(STDERR_FILENO, kStart, sizeof(kStart) - 1) < 0) {
  }
  if (::write(STDERR_FILENO, what, strlen(what)) < 0) {
  }
  if (::write(STDERR_FILENO, "\n", 1) < 0) {
  }
  abort();
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

// what names the invariant, as the line on standard error shows it.
#if JOG_INVARIANTS_CHECKED
#define JOG_INVARIANT(condition, what) \
  ((condition) ? static_cast<void>(0) : ::Optik::Utils::Jog::detail::invariantBroken(what))
#else
#define JOG_INVARIANT(condition, what) static_cast<void>(sizeof(!(condition)))
#endif
