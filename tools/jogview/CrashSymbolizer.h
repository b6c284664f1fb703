// Names the frames that a crash file holds (`  #NN pc 0x<offset> <module> ... (BuildId: <hex>)`,
// written in the crash handler with module offsets only) offline, from the module files or the
// debug files of their build ids: function, file:line and inline chain, as the library's own
// back traces show them. Other lines pass unchanged; a frame whose module cannot be read keeps
// its line.
#pragma once

#include <cstdio>
#include <string>

namespace JogView {

// The text with its crash frames named.
std::string symbolizeText(const std::string& text);
// Prints path with its crash frames named to out; false (and a message in error) when path cannot
// be read.
bool symbolizeFile(const std::string& path, FILE* out, std::string* error);
// The back trace of a crash file only, named: the line that heads it and its frames; "" when it
// has none.
std::string crashBacktrace(const std::string& path);

}  // namespace JogView
