/*
 * Makes text literal in HTML by replacing angle brackets, ampersands and double quotes in a single
 * pass, so the ampersand of an entity just written is not escaped again.
 */
#include "HtmlText.h"

namespace JogView {

// A single quote passes through unchanged, so an attribute that holds the result has to be written
// in double quotes.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace JogView
