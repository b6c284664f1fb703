// Start-up helpers: the folder for log files.
#pragma once

#include <cstddef>

namespace Optik {
namespace Utils {
namespace Jog {

// Writes the log folder into buffer: the "vendor.debug.camera.jog.folder" property (default
// "/sdcard/cam_jog"), created with mode 0771, else the first of the fallback folders that can
// be created, else "/data/vendor" unchecked. Callers pass 128-byte buffers.
void FileJogger_getFolderPath(char* buffer, size_t size);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
