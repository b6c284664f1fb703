# Device flavour of the platform services (JOG_PLATFORM=android): the log is liblog's
# __android_log_print, the trace markers cutils' atrace functions, the unwinders libbacktrace's.
# On a Linux host these are Debian's builds of Android's libraries (android-liblog-dev,
# android-libcutils-dev, android-libbacktrace-dev), headers under /usr/include/android and
# libraries under <libdir>/android. They lack the system properties and the exception report on
# Linux, so our host layer's Properties.cpp and Kre.cpp stay, in the library joghost, with the
# libbacktrace glue of platform/android and the crash handler's signal-safe unwind. A device tree builds the same split from Android.bp.
find_path(JOG_ANDROID_INCLUDE_DIR cutils/trace.h PATH_SUFFIXES android REQUIRED
  DOC "Android's platform headers (android-libcutils-dev)")
foreach(lib log cutils backtrace)
  find_library(JOG_ANDROID_${lib}_LIBRARY ${lib} PATH_SUFFIXES android REQUIRED
    DOC "Android's lib${lib} (android-lib${lib}-dev)")
endforeach()

# The installed libraries find Android's in their folder outside the default search path.
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)
add_library(joghost SHARED
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/Properties.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/Kre.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/SignalBacktrace.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/android/Backtrace.cpp)
# platform/android/include comes first: its Log.h and Trace.h stand for liblog's and cutils' own
# headers under the names the library includes; the other host headers are the same in both.
target_include_directories(joghost PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/platform/android/include>
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/platform/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# Android's headers are not ours: as system headers their own warnings stay out of our build.
target_include_directories(joghost SYSTEM PUBLIC ${JOG_ANDROID_INCLUDE_DIR})
target_link_libraries(joghost PUBLIC ${JOG_ANDROID_log_LIBRARY} ${JOG_ANDROID_cutils_LIBRARY}
  Threads::Threads)
target_link_libraries(joghost PRIVATE ${JOG_ANDROID_backtrace_LIBRARY})
# The crash handler's unwind from the signal's context: libunwind's local unwinder, as on the host
# (libbacktrace unwinds other threads and allocates, which a signal handler may not).
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
target_link_libraries(joghost PRIVATE PkgConfig::LIBUNWIND)
set_target_properties(joghost PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
set(JOG_PLATFORM_TARGET joghost)
set(JOG_PLATFORM_PC_REQUIRES "")
# The suites and benchmarks drive the host layer's hooks (log, trace, unwinder), which this
# flavour does not have: it builds the library and the tools, and checks jogsim (below).
set(JOG_BUILD_TESTS OFF)
set(JOG_BUILD_BENCH OFF)
message(STATUS "JOG_PLATFORM=android: libraries and tools; the suites and benchmarks are host only")

# The flavour's one test: jogsim logs through liblog and names back traces through libbacktrace.
if(JOG_BUILD_TOOLS)
  enable_testing()
  add_test(NAME android_jogsim
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/android/jogsim_check.sh $<TARGET_FILE:jogsim>)
  set_tests_properties(android_jogsim PROPERTIES TIMEOUT 300)
endif()
