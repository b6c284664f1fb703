// The comparison of two sides as jogview prints it on standard output: what each side read, the
// residence per module of both with the change, the functions and scopes whose time moved most,
// the anomalies only one side has, and the gate's verdict.
#pragma once

#include <cstdio>

#include "RunCompare.h"

namespace JogView {

constexpr size_t kCompareScopes = 15;  // scope rows printed, besides those the gate names

void printComparison(FILE* out, const Comparison& comparison);

// "+12.5%", "-3.0%", "new" (from nothing).
std::string changeText(int64_t before, int64_t after);

// The gate as one sentence: its threshold and the minimum count and growth it needs.
std::string gateText(const CompareOptions& options);

}  // namespace JogView
