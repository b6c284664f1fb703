// JSON string literals for the two writers. Log text is not always valid UTF-8 (a cut-off line,
// a component's binary garbage): invalid bytes become U+FFFD so the output always parses.
#pragma once

#include <string>
#include <string_view>

namespace JogView {

// Appends text as a quoted JSON string. With forHtml, '<', '>' and '&' are escaped too, so the
// literal can sit inside an HTML <script> element.
void appendJsonString(std::string* out, std::string_view text, bool forHtml = false);

}  // namespace JogView
