#include "TraceJogger.h"

#include <cstdio>
#include <cstring>

#include "jog/JogTable.h"
#include "jogplatform/Trace.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

constexpr size_t kSliceNameSize = TraceJogger::kSliceNameMax + 1;
constexpr size_t kSectionNameSize = TraceJogger::kSectionNameMax + 1;

// Asked afresh for every event: the camera tag may be switched at any moment without telling us.
inline bool cameraTraceEnabled() { return (atrace_get_enabled_tags() & ATRACE_TAG_CAMERA) != 0; }

inline bool argShown(int64_t arg) {
  return arg >= TraceJogger::kArgShownMin && arg <= TraceJogger::kArgShownMax;
}

// '|' separates the fields of a marker and a newline ends its line: inside a name either would
// forge or break a marker, so each is written as a space. A null name is an empty one.
constexpr const char* kMarkerBreaks = "|\n";
inline char markerChar(char c) { return c == '|' || c == '\n' ? ' ' : c; }
inline const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

void replaceMarkerBreaks(char* text) {
  for (char* p = strpbrk(text, kMarkerBreaks); p != nullptr; p = strpbrk(p + 1, kMarkerBreaks)) {
    *p = ' ';
  }
}

// The name as a marker may carry it: the name itself when it is clean (the common case, no
// copy), else its cleaned copy in out, cut to the section limit.
const char* markerName(const char* name, char (&out)[kSectionNameSize]) {
  name = textOrEmpty(name);
  if (name[strcspn(name, kMarkerBreaks)] == '\0') return name;
  size_t length = 0;
  for (; length < TraceJogger::kSectionNameMax && name[length] != '\0'; ++length) {
    out[length] = markerChar(name[length]);
  }
  out[length] = '\0';
  return out;
}

// Writes first, the separator and second the way a bounded "%s<sep>%s" print into size bytes
// would: when first alone fills the bound, neither the separator nor second appears. A copy loop
// rather than a print, because it runs for every traced event.
void concatNameBounded(char* out, size_t size, const char* first, char separator,
                       const char* second) {
  first = textOrEmpty(first);
  const size_t limit = size - 1;
  size_t length = 0;
  while (length < limit && first[length] != '\0') {
    out[length] = markerChar(first[length]);
    ++length;
  }
  if (length < limit) {
    out[length++] = separator;
    for (const char* p = textOrEmpty(second); length < limit && *p != '\0'; ++p) {
      out[length++] = markerChar(*p);
    }
  }
  out[length] = '\0';
}

// "<request type> <module>": an enter and its exit build the same name, so the platform pairs the
// slice by name and cookie.
inline void buildSliceName(char (&out)[kSliceNameSize], uint32_t moduleId, RequestTypeId type) {
  concatNameBounded(out, sizeof(out), requestNameOrUnknown(type), ' ',
                    moduleNameOrUnknown(moduleId));
}

// The section of a plain function: "<module>/<function>".
inline void buildFunctionName(char (&out)[kSectionNameSize], uint32_t moduleId, const char* name) {
  concatNameBounded(out, sizeof(out), moduleNameOrUnknown(moduleId), '/', name);
}

// A section whose name could not be formatted is still opened, so that its end stays paired.
inline void beginFormatted(char (&out)[kSectionNameSize], int printed) {
  if (printed < 0) out[0] = '\0';
  replaceMarkerBreaks(out);
  atrace_begin_body(out);
}

inline void beginNamed(const char* name) {
  char clean[kSectionNameSize];
  atrace_begin_body(markerName(name, clean));
}

}  // namespace

void TraceJogger::onLogEnter(uint32_t moduleId, const char* /*callerName*/, RequestTypeId type,
                             uint32_t serial) {
  if (!cameraTraceEnabled()) return;
  char name[kSliceNameSize];
  buildSliceName(name, moduleId, type);
  atrace_async_begin_body(name, static_cast<int32_t>(serial));
}

void TraceJogger::onLogExit(uint32_t moduleId, const char* /*callerName*/, RequestTypeId type,
                            uint32_t serial) {
  if (!cameraTraceEnabled()) return;
  char name[kSliceNameSize];
  buildSliceName(name, moduleId, type);
  atrace_async_end_body(name, static_cast<int32_t>(serial));
}

void TraceJogger::onLogFuncLife(uint32_t moduleId, const char* /*tag*/, const char* name,
                                FuncLifeTag lifeTag) {
  if (!cameraTraceEnabled()) return;
  if (lifeTag == FUNCLIFE_SCOPE_ENTER || lifeTag == FUNCLIFE_SECTION_ENTER) {
    beginNamed(name);
  } else if (lifeTag == FUNCLIFE_ENTER) {
    char section[kSectionNameSize];
    buildFunctionName(section, moduleId, name);
    atrace_begin_body(section);
  } else if (isFuncLifeExit(lifeTag)) {
    // The platform closes the innermost open section of this thread.
    atrace_end_body();
  }
}

void TraceJogger::onLogFuncLifeExt(uint32_t moduleId, const char* /*tag*/, const char* name,
                                   FuncLifeTag lifeTag, int64_t arg1, int64_t /*arg2*/,
                                   int64_t /*arg3*/) {
  if (!cameraTraceEnabled()) return;
  if (lifeTag == FUNCLIFE_SECTION_ENTER) {
    beginNamed(name);
  } else if (lifeTag == FUNCLIFE_SCOPE_ENTER) {
    if (!argShown(arg1)) {
      beginNamed(name);
      return;
    }
    char section[kSectionNameSize];
    beginFormatted(section, snprintf(section, sizeof(section), "%s(%d)", textOrEmpty(name),
                                     static_cast<int>(arg1)));
  } else if (lifeTag == FUNCLIFE_ENTER) {
    char section[kSectionNameSize];
    if (!argShown(arg1)) {
      buildFunctionName(section, moduleId, name);
      atrace_begin_body(section);
      return;
    }
    beginFormatted(section,
                   snprintf(section, sizeof(section), "%s/%s(%d)", moduleNameOrUnknown(moduleId),
                            textOrEmpty(name), static_cast<int>(arg1)));
  } else if (isFuncLifeExit(lifeTag)) {
    atrace_end_body();
  }
}

void TraceJogger::onLogDiscard(uint32_t moduleId, const char* /*callerName*/, RequestTypeId type,
                               const uint32_t* serials, size_t count) {
  // The trace has no discard form: each discarded request simply ends its slice.
  if (count == 0 || !cameraTraceEnabled()) return;
  char name[kSliceNameSize];
  buildSliceName(name, moduleId, type);
  for (size_t i = 0; i < count; ++i) atrace_async_end_body(name, static_cast<int32_t>(serials[i]));
}

void TraceJogger::onLogValue(uint32_t /*moduleId*/, const char* /*tag*/, const char* name,
                             int32_t value) {
  if (!cameraTraceEnabled()) return;
  char clean[kSectionNameSize];
  atrace_int_body(markerName(name, clean), value);
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
