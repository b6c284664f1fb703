// Device build: the log is liblog itself (__android_log_print and the priorities). The library
// includes this header under the host layer's name, so its sources are the same in both builds.
#pragma once

#include <android/log.h>
