// A record's line: one whole committed record handed to the writer's line for its kind. The flush
// threads and the crash dump write every record through it. It has a source of its own, apart
// from the writer's, so that each line stays one call into the writer: with the dispatch in the
// writer's source the compiler inlined the line functions into it, and a drain of details records
// took some 4 % longer.
#pragma once

#include "file/FileJogRecords.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogWriter;

// A kind the writer has no line for is stepped over. Signal-safe where the writer's line for
// the kind is (FileJogWriter).
void writeRecordLine(FileJogWriter& writer, const LogHeader* header);

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
