// Taking a file sink's bufferLock. Its holders keep it a microsecond or less at a time (a lane's
// change of buffers, a recycle, a cut), and they are producers and the flush thread. A
// std::mutex that finds it held sleeps in the kernel at once, and a sleeper turns its holder's
// unlock into a system call as well (the wake): on a producer's event path, whichever of the two
// slept. So every taker tries the lock for some microseconds first, with a pause between tries,
// and sleeps only past that (a holder that lost its processor). Each try is a compare-and-swap on
// the lock's word; the pause keeps the tries from taking the line from the holder back to back.
//
// A condition variable's wait takes the lock back by itself, without the tries: its waits are the
// flush threads' own, whose wakes are rare.
#pragma once

#include <mutex>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// About 16 us where we measured (a failed try and a pause are some 30 ns): many times the longest
// hold, and past most of the stalls of 10 to 30 us that a virtual machine's host gives a running
// thread now and then, so that a holder stalled so seldom makes its waiters sleep.
constexpr int kLockTries = 512;

inline void pauseBetweenTries() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Takes lock's mutex, which lock does not hold yet.
inline void lockSpinningFirst(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kLockTries; ++i) {
    if (lock.try_lock()) return;
    pauseBetweenTries();
  }
  lock.lock();
}

// The mutex, held by the returned lock.
inline std::unique_lock<std::mutex> takeSpinningFirst(std::mutex& mutex) {
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  lockSpinningFirst(lock);
  return lock;
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
