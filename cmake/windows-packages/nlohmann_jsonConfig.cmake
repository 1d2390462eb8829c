# nlohmann-json for the target: its headers alone, copied so that no other header of the build
# machine's /usr/include reaches the target's compiler.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
set(UMBRA_NLOHMANN_INCLUDE_DIR "/usr/include" CACHE PATH "Folder that holds nlohmann/json.hpp")
set(_umbra_nlohmann "${CMAKE_BINARY_DIR}/umbra-nlohmann-include")
file(COPY "${UMBRA_NLOHMANN_INCLUDE_DIR}/nlohmann" DESTINATION "${_umbra_nlohmann}")
add_library(umbra_nlohmann_json INTERFACE)
target_include_directories(umbra_nlohmann_json SYSTEM INTERFACE "${_umbra_nlohmann}")
add_library(nlohmann_json::nlohmann_json ALIAS umbra_nlohmann_json)
set(nlohmann_json_FOUND TRUE)

