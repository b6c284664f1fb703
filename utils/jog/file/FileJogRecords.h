// The binary records that the file sinks keep in their buffers: a common header, then the fields
// of the record's kind, then its variable parts (inline text, serial array, tail text). Records
// never leave the process in this form; FileJogWriter turns them into text.
//
// Layout: every record starts 8-byte aligned inside a buffer and its size is a multiple of 8.
// Texts are copies with a terminating NUL. The pointer fields point at the tail text inside the
// same record.
//
// Order: records kept in different lanes of a sink are put back into one sequence by their time
// keys (TickClock ticks), which a lane hands out in its reservation order (FileJoggerBase). Log
// serials are given when the records are written (SerialNumbering): a producer leaves the serial 0,
// the writing thread stores the serial it gives, so a record written twice (log file, then crash
// file) carries the same one both times.
//
// Threading: a record is filled by one producer outside any lock, then committed by storing its
// final header word (kind != 0) with release ordering. The crash handler reads records without a
// lock: it loads the header word with acquire ordering and skips a record whose kind is 0. The
// serial word is written after the commit by the writing thread (or the crash handler), hence
// reached only through serialWordOf.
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
  LOG_TYPE_NONE = 0,          // reserved, not yet committed
  LOG_TYPE_ENTER = 1,         // LogEnterExit
  LOG_TYPE_EXIT = 2,          // LogEnterExit
  LOG_TYPE_DISCARD = 3,       // LogDiscard
  LOG_TYPE_SUBREQS = 4,       // LogSubreqs
  LOG_TYPE_FUNC = 5,          // LogFunc
  LOG_TYPE_FUNC_EXT = 6,      // LogFuncExt
  LOG_TYPE_DETAILS = 7,       // LogDetails
  LOG_TYPE_DETAILS_ARGS = 8,  // LogDetailsArgs: a details line still to be formatted
  LOG_TYPE_LAST = LOG_TYPE_DETAILS_ARGS,
};

// The kinds that take a log serial: every committed kind but the details lines.
constexpr bool takesSerial(uint32_t kind) {
  return kind >= LOG_TYPE_ENTER && kind < LOG_TYPE_DETAILS;
}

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
  uint64_t ticks;  // TickClock: the monotonic key, turned into the sink's clock when written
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
  uint32_t moduleId;  // a details record carries no log serial
  const char* text;   // tail text
  uint8_t detailsType;
  char tag[];  // inline tag, then the tail text
};

// A details line as the caller's arguments were captured (jog/JogDetailsBlob.h): formatted by
// whoever writes the record. The format is copied into the record (a pointer to the caller's
// literal could not be checked by a crash handler reading damaged bytes, and the literal goes
// when its library is unloaded).
struct LogDetailsArgs {
  LogHeader header;
  uint32_t moduleId;  // no log serial, as LogDetails
  uint16_t argBytes;  // the captured arguments after the format
  uint16_t formatLen;
  uint8_t detailsType;
  char tag[];  // inline tag, then the format and its NUL, then argBytes of captured arguments
};
constexpr size_t kMaxDetailsFormatLen = 511;  // a longer format is formatted at the call

static_assert(offsetof(LogEnterExit, serial) == sizeof(LogHeader) &&
                  offsetof(LogDiscard, serial) == sizeof(LogHeader) &&
                  offsetof(LogSubreqs, serial) == sizeof(LogHeader) &&
                  offsetof(LogFunc, serial) == sizeof(LogHeader) &&
                  offsetof(LogFuncExt, serial) == sizeof(LogHeader),
              "every serial follows its header");
constexpr size_t kSerialRecordMin = sizeof(LogHeader) + sizeof(uint32_t);

// The serial word of a record of a kind that takes one, at least kSerialRecordMin bytes long.
// Written by the thread that writes the record and read by a crash handler that may interrupt
// it: a relaxed atomic access, whole or not at all.
inline std::atomic<uint32_t>& serialWordOf(LogHeader* header) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                    std::atomic<uint32_t>::is_always_lock_free,
                "the serial word is a plain word, read in a signal handler");
  return *reinterpret_cast<std::atomic<uint32_t>*>(header + 1);
}

// The record's time key: its ticks, which never step. Ticks stay far below 2^63 (centuries of
// any counter), so the key is a plain signed number; a damaged header gives some number, never
// an overflow.
inline int64_t timeKeyOf(const LogHeader* header) { return static_cast<int64_t>(header->ticks); }

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
