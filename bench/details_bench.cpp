// Details lines formatted off the caller: what the capture costs at the call, and what the
// formatter costs where the sink formats later (flush thread, crash handler), each beside
// vsnprintf on the same line.
//
// The sinks here only copy what they are given (the blob, or the text), as a record would, so
// the caller-side rows are the macro's own cost plus one copy. The line is the target one: two
// integers and a 16-character string.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "JogDetailsFormat.h"
#include "jog/JogDetails.h"
#include "jog/Jogger.h"

using namespace Optik::Utils::Jog;

namespace {

constexpr uint32_t kModule = 0x804001;
const char* const kTag = "BenchTag";
const char kName16[] = "P2StreamingNode!";
static_assert(sizeof(kName16) == 17, "a 16-character string");

// Copies what reaches it into a buffer of its own, as a record would hold it.
class CopyingSink : public Jogger {
 public:
  void onLogEnter(uint32_t, const char*, RequestTypeId, uint32_t) override {}
  void onLogExit(uint32_t, const char*, RequestTypeId, uint32_t) override {}
  void onLogDetails(uint32_t, const char*, DetailsType, const char* text, size_t length) override {
    const size_t n = length < sizeof(mBytes) ? length : sizeof(mBytes) - 1;
    memcpy(mBytes, text, n);
    ++texts;
    benchmark::DoNotOptimize(mBytes);
  }
  void onLogDetailsArgs(uint32_t, const char*, DetailsType, const char* format, const uint8_t* args,
                        size_t argBytes) override {
    mFormat = format;
    memcpy(mBytes, args, argBytes);
    ++blobs;
    benchmark::DoNotOptimize(mBytes);
  }
  void onLogFuncLife(uint32_t, const char*, const char*, FuncLifeTag) override {}
  void onLogFuncLifeExt(uint32_t, const char*, const char*, FuncLifeTag, int64_t, int64_t,
                        int64_t) override {}
  void onLogDiscard(uint32_t, const char*, RequestTypeId, const uint32_t*, size_t) override {}

  uint64_t blobs = 0;
  uint64_t texts = 0;

 private:
  const char* mFormat = nullptr;
  uint8_t mBytes[kDetailsArgsMaxBytes];
};

CopyingSink sSink;

// Takes text only, as a sink written before the capture: the default onLogDetailsArgs formats.
class TextOnlySink : public CopyingSink {
 public:
  void onLogDetailsArgs(uint32_t moduleId, const char* tag, DetailsType type, const char* format,
                        const uint8_t* args, size_t argBytes) override {
    Jogger::onLogDetailsArgs(moduleId, tag, type, format, args, argBytes);
  }
};

TextOnlySink sTextOnlySink;

// Installs the copying sink in file mode for one benchmark and reports which path it took.
class Installed {
 public:
  explicit Installed(benchmark::State& state, CopyingSink& sink = sSink)
      : mState(state), mInstalled(sink) {
    mSink = Jogger::sJogger.exchange(&sink);
    mMode = Jogger::sMode.exchange(kModeFile);
    mLevel = Jogger::sDetailsLevel.exchange(DETAILS_VERBOSE);
    sink.blobs = sink.texts = 0;
  }
  ~Installed() {
    mState.counters["captured"] = static_cast<double>(mInstalled.blobs);
    mState.counters["at_call"] = static_cast<double>(mInstalled.texts);
    Jogger::sJogger.store(mSink);
    Jogger::sMode.store(mMode);
    Jogger::sDetailsLevel.store(mLevel);
  }

 private:
  benchmark::State& mState;
  CopyingSink& mInstalled;
  Jogger* mSink;
  uint32_t mMode;
  int32_t mLevel;
};

void BM_MacroCapturedTwoIntsAndText(benchmark::State& state) {
  Installed installed(state);
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_DETAILS_I(kModule, kTag, "frame %u of %d on %s", serial, -3, kName16);
  }
}
BENCHMARK(BM_MacroCapturedTwoIntsAndText);

// The same line formatted at the call: a format that is not a literal goes through logDetails.
void BM_MacroFormattedAtCallTwoIntsAndText(benchmark::State& state) {
  Installed installed(state);
  const char* volatile format = "frame %u of %d on %s";
  const char* const f = format;
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_DETAILS_I(kModule, kTag, f, serial, -3, kName16);
  }
}
BENCHMARK(BM_MacroFormattedAtCallTwoIntsAndText);

