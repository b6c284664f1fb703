// Device build: trace markers are cutils' atrace functions. The library includes this header
// under the host layer's name, so its sources are the same in both builds.
#pragma once

#include <cutils/trace.h>

#include <cstdint>

// cutils declares the *_body functions only inside its inline wrappers (atrace_begin, ...), which
// test the tag first. The trace sink tests the camera tag once per event itself and calls the
// bodies, as the wrappers do; these are the same declarations at file scope.
extern "C" void atrace_begin_body(const char* name);
extern "C" void atrace_end_body();
extern "C" void atrace_async_begin_body(const char* name, int32_t cookie);
extern "C" void atrace_async_end_body(const char* name, int32_t cookie);
extern "C" void atrace_int_body(const char* name, int32_t value);

namespace Optik {
namespace Host {

// The host properties table, kept in this build, refreshes the enabled tags when their key is
// set: cutils reads them again.
inline void refreshTraceTags() { atrace_update_tags(); }

}  // namespace Host
}  // namespace Optik
