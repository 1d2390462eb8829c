# Zydis (decoder and formatter) as a static library for the target, compiled from the sources of
# Debian's zydis source package (scripts/setup.sh unpacks them) against the Zycore headers of
# libzycore-dev; Zydis calls no Zycore function, it uses Zycore's types and macros only.
#   -DUMBRA_ZYDIS_SOURCE_DIR=<unpacked zydis>   (default <repo>/build-deps/zydis)
#   -DUMBRA_ZYCORE_INCLUDE_DIR=<folder with Zycore/> (default /usr/include)
if(TARGET Zydis::Zydis)
  return()
endif()
get_filename_component(_umbra_repo "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(UMBRA_ZYDIS_SOURCE_DIR "${_umbra_repo}/build-deps/zydis" CACHE PATH "Unpacked zydis sources")
set(UMBRA_ZYCORE_INCLUDE_DIR "/usr/include" CACHE PATH "Folder that holds Zycore/")
if(NOT EXISTS "${UMBRA_ZYDIS_SOURCE_DIR}/src/Decoder.c")
  set(zydis_FOUND FALSE)
  set(zydis_NOT_FOUND_MESSAGE "no Zydis sources in ${UMBRA_ZYDIS_SOURCE_DIR} (scripts/setup.sh fetches them)")
  return()
endif()
# Only the Zycore folder is copied: the build machine's /usr/include must not reach the target.
set(_umbra_zycore "${CMAKE_BINARY_DIR}/umbra-zycore-include")
file(COPY "${UMBRA_ZYCORE_INCLUDE_DIR}/Zycore" DESTINATION "${_umbra_zycore}")
file(GLOB _umbra_zydis_sources "${UMBRA_ZYDIS_SOURCE_DIR}/src/*.c")
add_library(umbra_zydis STATIC ${_umbra_zydis_sources})
target_include_directories(umbra_zydis SYSTEM PUBLIC "${UMBRA_ZYDIS_SOURCE_DIR}/include" "${_umbra_zycore}"
  PRIVATE "${UMBRA_ZYDIS_SOURCE_DIR}/src")
target_compile_definitions(umbra_zydis PUBLIC ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD)
set_target_properties(umbra_zydis PROPERTIES C_STANDARD 11)
add_library(Zydis::Zydis ALIAS umbra_zydis)
set(zydis_FOUND TRUE)