// A sink that takes text only: captured at the call, formatted by the default operation.
void BM_MacroCapturedIntoTextOnlySink(benchmark::State& state) {
  Installed installed(state, sTextOnlySink);
  uint32_t serial = 0;
  for (auto _ : state) {
    ++serial;
    CAM_JOG_DETAILS_I(kModule, kTag, "frame %u of %d on %s", serial, -3, kName16);
  }
}
BENCHMARK(BM_MacroCapturedIntoTextOnlySink);

void BM_MacroCapturedDoubleAndPointer(benchmark::State& state) {
  Installed installed(state);
  double ms = 0.5;
  for (auto _ : state) {
    ms += 0.25;
    CAM_JOG_DETAILS_I(kModule, kTag, "took %.3f ms, buffer %p", ms, static_cast<void*>(&ms));
  }
}
BENCHMARK(BM_MacroCapturedDoubleAndPointer);

void BM_MacroCaptured100CharText(benchmark::State& state) {
  Installed installed(state);
  static const char kText100[] =
      "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
      "890123456789";
  for (auto _ : state) CAM_JOG_DETAILS_I(kModule, kTag, "%s", kText100);
}
BENCHMARK(BM_MacroCaptured100CharText);

// A blob as the capture writes it for the target line.
struct TargetLine {
  TargetLine() {
    detail::DetailsPlan plan;
    const detail::DetailsArgKind kinds[] = {detail::kKindUint32, detail::kKindInt32,
                                            detail::kKindText};
    detail::buildDetailsPlan(kFormat, kinds, 3, &plan);
    bytes = detail::captureDetailsArgs(plan, blob, 1234u, -3, static_cast<const char*>(kName16));
  }
  static constexpr const char* kFormat = "frame %u of %d on %s";
  uint8_t blob[kDetailsArgsMaxBytes];
  size_t bytes = 0;
};

void BM_FormatCapturedTwoIntsAndText(benchmark::State& state) {
  const TargetLine line;
  char out[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        formatCapturedDetails(out, sizeof(out), TargetLine::kFormat, line.blob, line.bytes));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatCapturedTwoIntsAndText);

__attribute__((format(printf, 3, 4))) int viaVsnprintf(char* out, size_t size, const char* format,
                                                       ...) {
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

void BM_VsnprintfTwoIntsAndText(benchmark::State& state) {
  char out[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        viaVsnprintf(out, sizeof(out), "frame %u of %d on %s", 1234u, -3, kName16));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VsnprintfTwoIntsAndText);

// Doubles go through the exact big-integer conversion: a short %f, a %g and a long expansion.
void formatDouble(benchmark::State& state, const char* format, double value) {
  detail::DetailsPlan plan;
  const detail::DetailsArgKind kinds[] = {detail::kKindDouble};
  detail::buildDetailsPlan(format, kinds, 1, &plan);
  uint8_t blob[kDetailsArgsMaxBytes];
  const size_t bytes = detail::captureDetailsArgs(plan, blob, value);
  char out[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(formatCapturedDetails(out, sizeof(out), format, blob, bytes));
    benchmark::ClobberMemory();
  }
}
void libraryDouble(benchmark::State& state, const char* format, double value) {
  char out[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(viaVsnprintf(out, sizeof(out), format, value));
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(formatDouble, fixed3, "%.3f", 12.3456);
BENCHMARK_CAPTURE(libraryDouble, fixed3, "%.3f", 12.3456);
BENCHMARK_CAPTURE(formatDouble, general, "%g", 0.1);
BENCHMARK_CAPTURE(libraryDouble, general, "%g", 0.1);
BENCHMARK_CAPTURE(formatDouble, exact_tiny, "%.1074f", 4.9e-324);
BENCHMARK_CAPTURE(libraryDouble, exact_tiny, "%.1074f", 4.9e-324);
BENCHMARK_CAPTURE(formatDouble, huge, "%f", 1e308);
BENCHMARK_CAPTURE(libraryDouble, huge, "%f", 1e308);

}  // namespace

BENCHMARK_MAIN();
