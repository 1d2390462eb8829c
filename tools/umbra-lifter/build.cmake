# Builds umbra-lifter from these sources in Release (Ninja) under build/release, then runs it
# with the arguments that follow "--". Output streams through; the lifter's exit status is
# passed on (CMake before 3.29 can only exit with 1, so there any failure gives 1).
#
#   cmake -P tools/umbra-lifter/build.cmake -- --input VAULTEX.EXE --out generated
#
# The launcher runs it this way, from tools/umbra-lifter, when no ready lifter exists.
# Without "--" it only brings the build up to date (the build's output shown only when it
# fails); with --path before "--" it then prints the lifter's path on standard output:
#
#   LIFTER="$(cmake -P tools/umbra-lifter/build.cmake --path)"
#
# This file is where the release build's folder is named. A CMake project that runs the lifter
# include()s it for umbra_lifter_build_dir and umbra_lifter_exe (cmake/umbra_lifter.cmake);
# nothing below the next block runs then. Builds started at once (the test sections run side
# by side) take turns on a lock in the build folder.
cmake_minimum_required(VERSION 3.20)

set(umbra_lifter_source_dir "${CMAKE_CURRENT_LIST_DIR}")
set(umbra_lifter_build_dir "${umbra_lifter_source_dir}/build/release")
if(CMAKE_HOST_WIN32)
  set(umbra_lifter_exe "${umbra_lifter_build_dir}/umbra-lifter.exe")
else()
  set(umbra_lifter_exe "${umbra_lifter_build_dir}/umbra-lifter")
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
set(lifter_src "${umbra_lifter_source_dir}")
set(lifter_build "${umbra_lifter_build_dir}")
set(lifter_exe "${umbra_lifter_exe}")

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
set(print_path FALSE)
math(EXPR last_arg "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last_arg})
  set(arg "${CMAKE_ARGV${i}}")
  if(after_separator)
    string(REPLACE ";" "\\;" arg "${arg}")
    list(APPEND lifter_args "${arg}")
  elseif(arg STREQUAL "--")
    set(after_separator TRUE)
  elseif(arg STREQUAL "--path")
    set(print_path TRUE)
  endif()
endforeach()
if(after_separator)
  set(build_output "")  # streams through, before the lifter's own output
else()
  set(build_output OUTPUT_VARIABLE build_log ERROR_VARIABLE build_log)
endif()

file(MAKE_DIRECTORY "${lifter_build}")
file(LOCK "${lifter_build}/.build-lock" GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE locked)
if(locked)
  message(FATAL_ERROR "build.cmake: ${lifter_build} stayed locked: ${locked}")
endif()

# Configure once; afterwards the build re-runs CMake by itself when the project changes.
if(NOT EXISTS "${lifter_build}/build.ninja")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${lifter_src}" -B "${lifter_build}" -G Ninja
            -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE status ${build_output})
  if(status AND DEFINED build_log)
    message(NOTICE "${build_log}")
  endif()
  finish("${status}" "configuring the lifter")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${lifter_build}" --target umbra-lifter
  RESULT_VARIABLE status ${build_output})
if(status AND DEFINED build_log)
  message(NOTICE "${build_log}")
endif()
finish("${status}" "building the lifter")
file(LOCK "${lifter_build}/.build-lock" RELEASE)

if(NOT after_separator)
  if(print_path)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${lifter_exe}")
  endif()
  return()
endif()

execute_process(COMMAND "${lifter_exe}" ${lifter_args} RESULT_VARIABLE status)
finish("${status}" "umbra-lifter")
