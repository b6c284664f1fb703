// What the model hands to a writer of rows (jogview --rows) as it reads: every request stay,
// every function or scope slice, watchdog and crash marks, timeouts, losses and exception
// reports, each once it is complete. Names are the model's NameTable ids and module indexes
// into RunData::modules, valid for as long as the model.
//
// Threading: called on the thread that feeds the model.
#pragma once

#include <cstdint>

#include "RunData.h"

namespace JogView {

enum class StayEnd : uint8_t { Exit, Discard, Open };  // Open: never left, ended at the last time

struct StayEvent {
  uint32_t pid = 0, tid = 0;  // tid: of the exit, or of the enter for a stay never left
  uint32_t module = 0;        // index into RunData::modules
  uint32_t type = 0;          // NameTable id
  uint32_t serial = 0;
  int64_t enter = 0, exit = 0;  // microseconds
  StayEnd end = StayEnd::Exit;
};

struct SliceEvent {
  uint32_t pid = 0, tid = 0;
  uint32_t name = 0;  // NameTable id
  int64_t enter = 0, exit = 0;
  bool open = false;  // never left: ended by an outer slice's end or at the last time seen
};

class RowSink {
 public:
  virtual ~RowSink() = default;

  virtual void stay(const StayEvent& stay) = 0;
  virtual void slice(const SliceEvent& slice) = 0;
  // Watchdog lines, routine overtime and (at the end) the crash of each crash file.
  virtual void marker(const Marker& marker) = 0;
  virtual void timeout(const Timeout& timeout, uint32_t tid) = 0;
  virtual void loss(const Loss& loss, uint32_t tid) = 0;
  virtual void report(const Report& report) = 0;
  // The files are read: what follows is what they left open.
  virtual void endOfInput() = 0;
};

}  // namespace JogView
