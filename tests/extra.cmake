# --- install check (core) ---
# Installs this build into a temporary prefix and builds an outside program against it with
# find_package and with pkg-config. A sanitizer build's libraries need the same runtime in the
# outside program.
set(JOG_INSTALL_CHECK_FLAGS "")
if(JOG_SANITIZE STREQUAL "address")
  set(JOG_INSTALL_CHECK_FLAGS "-fsanitize=address,undefined")
elseif(JOG_SANITIZE STREQUAL "thread")
  set(JOG_INSTALL_CHECK_FLAGS "-fsanitize=thread")
endif()
add_test(NAME core_install_check
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install/run_install_check.sh
    ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/install ${CMAKE_CXX_COMPILER}
    "${JOG_INSTALL_CHECK_FLAGS}")
set_tests_properties(core_install_check PROPERTIES TIMEOUT 300)
# A cross build's outside program reads the target's .pc files (the toolchain file's choice), not
# the host's: a host .pc brings the host's header folders (libunwind's among them).
if(CMAKE_CROSSCOMPILING AND DEFINED ENV{PKG_CONFIG_LIBDIR})
  set_tests_properties(core_install_check PROPERTIES
    ENVIRONMENT "PKG_CONFIG_LIBDIR=$ENV{PKG_CONFIG_LIBDIR}")
endif()
# --- end install check (core) ---
# --- jogsim end-to-end (sim) ---
# The end-to-end suite runs the simulator as a child process: it needs its path and a fresh
# build of it.
if(TARGET jogsim AND TARGET jogsim_e2e_test)
  target_compile_definitions(jogsim_e2e_test PRIVATE JOGSIM_PATH="$<TARGET_FILE:jogsim>")
  add_dependencies(jogsim_e2e_test jogsim)
endif()
# The reporting macros are compiled into components built with stricter flags than ours: the
# suite that uses every macro form builds with -Wpedantic -Werror.
if(TARGET api_guard_test)
  target_compile_options(api_guard_test PRIVATE -Wpedantic -Werror)
endif()
# --- end jogsim end-to-end (sim) ---
# The macro-hygiene suite expands every macro in a hostile scope, under the same strict flags.
if(TARGET api_macro_hygiene_test)
  target_compile_options(api_macro_hygiene_test PRIVATE -Wpedantic -Werror)
endif()
