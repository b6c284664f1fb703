// The details formatter against snprintf on formats and arguments built from the input, and on
// damaged records. The first byte picks the case:
//  - even: a format of up to kMaxConversions conversions (any flags, widths and precisions,
//    '*' included, every length and letter the capture takes) with literal text between, and
//    arguments of the right types; the plan must take it, the capture writes the blob, and the
//    formatter must print what snprintf prints (conversion by conversion, joined), cut at a
//    buffer size from the input;
//  - odd: a format and a blob that are raw input bytes, as a damaged record gives them; the
//    formatter and the validation must stay inside them (ASan checks) and end.
// %n and the combinations whose behaviour is undefined (a %s without its NUL, lengths on c s p)
// are never built.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "JogDetailsFormat.h"
#include "jog/JogDetailsBlob.h"
#include "jog/JogDetailsCapture.h"

namespace jog = Optik::Utils::Jog;
namespace detail = Optik::Utils::Jog::detail;

namespace {

constexpr size_t kMaxConversions = 5;  // with two stars each, within the 16 arguments a blob holds
constexpr int kMaxCount = 400;         // widths and precisions: long lines, quick runs
constexpr size_t kMaxTextBytes = 64;
constexpr size_t kMaxBufferSize = 1100;
constexpr size_t kMaxDamagedBytes = 256;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Args>
std::string library(const std::string& conversion, Args... args) {
  const int n = snprintf(nullptr, 0, conversion.c_str(), args...);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  snprintf(&out[0], out.size(), conversion.c_str(), args...);
  out.resize(static_cast<size_t>(n));
  return out;
}
#pragma GCC diagnostic pop

struct Arg {
  detail::DetailsArgKind kind;
  long long integer;
  double real;
  void* pointer;
  const char* text;
};

// A format and its arguments from the input, with what snprintf prints for them.
class Case {
 public:
  explicit Case(FuzzedDataProvider& in) : mIn(in) {
    const size_t conversions = mIn.ConsumeIntegralInRange<size_t>(0, kMaxConversions);
    for (size_t i = 0; i < conversions; ++i) {
      literal();
      conversion();
    }
    literal();
  }

  // The blob as the capture writes it, after the plan has taken the format.
  std::vector<uint8_t> capture() const {
    std::vector<detail::DetailsArgKind> kinds;
    for (const Arg& a : mArgs) kinds.push_back(a.kind);
    detail::DetailsPlan plan;
    if (!detail::buildDetailsPlan(format.c_str(), kinds.data(), kinds.size(), &plan)) {
      fprintf(stderr, "the plan refuses \"%s\"\n", format.c_str());
      abort();
    }
    std::vector<uint8_t> blob(jog::kDetailsArgsMaxBytes);
    detail::DetailsBlobWriter writer(blob.data());
    for (size_t i = 0; i < mArgs.size(); ++i) {
      const Arg& a = mArgs[i];
      if (a.kind == detail::kKindInt32) writer.add(plan, i, static_cast<int>(a.integer));
      if (a.kind == detail::kKindInt64) writer.add(plan, i, a.integer);
      if (a.kind == detail::kKindDouble) writer.add(plan, i, a.real);
      if (a.kind == detail::kKindPointer) writer.add(plan, i, a.pointer);
      if (a.kind == detail::kKindText) writer.add(plan, i, a.text);
    }
    blob.resize(writer.size());
    return blob;
  }

  std::string format;
  std::string expected;

 private:
  void literal() {
    std::string text = mIn.ConsumeRandomLengthString(8);
    for (char& c : text) {
      if (c == '%' || c == '\0') c = '.';
    }
    format += text;
    expected += text;
  }

