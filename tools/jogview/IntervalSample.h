// Keeps at most kMaxIntervals of a stream of residence intervals: every one until the bound,
// then a uniform sample of all seen (reservoir sampling with geometric skips, so an interval not
// taken costs one comparison).
//
// Threading: used by the model's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "RunData.h"

namespace JogView {

class IntervalSample {
 public:
  // Offers the interval numbered index (0, 1, ... in arrival order) to kept.
  void add(const Interval& interval, uint64_t index, std::vector<Interval>* kept);

 private:
  double nextRandom();  // in (0, 1)
  uint64_t skipAfter(uint64_t index);

  uint64_t state = 0x9e3779b97f4a7c15ull;
  double weight = 0;
  uint64_t nextSample = 0;
};

}  // namespace JogView
