/*
 * Fills kept up to its bound, then lets ever rarer later intervals overwrite a random slot. The
 * weight shrinks with each replacement and sets how far the next skip reaches, so it has to be
 * updated before skipAfter is called.
 */
#include "IntervalSample.h"

#include <cmath>

namespace JogView {

// A xorshift generator: a state of zero would stay zero for ever. Adding 0.5 keeps the result
// above 0, so its logarithm is finite.
double IntervalSample::nextRandom() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;  // in (0, 1)
}

uint64_t IntervalSample::skipAfter(uint64_t index) {
  // With weight 0.1 and a random 0.5 the quotient is 6.58, so six intervals are passed over and
  // index + 7 is taken.
  return index + 1 + static_cast<uint64_t>(std::log(nextRandom()) / std::log(1 - weight));
}

void IntervalSample::add(const Interval& interval, uint64_t index, std::vector<Interval>* kept) {
  if (kept->size() < kMaxIntervals) {
    kept->push_back(interval);
    if (kept->size() == kMaxIntervals) {
      weight = std::exp(std::log(nextRandom()) / kMaxIntervals);
      nextSample = skipAfter(index);
    }
    return;
  }
  // Tests for equality, so the indexes must arrive without gaps: were nextSample left out, no
  // later interval would be taken.
  if (index != nextSample) return;
  (*kept)[static_cast<size_t>(nextRandom() * kMaxIntervals) % kMaxIntervals] = interval;
  weight *= std::exp(std::log(nextRandom()) / kMaxIntervals);
  nextSample = skipAfter(nextSample);
}

}  // namespace JogView
