# Brings the Windows build, and what it installs, up to date before the tests
# that run its files:
#   cmake -P build_win32.cmake SOURCE_DIR WIN32_BUILD_DIR DIST_DIR
# A tree that was never configured is configured by its preset.
set(source ${CMAKE_ARGV3})
set(build ${CMAKE_ARGV4})
set(dist ${CMAKE_ARGV5})
if(NOT EXISTS ${build}/CMakeCache.txt)
  if(NOT build STREQUAL "${source}/build/win32")
    message(FATAL_ERROR "the Windows build ${build} is not configured")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --preset win32 WORKING_DIRECTORY ${source}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${dist} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
