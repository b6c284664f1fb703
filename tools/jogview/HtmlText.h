// Text as it goes into the HTML pages: the characters that HTML gives a meaning to, escaped.
#pragma once

#include <string>
#include <string_view>

namespace JogView {

std::string htmlEscaped(std::string_view text);

}  // namespace JogView
