// A self-contained HTML report (no network: styles, script and data are inline): a canvas
// timeline with one lane per module showing each request's residence (wheel to zoom, drag to pan),
// the watchdog and crash events marked on it; the residence and scope tables; the anomalies.
// Its size is bounded: at most kMaxIntervals intervals (a uniform sample beyond, said in the
// report), kMaxListed entries per anomaly list and kHtmlScopes scope rows.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "RunFigures.h"
#include "RunData.h"

namespace JogView {

constexpr size_t kHtmlScopes = 1000;

// Writes the report; returns false when a write failed.
bool writeHtmlReport(FILE* out, const RunData& run, const RunFigures& figures,
                     const std::vector<std::string>& errors);

}  // namespace JogView
