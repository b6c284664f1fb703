// jogview --compare BASE NEW: reads two sides (each a folder or files of one or more runs),
// prints their comparison, writes it as a page with --html, and with --fail-over exits 1 when
// something grew past the threshold, so that it can gate a CI job.
#pragma once

namespace JogView {

// Exit status: 0 compared (nothing past the gate), 1 something grew past the gate, 2 a usage
// error or sides that cannot be compared (empty, unreadable, no module in common).
int compareMain(int argc, char** argv);

}  // namespace JogView
