// The times of one kind of mark (TOO LONG lines, say), however many there are, in bounded
// memory: past kMaxTimes every other time kept is dropped and each one left stands for twice as
// many marks. Lines come in time order within a file, so what is left keeps the density over
// time that a report draws.
//
// Threading: one thread, the model's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace JogView {

class ThinnedTimes {
 public:
  static constexpr size_t kMaxTimes = size_t{1} << 16;

  void add(int64_t ts) {
    if (seen++ % weight != 0) return;
    kept.push_back(ts);
    if (kept.size() <= kMaxTimes) return;
    size_t out = 0;
    for (size_t i = 0; i < kept.size(); i += 2) kept[out++] = kept[i];
    kept.resize(out);
    weight *= 2;
  }

  const std::vector<int64_t>& times() const { return kept; }
  uint64_t marksPerTime() const { return weight; }
  uint64_t count() const { return seen; }

 private:
  std::vector<int64_t> kept;
  uint64_t weight = 1;
  uint64_t seen = 0;
};

}  // namespace JogView
