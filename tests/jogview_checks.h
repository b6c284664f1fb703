// Checks shared by the viewer's suites: the structural promises of a trace JSON file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>

namespace JogViewTest {

// The trace's structural promises, whatever the fixture.
inline void expectBalanced(const nlohmann::json& trace) {
  ASSERT_FALSE(trace.is_discarded()) << "the trace JSON does not parse";
  ASSERT_TRUE(trace["traceEvents"].is_array());
  std::map<std::pair<int64_t, int64_t>, int> depth;                   // pid, tid
  std::map<std::tuple<int64_t, std::string, std::string>, int> open;  // pid, cat, id
  std::map<int64_t, int> flows;
  for (const nlohmann::json& e : trace["traceEvents"]) {
    const std::string ph = e["ph"];
    ASSERT_TRUE(e.contains("pid")) << e.dump();
    if (ph != "M") {
      ASSERT_TRUE(e["ts"].is_number()) << e.dump();
    }
    const std::pair<int64_t, int64_t> thread(e["pid"], e.value("tid", 0));
    if (ph == "B") ++depth[thread];
    if (ph == "E") {
      ASSERT_GE(--depth[thread], 0) << "E without B: " << e.dump();
    }
    if (ph == "b" || ph == "e") {
      const std::tuple<int64_t, std::string, std::string> track(e["pid"], e["cat"], e["id"]);
      if (ph == "b") ++open[track];
      if (ph == "e") {
        ASSERT_GE(--open[track], 0) << "e without b: " << e.dump();
      }
    }
    if (ph == "s") ++flows[e["id"]];
    if (ph == "f") --flows[e["id"]];
  }
  for (const auto& [key, d] : depth) EXPECT_EQ(0, d) << "thread " << key.second << " left open";
  for (const auto& [key, d] : open) EXPECT_EQ(0, d) << "async " << std::get<2>(key) << " left open";
  for (const auto& [id, d] : flows) EXPECT_EQ(0, d) << "flow " << id << " does not resolve";
}

}  // namespace JogViewTest
