# --- jogview (viewer) ---
# The viewer's suites link its core library; its fixtures are written by the library itself.
find_package(nlohmann_json REQUIRED)
foreach(name jogview_test jogview_e2e_test jogview_fleet_test)
  if(TARGET ${name} AND TARGET jogviewcore)
    target_link_libraries(${name} PRIVATE jogviewcore nlohmann_json::nlohmann_json)
  endif()
endforeach()
if(TARGET jogview_e2e_test AND TARGET jogview AND TARGET jogsim)
  target_compile_definitions(jogview_e2e_test PRIVATE JOGSIM_PATH="$<TARGET_FILE:jogsim>"
    JOGVIEW_PATH="$<TARGET_FILE:jogview>" JOGVIEW_SHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(jogview_e2e_test jogsim jogview)
endif()
# The many-runs suite plays jogsim, compares and queries the rows with DuckDB through node.
if(TARGET jogview_fleet_test AND TARGET jogview AND TARGET jogsim)
  target_compile_definitions(jogview_fleet_test PRIVATE JOGSIM_PATH="$<TARGET_FILE:jogsim>"
    JOGVIEW_PATH="$<TARGET_FILE:jogview>"
    JOG_DUCKDB_QUERY="${CMAKE_CURRENT_SOURCE_DIR}/duckdb_query.cjs")
  add_dependencies(jogview_fleet_test jogsim jogview)
endif()
# --- end jogview (viewer) ---
