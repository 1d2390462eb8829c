# toml++ for the target: its headers alone (used header-only), copied so that no other header
# of the build machine's /usr/include reaches the target's compiler. Defines umbra_tomlplusplus.
if(TARGET umbra_tomlplusplus)
  return()
endif()
set(UMBRA_TOMLPLUSPLUS_SOURCE_DIR "/usr/include" CACHE PATH "Folder that holds toml++/")
set(_umbra_tomlplusplus "${CMAKE_BINARY_DIR}/umbra-tomlplusplus-include")
file(COPY "${UMBRA_TOMLPLUSPLUS_SOURCE_DIR}/toml++" DESTINATION "${_umbra_tomlplusplus}")
add_library(umbra_tomlplusplus INTERFACE)
target_include_directories(umbra_tomlplusplus SYSTEM INTERFACE "${_umbra_tomlplusplus}")
