# Configures and builds the root project the way the launcher does.
#   cmake -DROOT=<project> -DBUILD=<folder> -DGENERATED=<folder> -P build_game.cmake
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${ROOT}" -B "${BUILD}" -G Ninja
          -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DUMBRA_GENERATED_DIR=${GENERATED}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configure failed: ${rc}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" -j 4 RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "build failed: ${rc}")
endif()
