// The record walk of a buffer: any bytes handed to the writer as a buffer's records are written
// out or stepped over, and nothing is ever read outside the buffer's used bytes. The same holds
// for the merge of two lanes (the input's halves, one queued and one current), which the crash
// handler uses.
//
// The crash handler walks buffers of a process that is already failing, so their bytes may be
// anything. The bytes past the input are poisoned, so a read beyond the used part is reported
// even though it stays inside the buffer object.
#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file/FileJogRecordLine.h"
#include "file/FileJogWriter.h"
#include "file/FileJoggerBase.h"
#include "file/LaneMerge.h"
#include "file/SerialNumbering.h"

namespace {

using namespace Optik::Utils::Jog::File;

// A text-pointer field whose value in the input is smaller than its record's size becomes a
// pointer to that offset in the record, so the fuzzer can form records the walk accepts and
// reach every line format; any other value stays a wild pointer, which the walk must refuse.
template <typename Record>
void relocate(uint8_t* record, uint32_t size, const char* Record::*field) {
  auto* r = reinterpret_cast<Record*>(record);
  uint8_t* const slot = reinterpret_cast<uint8_t*>(&(r->*field));
  if (slot + sizeof(const char*) > record + size) return;
  uintptr_t value = 0;
  memcpy(&value, slot, sizeof(value));
  if (value >= size) return;
  const char* const inside = reinterpret_cast<const char*>(record + value);
  memcpy(slot, &inside, sizeof(inside));
}

// Steps over the records as the walk does and relocates their text pointers.
void relocateTextPointers(uint8_t* data, size_t used) {
  size_t offset = 0;
  while (offset + sizeof(LogHeader) <= used) {
    uint8_t* const record = data + offset;
    uint32_t word = 0;
    memcpy(&word, record, sizeof(word));
    const uint32_t size = LogHeader::sizeOf(word);
    if (size == 0 || size > used - offset || size % kRecordAlign != 0) return;
    switch (LogHeader::kindOf(word)) {
      case LOG_TYPE_DISCARD:
        relocate(record, size, &LogDiscard::callerName);
        break;
      case LOG_TYPE_SUBREQS:
        relocate(record, size, &LogSubreqs::callerName);
        break;
      case LOG_TYPE_FUNC:
        relocate(record, size, &LogFunc::funcName);
        break;
      case LOG_TYPE_FUNC_EXT:
        relocate(record, size, &LogFuncExt::funcName);
        break;
      case LOG_TYPE_DETAILS:
        relocate(record, size, &LogDetails::text);
        break;
      default:
        break;
    }
    offset += size;
  }
}

// Never released: the objects serve every input.
FileJoggerBase::Buffer* sBuffer = nullptr;
FileJoggerBase::Buffer* sLanes[2] = {nullptr, nullptr};
FileJogWriter* sWriter = nullptr;

// The buffer holds bytes as its records, poisoned past them.
void fill(FileJoggerBase::Buffer* buffer, const uint8_t* data, size_t size) {
  ASAN_UNPOISON_MEMORY_REGION(buffer->data, BUFFER_SIZE);
  memcpy(buffer->data, data, size);
  relocateTextPointers(buffer->data, size);
  buffer->cursor.store(buffer->data + size, std::memory_order_relaxed);
  buffer->remaining = BUFFER_SIZE - size;
  ASAN_POISON_MEMORY_REGION(buffer->data + size, BUFFER_SIZE - size);
}

void mergeHalves(const uint8_t* data, size_t size) {
  const size_t half = size / 2 / kRecordAlign * kRecordAlign;
  for (int lane = 0; lane < 2; ++lane) {
    if (sLanes[lane] == nullptr) {
      sLanes[lane] = new FileJoggerBase::Buffer();
      sLanes[lane]->lane = static_cast<uint8_t>(lane);
    }
  }
  fill(sLanes[0], data, half);
  fill(sLanes[1], data + half, size - half);
  sLanes[0]->next.store(nullptr, std::memory_order_relaxed);
  LaneMerge merge(sLanes[0], nullptr, 16);
  merge.endLaneAt(1, sLanes[1]);
  // Numbered in place as the crash handler does: the serial word of a record that passed the
  // checks lies inside it.
  static std::atomic<uint32_t> counter{0};
  SerialNumbering numbering(counter);
  while (LogHeader* record = merge.next()) {
    numbering.number(record, merge.gapBefore());
    writeRecordLine(*sWriter, record);
  }
  numbering.finish(merge.gapBefore());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > BUFFER_SIZE) return 0;
  if (sBuffer == nullptr) {
    sBuffer = new FileJoggerBase::Buffer();
    // No folder and no open file: the text is formatted into the writer's buffer and dropped.
    sWriter = new FileJogWriter();
  }
  fill(sBuffer, data, size);
  FileJoggerBase::writeBuffer(*sWriter, sBuffer);
  mergeHalves(data, size);
  sWriter->flush(false);
  return 0;
}
