// Checks a binary record before its fields are trusted. The crash handler walks the buffers of a
// process that is already failing, so a record's bytes may be damaged: a count or a text pointer
// that points past the record would make the writer read memory that is not the record's.
//
// Threading: a pure function of the record's bytes; no lock, no allocation, safe in a signal
// handler.
#pragma once

#include <cstdint>

#include "file/FileJogRecords.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// True when every field the writer reads of this committed record lies within its size bytes:
// the fixed fields, the serial array of its count, and each text (inline or through its
// pointer) with its NUL. size is the header's size; the caller has checked that the record's
// size bytes are readable.
bool isWholeRecord(const LogHeader* header, uint32_t size);

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
