// For the summary alone, most of the model's work can be done where a chunk is parsed: a
// function's enter and exit, or a request's enter and exit of a module, that both lie in one
// chunk (and one day, one process) are paired there, counted into chunk totals and taken out of
// the record stream. What is left (exits whose enter came earlier, enters still open, discards,
// details, ...) goes to the model in order as before, so the figures are the same as if every
// record had gone through it.
//
// Not used when a trace or report is written (they need every event in order) nor for crash
// files (their overlap with the log is found record by record).
#pragma once

#include <cstdint>
#include <vector>

#include "FlatMap.h"
#include "RunModel.h"

namespace JogView {

class ChunkPairs {
 public:
  struct ScopeTotal {
    uint64_t count = 0;
    int64_t total = 0, max = 0;
  };
  struct ModuleTotal {
    uint32_t moduleId = 0;
    uint32_t name = 0;  // chunk-local name id
    std::vector<uint32_t> residences;
  };
  struct PairedResidence {          // to close in the model what an earlier chunk left open
    uint32_t type, module, serial;  // chunk-local type name id, index into modules
    uint32_t enterIndex;            // the enter's position in the chunk as parsed
  };

  // Pairs what it can in records (chunk-local name ids) and removes the paired records, keeping
  // the order of the rest.
  void pair(std::vector<LogRecord>* records);
  void clear();

  uint32_t pid = 0;
  size_t recordsParsed = 0;  // before the paired ones were taken out
  uint64_t lines = 0, requestEvents = 0, funcEvents = 0, unfinishedScopes = 0;
  std::vector<ScopeTotal> scopes;  // by chunk-local name id
  std::vector<ModuleTotal> modules;
  std::vector<PairedResidence> paired;
  // The first and last line with a time: the model still sees the chunk's span.
  bool hasTime = false;
  LogRecord firstTime, lastTime;

 private:
  struct Open {
    size_t record;
    uint32_t name;
  };
  uint32_t moduleSlot(uint32_t moduleId, uint32_t name);
  // Record i of the chunk, by kind.
  void funcEnter(const LogRecord& r, size_t i);
  void funcExit(const std::vector<LogRecord>& rs, size_t i);
  void requestEnter(const LogRecord& r, size_t i);
  void requestExit(const std::vector<LogRecord>& rs, size_t i);
  void discard(const LogRecord& r);

  FlatMap<uint32_t> moduleSlots;  // moduleId -> index into modules
  FlatMap<uint32_t> stackOf;      // tid -> index into stacks
  std::vector<std::vector<Open>> stacks;
  FlatMap<size_t> openResidences;  // key -> record index
  std::vector<bool> drop;
};

}  // namespace JogView
