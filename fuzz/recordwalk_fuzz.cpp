// The record walk of a buffer: any bytes handed to the writer as a buffer's records are written
// out or stepped over, and nothing is ever read outside the buffer's used bytes.
//
// The crash handler walks buffers of a process that is already failing, so their bytes may be
// anything. The bytes past the input are poisoned, so a read beyond the used part is reported
// even though it stays inside the buffer object.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file/FileJogWriter.h"
#include "file/FileJoggerBase.h"

using Optik::Utils::Jog::File::BUFFER_SIZE;
using Optik::Utils::Jog::File::FileJoggerBase;
using Optik::Utils::Jog::File::FileJogWriter;

namespace {

// Never released: the objects serve every input.
FileJoggerBase::Buffer* sBuffer = nullptr;
FileJogWriter* sWriter = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > BUFFER_SIZE) return 0;
  if (sBuffer == nullptr) {
    sBuffer = new FileJoggerBase::Buffer();
    // No folder and no open file: the text is formatted into the writer's buffer and dropped.
    sWriter = new FileJogWriter();
  }
  memcpy(sBuffer->data, data, size);
  sBuffer->cursor.store(sBuffer->data + size, std::memory_order_relaxed);
  sBuffer->remaining = BUFFER_SIZE - size;
  ASAN_POISON_MEMORY_REGION(sBuffer->data + size, BUFFER_SIZE - size);
  FileJoggerBase::sigWriteBuffer(*sWriter, sBuffer);
  ASAN_UNPOISON_MEMORY_REGION(sBuffer->data + size, BUFFER_SIZE - size);
  sWriter->flush(false);
  return 0;
}
