# --- jogview (viewer) ---
# The viewer's suites link its core library; its fixtures are written by the library itself.
find_package(nlohmann_json REQUIRED)
foreach(name jogview_test jogview_e2e_test)
  if(TARGET ${name} AND TARGET jogviewcore)
    target_link_libraries(${name} PRIVATE jogviewcore nlohmann_json::nlohmann_json)
  endif()
endforeach()
if(TARGET jogview_e2e_test AND TARGET jogview AND TARGET jogsim)
  target_compile_definitions(jogview_e2e_test PRIVATE JOGSIM_PATH="$<TARGET_FILE:jogsim>"
    JOGVIEW_PATH="$<TARGET_FILE:jogview>" JOGVIEW_SHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(jogview_e2e_test jogsim jogview)
endif()
# --- end jogview (viewer) ---
