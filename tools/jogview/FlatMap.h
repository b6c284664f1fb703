// An open-addressing hash map from 64-bit keys to small values, for the model's per-line lookups
// (open residences, pending sub-requests): one probe sequence in one array, no allocation per
// entry, erase by backward shift so no tombstones build up over a long log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace JogView {

template <typename V>
class FlatMap {
 public:
  static constexpr uint64_t kEmpty = ~0ull;  // no key the model builds is all ones

  FlatMap() : slots(kInitialSlots, {kEmpty, V()}) {}

  size_t size() const { return count; }
  bool empty() const { return count == 0; }

  V* find(uint64_t key) {
    for (size_t i = index(key);; i = (i + 1) & mask()) {
      if (slots[i].first == key) return &slots[i].second;
      if (slots[i].first == kEmpty) return nullptr;
    }
  }

  // Inserts or overwrites.
  void set(uint64_t key, const V& value) {
    if ((count + 1) * 4 > slots.size() * 3) grow();
    for (size_t i = index(key);; i = (i + 1) & mask()) {
      if (slots[i].first == key) {
        slots[i].second = value;
        return;
      }
      if (slots[i].first == kEmpty) {
        slots[i] = {key, value};
        ++count;
        return;
      }
    }
  }

  // Removes key if present; returns whether it was.
  bool erase(uint64_t key) {
    size_t i = index(key);
    while (slots[i].first != key) {
      if (slots[i].first == kEmpty) return false;
      i = (i + 1) & mask();
    }
    // Backward shift: move later entries of the run into the hole when their home allows it.
    size_t hole = i;
    for (size_t j = (i + 1) & mask(); slots[j].first != kEmpty; j = (j + 1) & mask()) {
      const size_t home = index(slots[j].first);
      if (((j - home) & mask()) >= ((j - hole) & mask())) {
        slots[hole] = slots[j];
        hole = j;
      }
    }
    slots[hole].first = kEmpty;
    --count;
    return true;
  }

  void clear() {
    for (auto& slot : slots) slot.first = kEmpty;
    count = 0;
  }

  template <typename Fn>
  void forEach(Fn fn) const {
    for (const auto& slot : slots) {
      if (slot.first != kEmpty) fn(slot.first, slot.second);
    }
  }

 private:
  static constexpr size_t kInitialSlots = 1024;

  size_t mask() const { return slots.size() - 1; }
  size_t index(uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<size_t>(key) & mask();
  }
  void grow() {
    std::vector<std::pair<uint64_t, V>> old(slots.size() * 2, {kEmpty, V()});
    old.swap(slots);
    count = 0;
    for (const auto& slot : old) {
      if (slot.first != kEmpty) set(slot.first, slot.second);
    }
  }

  std::vector<std::pair<uint64_t, V>> slots;
  size_t count = 0;
};

}  // namespace JogView
