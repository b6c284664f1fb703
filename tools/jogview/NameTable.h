// Interned names (modules, request types, functions and scopes, tags): each distinct text gets a
// dense id, so the model keys its tables by integers and keeps one copy of every name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace JogView {

// A slot of a small direct-mapped cache of names: from the first bytes, the size and the last
// byte, which tell most names apart without hashing the whole text.
inline size_t nameCacheSlot(std::string_view text, size_t slots) {
  uint64_t head = 0;
  if (!text.empty()) memcpy(&head, text.data(), std::min<size_t>(text.size(), sizeof head));
  const uint64_t mixed = (head ^ (text.size() * 0x9e3779b97f4a7c15ull) ^
                          (text.empty() ? 0 : static_cast<unsigned char>(text.back()) << 24)) *
                         0xff51afd7ed558ccdull;
  return static_cast<size_t>(mixed >> 54) % slots;
}

// The model's names. A trace file's lines name their slices in full on every line: the cache
// in front of the map serves the few names that most lines repeat.
class NameTable {
 public:
  uint32_t intern(std::string_view text) {
    const size_t slot = nameCacheSlot(text, kCacheSlots);
    const uint32_t cached = cache[slot];
    if (cached < views.size() && views[cached] == text) return cached;
    const auto found = ids.find(text);
    if (found != ids.end()) return cache[slot] = found->second;
    storage.emplace_back(text);
    const uint32_t id = static_cast<uint32_t>(views.size());
    views.push_back(storage.back());
    ids.emplace(views.back(), id);
    return cache[slot] = id;
  }
  std::string_view operator[](uint32_t id) const { return views[id]; }
  size_t size() const { return views.size(); }

 private:
  static constexpr size_t kCacheSlots = 1024;
  std::deque<std::string> storage;  // a deque keeps the strings' addresses stable
  std::vector<std::string_view> views;
  std::unordered_map<std::string_view, uint32_t> ids;
  uint32_t cache[kCacheSlots] = {};  // ids, each checked against its text before use
};

// A table for one chunk of a mapped file: its views point into the file, nothing is copied.
// A small direct-mapped cache in front of the map serves the few names that most lines repeat.
class ChunkNames {
 public:
  uint32_t intern(std::string_view text) {
    const size_t slot = nameCacheSlot(text, kCacheSlots);
    const uint32_t cached = cache[slot];
    if (cached < views.size() && views[cached] == text) return cached;
    // find before emplace: emplace would build a node even for a name already there.
    auto found = ids.find(text);
    if (found == ids.end()) {
      found = ids.emplace(text, static_cast<uint32_t>(views.size())).first;
      views.push_back(text);
    }
    cache[slot] = found->second;
    return found->second;
  }
  const std::vector<std::string_view>& all() const { return views; }
  void clear() {
    views.clear();
    ids.clear();
    for (uint32_t& slot : cache) slot = UINT32_MAX;
  }

 private:
  static constexpr size_t kCacheSlots = 1024;
  uint32_t cache[kCacheSlots] = {};
  std::vector<std::string_view> views;
  std::unordered_map<std::string_view, uint32_t> ids;
};

}  // namespace JogView
