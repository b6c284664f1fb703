// Checks shared by the viewer's suites: the structural promises of a trace JSON file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace JogViewTest {

// The fields the Trace Event format gives each phase beyond name, ph, ts, pid and tid.
inline void expectPhaseFields(const nlohmann::json& e) {
  const std::string ph = e["ph"];
  if (ph == "b" || ph == "e") {
    // Scoped per process: two processes' requests never share a track.
    EXPECT_TRUE(e.contains("cat") && e["id2"]["local"].is_string() && !e.contains("id"))
        << e.dump();
  } else if (ph == "s" || ph == "f") {
    EXPECT_TRUE(e.contains("cat") && e.contains("id")) << e.dump();
  } else if (ph == "i") {
    EXPECT_TRUE(e["s"] == "t" || e["s"] == "p" || e["s"] == "g") << e.dump();
  } else if (ph == "C") {
    ASSERT_TRUE(e["args"].is_object()) << e.dump();
    for (const auto& [key, value] : e["args"].items()) EXPECT_TRUE(value.is_number()) << e.dump();
  } else if (ph == "M") {
    EXPECT_TRUE(e["args"]["name"].is_string()) << e.dump();
  }
}

// The trace's structural promises, whatever the fixture: every event complete, B/E nested per
// thread with each E named like the B it ends, b/e balanced per async track, every flow start
// with its finish, and one name per thread.
inline void expectBalanced(const nlohmann::json& trace) {
  ASSERT_FALSE(trace.is_discarded()) << "the trace JSON does not parse";
  ASSERT_TRUE(trace["traceEvents"].is_array());
  std::map<std::pair<int64_t, int64_t>, std::vector<std::string>> stacks;  // pid, tid
  std::map<std::tuple<int64_t, std::string, std::string>, int> open;       // pid, cat, id
  std::map<int64_t, int> flows;
  std::map<std::pair<int64_t, int64_t>, int> threadNames;
  for (const nlohmann::json& e : trace["traceEvents"]) {
    ASSERT_TRUE(e["name"].is_string() && e["ph"].is_string() && e["ts"].is_number() &&
                e["pid"].is_number() && e["tid"].is_number())
        << e.dump();
    expectPhaseFields(e);
    const std::string ph = e["ph"];
    const std::pair<int64_t, int64_t> thread(e["pid"], e["tid"]);
    if (ph == "M" && e["name"] == "thread_name") ++threadNames[thread];
    if (ph == "B") stacks[thread].push_back(e["name"]);
    if (ph == "E") {
      std::vector<std::string>& stack = stacks[thread];
      ASSERT_FALSE(stack.empty()) << "E without B: " << e.dump();
      EXPECT_EQ(stack.back(), e["name"]) << "E ends another slice: " << e.dump();
      stack.pop_back();
    }
    if (ph == "b" || ph == "e") {
      const std::tuple<int64_t, std::string, std::string> track(e["pid"], e["cat"],
                                                                e["id2"]["local"]);
      if (ph == "b") ++open[track];
      if (ph == "e") {
        ASSERT_GE(--open[track], 0) << "e without b: " << e.dump();
      }
    }
    if (ph == "s") ++flows[e["id"]];
    if (ph == "f") --flows[e["id"]];
  }
  for (const auto& [key, stack] : stacks) {
    EXPECT_TRUE(stack.empty()) << "thread " << key.second << " left open";
  }
  for (const auto& [key, d] : open) EXPECT_EQ(0, d) << "async " << std::get<2>(key) << " left open";
  for (const auto& [id, d] : flows) EXPECT_EQ(0, d) << "flow " << id << " does not resolve";
  for (const auto& [key, n] : threadNames) EXPECT_EQ(1, n) << "thread " << key.second << " names";
}

}  // namespace JogViewTest
