// The binary records that the file sinks keep in their buffers: a common header, then the fields
// of the record's kind, then its variable parts (inline text, serial array, tail text). Records
// never leave the process in this form; FileJogWriter turns them into text.
//
// Layout: every record starts 8-byte aligned inside a buffer and its size is a multiple of 8.
// Texts are copies with a terminating NUL. The pointer fields point at the tail text inside the
// same record.
//
// Order word: the first 32-bit word after the header. A record with a log serial holds the serial
// there; a details record, which has none, holds the last serial handed out when it was reserved
// (so it sorts after that record). Records kept in different lanes of a sink are put back into
// one sequence by this word.
//
// Threading: a record is filled by one producer outside any lock, then committed by storing its
// final header word (kind != 0) with release ordering. The crash handler reads records without a
// lock: it loads the header word with acquire ordering and skips a record whose kind is 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

constexpr size_t BUFFER_SIZE = 256 * 1024;  // one buffer of records
constexpr size_t MAX_NAME_LEN = 128;        // names, tags and caller names are cut to this
constexpr size_t MAX_DETAILS_BYTES = 1024;  // details text including its NUL
constexpr size_t kRecordAlign = 8;
constexpr size_t kCacheLine = 64;  // words written by different threads sit this far apart

enum LogType : uint8_t {
  LOG_TYPE_NONE = 0,      // reserved, not yet committed
  LOG_TYPE_ENTER = 1,     // LogEnterExit
  LOG_TYPE_EXIT = 2,      // LogEnterExit
  LOG_TYPE_DISCARD = 3,   // LogDiscard
  LOG_TYPE_SUBREQS = 4,   // LogSubreqs
  LOG_TYPE_FUNC = 5,      // LogFunc
  LOG_TYPE_FUNC_EXT = 6,  // LogFuncExt
  LOG_TYPE_DETAILS = 7,   // LogDetails
  LOG_TYPE_LAST = LOG_TYPE_DETAILS,
};

// kind in bits 0..7 and size in bits 8..31 of one word, so a reader without the lock sees both
// consistently.
struct LogHeader {
  static constexpr uint32_t kKindMask = 0xffu;
  static constexpr uint32_t kSizeShift = 8;

  static constexpr uint32_t makeWord(uint32_t kind, uint32_t size) {
    return (size << kSizeShift) | (kind & kKindMask);
  }
  static constexpr uint32_t kindOf(uint32_t word) { return word & kKindMask; }
  static constexpr uint32_t sizeOf(uint32_t word) { return word >> kSizeShift; }

  std::atomic<uint32_t> word;
  int32_t tid;
  int64_t seconds;
  int64_t nanoseconds;
};

struct LogEnterExit {
  LogHeader header;
  uint32_t serial;
  uint32_t moduleId;
  uint32_t reqSerial;
  uint8_t reqType;
  char callerName[];
};

struct LogDiscard {
  LogHeader header;
  uint32_t serial;
  uint32_t moduleId;
  uint32_t reqType;
  const char* callerName;  // tail text
  uint32_t count;
  uint32_t serials[];  // count values, then the tail text
};

struct LogSubreqs {
  LogHeader header;
  uint32_t serial;
  uint32_t moduleId;
  uint32_t reqType;
  uint32_t reqSerial;
  const char* callerName;  // tail text
  uint32_t subType;
  uint32_t count;
  uint32_t subSerials[];  // count values, then the tail text
};

struct LogFunc {
  LogHeader header;
  uint32_t serial;
  uint32_t moduleId;
  const char* funcName;  // tail text
  uint8_t lifeTag;
  char tag[];  // inline tag, then the tail text
};

struct LogFuncExt {
  LogHeader header;
  uint32_t serial;
  uint32_t moduleId;
  const char* funcName;  // tail text
  int64_t arg1;
  int64_t arg2;
  int64_t arg3;
  uint8_t lifeTag;
  char tag[];  // inline tag, then the tail text
};

struct LogDetails {
  LogHeader header;
  uint32_t after;  // the last log serial handed out when the record was reserved
  uint32_t moduleId;
  const char* text;  // tail text
  uint8_t detailsType;
  char tag[];  // inline tag, then the tail text
};

static_assert(offsetof(LogEnterExit, serial) == sizeof(LogHeader) &&
                  offsetof(LogDiscard, serial) == sizeof(LogHeader) &&
                  offsetof(LogSubreqs, serial) == sizeof(LogHeader) &&
                  offsetof(LogFunc, serial) == sizeof(LogHeader) &&
                  offsetof(LogFuncExt, serial) == sizeof(LogHeader) &&
                  offsetof(LogDetails, after) == sizeof(LogHeader),
              "every record's order word follows its header");
constexpr size_t kOrderedRecordMin = sizeof(LogHeader) + sizeof(uint32_t);

// The order word of a record of at least kOrderedRecordMin bytes.
inline uint32_t orderWordOf(const LogHeader* header) {
  return *reinterpret_cast<const uint32_t*>(header + 1);
}

// Whether order word a comes before b. The words wrap with the 32-bit serial; the records held
// at any time lie far closer together than half the range.
inline bool orderBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
