# A library that the crash-frames suite loads once the crash hook is in, with hidden visibility
# and line tables; the suite runs the viewer's symbolizer on the crash files.
add_library(crash_frames_lib MODULE ${CMAKE_CURRENT_SOURCE_DIR}/crash_frames_lib/CrashFramesTestLib.cpp)
set_target_properties(crash_frames_lib PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_compile_options(crash_frames_lib PRIVATE -g)
if(TARGET file_crash_frames_test)
  target_compile_options(file_crash_frames_test PRIVATE -g)
  target_compile_definitions(file_crash_frames_test PRIVATE
    CRASH_FRAMES_LIB="$<TARGET_FILE:crash_frames_lib>"
    CRASH_FRAMES_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/crash_frames_lib/CrashFramesTestLib.cpp"
    # The toolchain's objcopy: a cross build's library is not the host's format.
    OBJCOPY_PATH="${CMAKE_OBJCOPY}")
  add_dependencies(file_crash_frames_test crash_frames_lib)
  if(TARGET jogview)
    target_compile_definitions(file_crash_frames_test PRIVATE JOGVIEW_PATH="$<TARGET_FILE:jogview>")
    add_dependencies(file_crash_frames_test jogview)
  endif()
endif()
