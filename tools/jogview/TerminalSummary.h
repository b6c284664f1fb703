// The summary jogview prints on standard output: what was read, the modules by p99 residence,
// the busiest functions and scopes, and the anomalies.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "RunFigures.h"
#include "RunData.h"

namespace JogView {

constexpr size_t kSummaryScopes = 15;     // rows of the scope table
constexpr size_t kSummaryAnomalies = 10;  // entries per anomaly list

void printSummary(FILE* out, const RunData& run, const RunFigures& figures,
                  const std::vector<std::string>& errors);

}  // namespace JogView
