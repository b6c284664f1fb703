#include "file/FileJogRecordCheck.h"

#include <cstring>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

namespace {

// Compared as numbers: a damaged pointer need not point into any object.
uintptr_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A NUL-terminated text that starts in [from, end) and ends before end.
bool textWithin(const void* text, uintptr_t from, uintptr_t end) {
  const uintptr_t start = addressOf(text);
  return start >= from && start < end && memchr(text, '\0', end - start) != nullptr;
}

// The fixed fields, everything before the record's flexible part, lie inside the record.
bool fixedPartFits(const void* flexiblePart, uintptr_t end) {
  return addressOf(flexiblePart) < end;
}

// A serial array of count values followed by the tail text that text points at.
bool serialsAndTextWithin(const uint32_t* serials, uint32_t count, const char* text,
                          uintptr_t end) {
  const uintptr_t first = addressOf(serials);
  if (count > (end - first) / sizeof(uint32_t)) return false;
  return textWithin(text, first + count * sizeof(uint32_t), end);
}

}  // namespace

bool isWholeRecord(const LogHeader* header, uint32_t size) {
  if (size < sizeof(LogHeader) || size % kRecordAlign != 0) return false;
  const uintptr_t end = addressOf(header) + size;
  switch (LogHeader::kindOf(header->word.load(std::memory_order_relaxed))) {
    case LOG_TYPE_ENTER:
    case LOG_TYPE_EXIT: {
      const auto* r = reinterpret_cast<const LogEnterExit*>(header);
      return fixedPartFits(r->callerName, end) && textWithin(r->callerName, 0, end);
    }
    case LOG_TYPE_DISCARD: {
      const auto* r = reinterpret_cast<const LogDiscard*>(header);
      return fixedPartFits(r->serials, end) &&
             serialsAndTextWithin(r->serials, r->count, r->callerName, end);
    }
    case LOG_TYPE_SUBREQS: {
      const auto* r = reinterpret_cast<const LogSubreqs*>(header);
      return fixedPartFits(r->subSerials, end) &&
             serialsAndTextWithin(r->subSerials, r->count, r->callerName, end);
    }
    case LOG_TYPE_FUNC: {
      const auto* r = reinterpret_cast<const LogFunc*>(header);
      return fixedPartFits(r->tag, end) && textWithin(r->tag, 0, end) &&
             textWithin(r->funcName, addressOf(r->tag), end);
    }
    case LOG_TYPE_FUNC_EXT: {
      const auto* r = reinterpret_cast<const LogFuncExt*>(header);
      return fixedPartFits(r->tag, end) && textWithin(r->tag, 0, end) &&
             textWithin(r->funcName, addressOf(r->tag), end);
    }
    case LOG_TYPE_DETAILS: {
      const auto* r = reinterpret_cast<const LogDetails*>(header);
      return fixedPartFits(r->tag, end) && textWithin(r->tag, 0, end) &&
             textWithin(r->text, addressOf(r->tag), end);
    }
    case LOG_TYPE_DETAILS_ARGS: {
      const auto* r = reinterpret_cast<const LogDetailsArgs*>(header);
      if (!fixedPartFits(r->tag, end) || !textWithin(r->tag, 0, end)) return false;
      const char* format = r->tag + strlen(r->tag) + 1;
      if (addressOf(format) + r->formatLen >= end || format[r->formatLen] != '\0') return false;
      const uintptr_t args = addressOf(format) + r->formatLen + 1;
      return r->argBytes <= end - args;
    }
    default:
      return false;
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
