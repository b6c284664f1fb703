// Reads the input files into a RunModel. Log and crash files are parsed in windows: the
// lines of a window are parsed on several threads into records with names interned per chunk,
// a few windows ahead, and the records go to the model in file order on the calling thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "InputFiles.h"
#include "RunModel.h"

namespace JogView {

struct ReadOptions {
  // Parse threads per window (three windows are parsed at a time); 0: the machine's count, at
  // most kMaxThreads.
  unsigned threads = 0;
  FILE* progress = nullptr;  // progress lines go here for inputs over kProgressBytes
  // Pair enters and exits inside each parsed chunk (see ChunkPairs): only for a model without a
  // sink whose intervals are not wanted, that is for the summary alone.
  bool pairInChunks = false;
  size_t minChunkBytes = 1u << 20;  // below this a thread costs more than it saves
  size_t windowBytes = 8u << 20;    // the records of three windows are held at a time
};

constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kProgressBytes = 4ull << 20;

// Reads every file into model and ends it (RunModel::finish). Files that cannot be read are
// added to errors; the rest is read anyway.
void readInputs(const std::vector<InputFile>& files, const ReadOptions& options, RunModel* model,
                std::vector<std::string>* errors);

}  // namespace JogView
