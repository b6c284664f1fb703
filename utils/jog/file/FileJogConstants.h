// Constants every part of the file sinks shares.
#pragma once

#include <cstddef>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

// Lanes a sink can have: every per-lane table (counts, stops, cursors) has this many entries.
constexpr size_t kMaxLanes = 64;
// Tag of the lines the file sinks write to the system log.
constexpr const char* kTag = "JogFile";
// A log folder's path with its NUL: the size FileJogger_getFolderPath's callers pass.
constexpr size_t kFolderBufSize = 128;
// The folder used unchecked when no other can be created: the folder choice's last answer, and
// where the writer goes when the chosen folder cannot take a file.
constexpr const char* kLastResortFolder = "/data/vendor";
// Why records dropped past the continuous sink's memory bound are missing, in the file's loss
// line.
constexpr const char* kDroppedReason = "dropped, the sink's buffers were full";

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
