// The capture at the call of a details macro: its arguments are written by type into a stack
// blob (jog/JogDetailsBlob.h) that a sink keeps with the format pointer and formats later.
//
// Which conversion takes which argument is settled once per call site: the macro keeps a
// function-local DetailsPlan, built on first use from the format and the argument types, which
// says whether the call can be captured at all and which char pointers are %s texts (copied)
// rather than %p addresses. Warm, a call costs the guard load, one compare and the stores of its
// arguments. A format that is not a string literal, or that the plan refuses (%n, L, positional
// arguments, more than kDetailsMaxArgs arguments, a type its conversion does not take), is
// formatted at the call as before.
//
// Threading: the plan is a function-local static (initialised once under the compiler's guard)
// and read-only afterwards; captures write only the caller's stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "jog/JogDetailsBlob.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {

// What an argument's type is once the default argument promotions have been applied.
enum DetailsArgKind : uint8_t {
  kKindInt32,
  kKindUint32,
  kKindInt64,
  kKindUint64,
  kKindDouble,
  kKindPointer,
  kKindText,   // a pointer to char, signed char or unsigned char: a %s text or a %p address
  kKindNull,   // nullptr
  kKindOther,  // anything a plan refuses (long double, 128-bit integers, classes)
};

// DetailsPlan::text values besides a %s precision of 0 and more.
constexpr int32_t kPlanNotText = -3;      // a value, or a char pointer printed by %p
constexpr int32_t kPlanWholeText = -1;    // %s with no precision
constexpr int32_t kPlanTextFromArg = -2;  // %.*s: the precision is the int just before

struct DetailsPlan {
  const char* format = nullptr;  // the format the plan was built for
  bool capturable = false;
  int32_t text[kDetailsMaxArgs] = {};  // per argument, a kPlan* value or the %s precision

  // True when a call with this format can be captured by this plan.
  bool takes(const char* callFormat) const { return capturable && format == callFormat; }
};

// Fills *plan for a call with this format and these argument kinds; false (and capturable
// false) when the call must be formatted at the call.
bool buildDetailsPlan(const char* format, const DetailsArgKind* kinds, size_t count,
                      DetailsPlan* plan);

template <typename T>
constexpr DetailsArgKind detailsArgKind() {
  using D = std::decay_t<T>;
  if constexpr (std::is_enum_v<D>) {
    return detailsArgKind<std::underlying_type_t<D>>();
  } else if constexpr (std::is_same_v<D, bool> || (std::is_integral_v<D> && sizeof(D) < 4)) {
    return kKindInt32;
  } else if constexpr (std::is_integral_v<D> && sizeof(D) == 4) {
    return std::is_signed_v<D> ? kKindInt32 : kKindUint32;
  } else if constexpr (std::is_integral_v<D> && sizeof(D) == 8) {
    return std::is_signed_v<D> ? kKindInt64 : kKindUint64;
  } else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
    return kKindDouble;
  } else if constexpr (std::is_null_pointer_v<D>) {
    return kKindNull;
  } else if constexpr (std::is_pointer_v<D>) {
    using P = std::remove_cv_t<std::remove_pointer_t<D>>;
    constexpr bool isChar = std::is_same_v<P, char> || std::is_same_v<P, signed char> ||
                            std::is_same_v<P, unsigned char>;
    return isChar ? kKindText : kKindPointer;
  } else {
    return kKindOther;
  }
}

// The argument types of a macro call, named without evaluating the arguments.
template <typename... Args>
struct DetailsArgTypes {};
template <typename Format, typename... Args>
DetailsArgTypes<Args...> detailsArgTypes(const Format&, const Args&...);

template <typename... Args>
DetailsPlan makeDetailsPlan(DetailsArgTypes<Args...>, const char* format) {
  static constexpr DetailsArgKind kinds[] = {detailsArgKind<Args>()..., kKindOther};
  DetailsPlan plan;
  buildDetailsPlan(format, kinds, sizeof...(Args), &plan);
  return plan;
}

// A format written as a string literal: an array of const char whose address is a constant.
template <typename T>
constexpr bool isLiteralFormatType() {
  using U = std::remove_reference_t<T>;
  return std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, const char>;
}

// Appends entries to a blob of kDetailsArgsMaxBytes bytes; the plan bounds what it holds.
class DetailsBlobWriter {
 public:
  explicit DetailsBlobWriter(uint8_t* blob) : mStart(blob), mAt(blob) {}
  size_t size() const { return static_cast<size_t>(mAt - mStart); }

  template <typename T>
  void add(const DetailsPlan& plan, size_t index, const T& value) {
    constexpr DetailsArgKind kind = detailsArgKind<T>();
    if constexpr (kind == kKindInt32 || kind == kKindUint32) {
      const auto promoted = +static_cast<std::conditional_t<std::is_enum_v<T>, int, T>>(value);
      mLastInt = static_cast<int32_t>(promoted);
      put(kind == kKindInt32 ? kArgInt32 : kArgUint32, static_cast<uint32_t>(mLastInt));
    } else if constexpr (kind == kKindInt64 || kind == kKindUint64) {
      put(kind == kKindInt64 ? kArgInt64 : kArgUint64, static_cast<uint64_t>(value));
    } else if constexpr (kind == kKindDouble) {
      put(kArgDouble, static_cast<double>(value));
    } else if constexpr (kind == kKindPointer) {
      put(kArgPointer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
    } else if constexpr (kind == kKindText || kind == kKindNull) {
      const int32_t text = plan.text[index];
      const char* chars = nullptr;
      if constexpr (kind == kKindText) chars = reinterpret_cast<const char*>(value);
      if (text == kPlanNotText) {
        put(kArgPointer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(chars)));
      } else {
        addText(chars, text == kPlanTextFromArg ? mLastInt : text);
      }
    }
  }

 private:
  template <typename V>
  void put(DetailsArgTag tag, V value) {
    *mAt = tag;
    std::memcpy(mAt + kArgTagBytes, &value, sizeof(value));
    mAt += kArgTagBytes + sizeof(value);
  }
  void addText(const char* text, int32_t precision) {
    if (text == nullptr) {
      *mAt++ = kArgNullString;
      return;
    }
    const size_t full =
        precision < 0 ? std::strlen(text) : ::strnlen(text, static_cast<size_t>(precision));
    const size_t room = kDetailsTextCap - mCopied;
    const uint16_t copied = static_cast<uint16_t>(full < room ? full : room);
    const uint32_t fullLength = full < UINT32_MAX ? static_cast<uint32_t>(full) : UINT32_MAX;
    *mAt = kArgString;
    std::memcpy(mAt + kArgTagBytes, &copied, sizeof(copied));
    std::memcpy(mAt + kArgTagBytes + sizeof(copied), &fullLength, sizeof(fullLength));
    mAt += kArgTagBytes + kArgStringHeaderBytes;
    std::memcpy(mAt, text, copied);
    mAt += copied;
    mCopied += copied;
  }

  uint8_t* mStart;
  uint8_t* mAt;
  size_t mCopied = 0;    // text bytes so far: a line shows at most kDetailsTextCap of them
  int32_t mLastInt = 0;  // the precision of a following %.*s
};

// Writes the arguments of a capturable call into blob; returns the bytes written.
template <typename... Args>
size_t captureDetailsArgs(const DetailsPlan& plan, uint8_t* blob, const Args&... args) {
  DetailsBlobWriter writer(blob);
  size_t index = 0;
  (writer.add(plan, index++, args), ...);
  static_cast<void>(index);
  return writer.size();
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
