// The comparison of two sides as a self-contained HTML page (no script, nothing fetched): the
// sides read, the gate's verdict, the residence per module of both with the change (what grew
// past the gate marked), the functions and scopes, and the anomalies only one side has.
#pragma once

#include <cstdio>

#include "RunCompare.h"

namespace JogView {

// Writes the page; returns false when a write failed.
bool writeComparisonHtml(FILE* out, const Comparison& comparison);

}  // namespace JogView
