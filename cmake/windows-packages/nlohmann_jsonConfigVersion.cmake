# The version of the headers nlohmann_jsonConfig.cmake provides, read from them.
set(UMBRA_NLOHMANN_INCLUDE_DIR "/usr/include" CACHE PATH "Folder that holds nlohmann/json.hpp")
file(STRINGS "${UMBRA_NLOHMANN_INCLUDE_DIR}/nlohmann/detail/abi_macros.hpp" _umbra_json_version
     REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
string(REGEX REPLACE "#define NLOHMANN_JSON_VERSION_[A-Z]+ ([0-9]+)[^;]*" "\\1" _umbra_json_version "${_umbra_json_version}")
string(REPLACE ";" "." PACKAGE_VERSION "${_umbra_json_version}")
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3 AND NOT PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
