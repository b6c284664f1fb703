// Builds the text of every line of the log files: the record lines of each kind, the loss lines
// and the crash file's first line. Every line that carries a time starts with one head,
// "<MM-DD HH:MM:SS>.<micros> <pid> <tid> <letter> <tag>: " (".%06ld %5d %5d %c %-8s: " after the
// time), built by putHead alone; what follows is the kind's own text. The text is the one the
// printf formats of the lines give, for every value of their fields, formatted by hand: faster,
// and usable in the crash handler, where printf is not.
//
// A text of a record never breaks a line: a newline in it is written as the two characters "\n".
//
// Each line operation writes into out, at most cap bytes, and returns the bytes written; 0 (and
// nothing of use in out) when cap is below the line's bound, so the caller makes room and asks
// again. No allocation, no lock; signal-safe where an operation says so (the line time is, once
// the time formatter uses its fixed offset).
//
// Threading: one thread at a time (the writer that owns it): the line time keeps a cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/FileJogRecords.h"
#include "file/LocalTimeFormatter.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

class FileJogLineFormatter {
 public:
  // The size of the scratch text one line's part of a serial list is printed into.
  static constexpr size_t kSerialChunkSize = 256;
  // "cont" of a discard or sub-request line that holds the record's only serial: that line has
  // no "cont" part.
  static constexpr int kSingleSerial = -1;

  // The time of a record's lines, on the sink's clock: whole seconds and the microseconds within.
  struct LineTime {
    int64_t seconds;
    int64_t micros;
  };

  explicit FileJogLineFormatter(int32_t processId) : pid(processId) {}

  // The formatter of the line times, for the crash handler's preparation (fixed offset).
  LocalTimeFormatter& timeFormatter() { return timeText; }

  // "R <type>:<serial> M[<module>:<id hex>] <sign>  :<caller> #<log serial>\n". Signal-safe.
  size_t enterExit(char* out, size_t cap, const LineTime& time, const LogEnterExit& record,
                   char sign);
  // "R <type>:<serials> M[<module>:<id hex>] - (discard)[ cont:<n>]  :<caller> #<log serial>\n",
  // serials the text of this line's chunk, cont the serials still to come after it or
  // kSingleSerial. Signal-safe.
  size_t discard(char* out, size_t cap, const LineTime& time, const LogDiscard& record,
                 const char* serials, int cont);
  // "R <type>:<serial> -> R <sub type>:<serials> genOn M[<module>:<id hex>][ cont:<n>]  :<caller>
  // #<log serial>\n", serials and cont as for discard. Signal-safe.
  size_t subreqs(char* out, size_t cap, const LineTime& time, const LogSubreqs& record,
                 const char* serials, int cont);
  // "[<module>/<function>] <sign>  Jog#<log serial>\n" for a plain enter or exit (life tag 0 or
  // 4), "[<function>] ..." for the other life tags; the extended record adds its arguments,
  // "<sign> (0x<a>,0x<b>,0x<c>) Jog#...". Signal-safe.
  size_t funcLife(char* out, size_t cap, const LineTime& time, const LogFunc& record);
  size_t funcLife(char* out, size_t cap, const LineTime& time, const LogFuncExt& record);
  // "<text>\n" under the letter of the details type and the record's tag. Signal-safe.
  size_t details(char* out, size_t cap, const LineTime& time, int32_t tid, uint8_t detailsType,
                 const char* tag, const char* text, size_t textLen);
  // "<n> record(s) lost (<reason>)\n", level W, tag JogFile. Signal-safe.
  size_t lossLine(char* out, size_t cap, const LineTime& time, int32_t tid, uint64_t count,
                  const char* reason);
  // The room lossLine needs for reason.
  static size_t lossLineBound(const char* reason);
  // "<signal name> : addr = <address as %p prints it>\n", no head. Signal-safe.
  static size_t crashHeader(char* out, size_t cap, const char* signalName, const void* address);

  // printf's "%*d" (pad ' ') or "%0*d" (pad '0') of value for any width, "%d" with width 0; at
  // most kNumberTextMax bytes. The file names use it too.
  static constexpr size_t kNumberTextMax = 21;
  static char* putDecimal(char* p, int64_t value, int width, char pad);
  // "%x" / "%lx": lower case, no prefix.
  static char* putHex(char* p, uint64_t value);

 private:
  struct FuncLifeFields;

  // The head of a line: the time, ".%06ld %5d %5d %c %-8s: " of micros, pid, tid, letter and
  // the tag (escaped, at most tagLen bytes). Room for headBound(tagLen) bytes at p.
  char* putHead(char* p, const LineTime& time, int32_t tid, char letter, const char* tag,
                size_t tagLen);
  static size_t headBound(size_t tagLen);
  size_t funcLifeLine(char* out, size_t cap, const LineTime& time, const FuncLifeFields& fields);

  int32_t pid;
  LocalTimeFormatter timeText;
};

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
