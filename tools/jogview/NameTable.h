// Interned names (modules, request types, functions and scopes, tags): each distinct text gets a
// dense id, so the model keys its tables by integers and keeps one copy of every name.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace JogView {

class NameTable {
 public:
  uint32_t intern(std::string_view text) {
    const auto found = ids.find(text);
    if (found != ids.end()) return found->second;
    storage.emplace_back(text);
    const uint32_t id = static_cast<uint32_t>(views.size());
    views.push_back(storage.back());
    ids.emplace(views.back(), id);
    return id;
  }
  std::string_view operator[](uint32_t id) const { return views[id]; }
  size_t size() const { return views.size(); }

 private:
  std::deque<std::string> storage;  // a deque keeps the strings' addresses stable
  std::vector<std::string_view> views;
  std::unordered_map<std::string_view, uint32_t> ids;
};

// A table for one chunk of a mapped file: its views point into the file, nothing is copied.
class ChunkNames {
 public:
  uint32_t intern(std::string_view text) {
    const auto found = ids.emplace(text, static_cast<uint32_t>(views.size()));
    if (found.second) views.push_back(text);
    return found.first->second;
  }
  const std::vector<std::string_view>& all() const { return views; }

 private:
  std::vector<std::string_view> views;
  std::unordered_map<std::string_view, uint32_t> ids;
};

}  // namespace JogView
