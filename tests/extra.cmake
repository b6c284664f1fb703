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
# --- end install check (core) ---