  void conversion() {
    static const char kLetters[] = "diuxXocspfFeEgGaA";
    const char letter = kLetters[mIn.ConsumeIntegralInRange<size_t>(0, sizeof(kLetters) - 2)];
    std::string conversion = "%";
    for (const char* f = "-+ #0"; *f != '\0'; ++f) {
      if (mIn.ConsumeBool()) conversion += *f;
    }
    const int widthKind = mIn.ConsumeIntegralInRange(0, 2);      // none, digits, '*'
    const int precisionKind = mIn.ConsumeIntegralInRange(0, 3);  // none, digits, '*', '.'
    const int width = mIn.ConsumeIntegralInRange(-kMaxCount, kMaxCount);
    const int precision = mIn.ConsumeIntegralInRange(-kMaxCount / 4, kMaxCount);
    if (widthKind == 1) conversion += std::to_string(width < 0 ? -width : width);
    if (widthKind == 2) conversion += '*';
    if (precisionKind == 1)
      conversion += "." + std::to_string(precision < 0 ? -precision : precision);
    if (precisionKind == 2) conversion += ".*";
    if (precisionKind == 3) conversion += ".";
    static const char* const kLengths[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
    const char* length = "";
    if (strchr("diuxXo", letter) != nullptr) length = kLengths[mIn.ConsumeIntegralInRange(0, 7)];
    if (strchr("fFeEgGaA", letter) != nullptr && mIn.ConsumeBool()) length = "l";
    conversion += length;
    conversion += letter;
    format += conversion;
    std::vector<int> stars;
    if (widthKind == 2) stars.push_back(width);
    if (precisionKind == 2) stars.push_back(precision);
    for (int star : stars) mArgs.push_back({detail::kKindInt32, star, 0, nullptr, nullptr});
    value(conversion, letter, length[0] != '\0' && length[0] != 'h', stars);
  }

  template <typename T>
  void print(const std::string& conversion, const std::vector<int>& stars, T v) {
    if (stars.size() == 2) expected += library(conversion, stars[0], stars[1], v);
    if (stars.size() == 1) expected += library(conversion, stars[0], v);
    if (stars.empty()) expected += library(conversion, v);
  }

  void value(const std::string& conversion, char letter, bool wide, const std::vector<int>& stars) {
    Arg a{detail::kKindInt32, 0, 0, nullptr, nullptr};
    if (letter == 's') {
      mTexts.push_back(mIn.ConsumeRandomLengthString(kMaxTextBytes));
      a.kind = detail::kKindText;
      a.text = mIn.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : mTexts.back().c_str();
      print(conversion, stars, a.text);
    } else if (letter == 'p') {
      a.kind = detail::kKindPointer;
      a.pointer = reinterpret_cast<void*>(mIn.ConsumeBool() ? 0 : mIn.ConsumeIntegral<uintptr_t>());
      print(conversion, stars, a.pointer);
    } else if (strchr("fFeEgGaA", letter) != nullptr) {
      const uint64_t bits = mIn.ConsumeIntegral<uint64_t>();
      a.kind = detail::kKindDouble;
      memcpy(&a.real, &bits, sizeof(a.real));
      print(conversion, stars, a.real);
    } else if (wide) {
      a.kind = detail::kKindInt64;
      a.integer = mIn.ConsumeIntegral<long long>();
      print(conversion, stars, a.integer);
    } else {
      a.integer = mIn.ConsumeIntegral<int>();
      print(conversion, stars, static_cast<int>(a.integer));
    }
    mArgs.push_back(a);
  }

  FuzzedDataProvider& mIn;
  std::vector<Arg> mArgs;
  std::deque<std::string> mTexts;  // a deque: the texts' addresses stay put
};

void compareWithLibrary(FuzzedDataProvider& in) {
  const Case c(in);
  const std::vector<uint8_t> blob = c.capture();
  if (!jog::validateCapturedDetails(blob.data(), blob.size())) abort();
  const size_t size = in.ConsumeIntegralInRange<size_t>(0, kMaxBufferSize);
  std::vector<char> out(size + 1, '\x7f');
  int length = 0;
  const size_t stored = jog::formatCapturedDetails(out.data(), size, c.format.c_str(), blob.data(),
                                                   blob.size(), &length);
  const size_t expectedStored = size == 0 ? 0 : std::min(c.expected.size(), size - 1);
  const bool same = length == static_cast<int>(c.expected.size()) && stored == expectedStored &&
                    memcmp(out.data(), c.expected.data(), stored) == 0 &&
                    (size == 0 || out[stored] == '\0') && out[size] == '\x7f';
  if (!same) {
    fprintf(stderr, "format \"%s\" size %zu: expected %zu [%s], got %d [%.*s]\n", c.format.c_str(),
            size, c.expected.size(), c.expected.c_str(), length, static_cast<int>(stored),
            out.data());
    abort();
  }
}

// Raw bytes for the format and the blob, each in a buffer of exactly its size.
void formatDamaged(FuzzedDataProvider& in) {
  const std::string format = in.ConsumeRandomLengthString(kMaxDamagedBytes);
  const std::vector<uint8_t> blob =
      in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxDamagedBytes));
  const size_t size = in.ConsumeIntegralInRange<size_t>(0, kMaxBufferSize);
  std::vector<char> out(size);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[blob.size() + 1]);
  if (!blob.empty()) memcpy(exact.get(), blob.data(), blob.size());
  jog::validateCapturedDetails(exact.get(), blob.size());
  int length = 0;
  const size_t stored = jog::formatCapturedDetails(out.data(), size, format.c_str(), exact.get(),
                                                   blob.size(), &length);
  if (size > 0 && (stored >= size || out[stored] != '\0')) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if ((in.ConsumeIntegral<uint8_t>() & 1) == 0) {
    compareWithLibrary(in);
  } else {
    formatDamaged(in);
  }
  return 0;
}
