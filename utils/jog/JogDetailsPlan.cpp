// The plan of a details call site: reads the format once with the formatter's own parser and
// matches every argument it takes against the type the caller passes.
#include "JogDetailsConversion.h"
#include "jog/JogDetailsCapture.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {

namespace {

static_assert(kPlanWholeText == kWidthAbsent && kPlanTextFromArg == kWidthFromArg,
              "a plan's %s precision is the parser's");

bool takes(DetailsArgClass wanted, DetailsArgKind kind) {
  switch (wanted) {
    case kClassInt:
      return kind == kKindInt32 || kind == kKindUint32;
    case kClassLong:
      return kind == kKindInt64 || kind == kKindUint64;
    case kClassDouble:
      return kind == kKindDouble;
    case kClassPointer:
      return kind == kKindPointer || kind == kKindText || kind == kKindNull;
    case kClassString:
      return kind == kKindText || kind == kKindNull;
  }
  return false;
}

// Claims the next argument for a conversion of this class; false when there is none or its
// type does not fit.
bool claim(DetailsArgClass wanted, const DetailsArgKind* kinds, size_t count, size_t* next) {
  if (*next >= count || !takes(wanted, kinds[*next])) return false;
  ++*next;
  return true;
}

}  // namespace

bool buildDetailsPlan(const char* format, const DetailsArgKind* kinds, size_t count,
                      DetailsPlan* plan) {
  *plan = DetailsPlan{};
  plan->format = format;
  for (int32_t& text : plan->text) text = kPlanNotText;
  if (format == nullptr || count > kDetailsMaxArgs) return false;
  size_t limit = 0;
  while (limit < kDetailsFormatMax && format[limit] != '\0') ++limit;
  // Longer formats are the call's to format.
  if (limit >= kDetailsFormatMax) return false;
  size_t next = 0;
  for (size_t at = 0; at < limit; ++at) {
    if (format[at] != '%') continue;
    DetailsConversion conv;
    size_t used = 0;
    const DetailsConversionKind kind =
        parseDetailsConversion(format + at + 1, limit - at - 1, &conv, &used);
    if (kind == kConversionInvalid) return false;
    at += used;
    if (kind == kConversionPercent) continue;
    if (conv.width == kWidthFromArg && !claim(kClassInt, kinds, count, &next)) return false;
    if (conv.precision == kWidthFromArg && !claim(kClassInt, kinds, count, &next)) return false;
    const DetailsArgClass wanted = detailsArgClass(conv);
    if (!claim(wanted, kinds, count, &next)) return false;
    if (wanted == kClassString) plan->text[next - 1] = conv.precision;
  }
  // Extra arguments would be captured for nothing.
  if (next != count) return false;
  plan->capturable = true;
  return true;
}

}  // namespace detail
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
