# The watchdog suites read their own frames by name in the host unwinder's back traces.
foreach(name guard_report_test guard_forcedstop_test)
  if(TARGET ${name})
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endforeach()
# Suites that call the key-module matcher's RE2 interface themselves.
foreach(name guard_report_test)
  if(TARGET ${name})
    target_link_libraries(${name} PRIVATE PkgConfig::RE2)
  endif()
endforeach()
