# Builds umbra-lifter from these sources in Release (Ninja) under build/release, then runs it
# with the arguments that follow "--". Output streams through; the lifter's exit status is
# passed on (CMake before 3.29 can only exit with 1, so there any failure gives 1).
#
#   cmake -P tools/umbra-lifter/build.cmake -- --input VAULTEX.EXE --out generated
#
# The launcher runs it this way, from tools/umbra-lifter, when no ready lifter exists.
cmake_minimum_required(VERSION 3.20)

set(lifter_src "${CMAKE_CURRENT_LIST_DIR}")
set(lifter_build "${lifter_src}/build/release")
if(CMAKE_HOST_WIN32)
  set(lifter_exe "${lifter_build}/umbra-lifter.exe")
else()
  set(lifter_exe "${lifter_build}/umbra-lifter")
endif()

function(finish status what)
  if(status EQUAL 0)
    return()
  endif()
  if(status MATCHES "^[0-9]+$" AND NOT CMAKE_VERSION VERSION_LESS 3.29)
    message(NOTICE "build.cmake: ${what} exited with status ${status}")
    cmake_language(EXIT ${status})
  endif()
  message(FATAL_ERROR "build.cmake: ${what} failed: ${status}")
endfunction()

# Everything after "--" goes to the lifter unchanged; a ";" inside an argument stays part of it.
set(lifter_args "")
set(after_separator FALSE)
math(EXPR last_arg "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last_arg})
  set(arg "${CMAKE_ARGV${i}}")
  if(after_separator)
    string(REPLACE ";" "\\;" arg "${arg}")
    list(APPEND lifter_args "${arg}")
  elseif(arg STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()

# Configure once; afterwards the build re-runs CMake by itself when the project changes.
if(NOT EXISTS "${lifter_build}/build.ninja")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${lifter_src}" -B "${lifter_build}" -G Ninja
            -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE status)
  finish("${status}" "configuring the lifter")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${lifter_build}" --target umbra-lifter
  RESULT_VARIABLE status)
finish("${status}" "building the lifter")

execute_process(COMMAND "${lifter_exe}" ${lifter_args} RESULT_VARIABLE status)
finish("${status}" "umbra-lifter")
