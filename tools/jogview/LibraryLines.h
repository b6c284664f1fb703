// What the library's own lines say, read from their text: the watchdog's report lines and the
// suspect a TIMEOUT names, a file sink's loss line, the thread a back-trace header names, and a
// trace section's name without the call's value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RunData.h"

namespace JogView {

// The kind of a watchdog report line (or a routine's own overtime line), false for other text.
bool watchdogKind(std::string_view text, Marker::Kind* kind);

// "SfRootNode:1004001" of "... NO EXIT(suspect: M[SfRootNode:1004001]) ..." or of a function's
// "TIMEOUT tid=.. ... M[name:id]"; empty when the line names none.
std::string suspectOf(std::string_view text);

// The count of "<n> records lost (<reason>)", false for any other text.
bool lostRecordsOf(std::string_view text, uint64_t* records);

// The thread of a back-trace header `pid(P) tid(T) "name"`, false for any other text.
bool backtraceThreadOf(std::string_view text, uint32_t* tid, std::string_view* name);

// A section's name without the call's value: "onNode(7)" counts as "onNode".
std::string_view traceScopeName(std::string_view name);

}  // namespace JogView
