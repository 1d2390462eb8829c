# Cross-builds this repository's programs for 64-bit Windows with Debian's MinGW-w64 (GCC, POSIX
# thread model, for std::thread). Executables are linked statically, so they need no DLL beside
# them and run as they are under Wine; ctest runs them through Wine (CMAKE_CROSSCOMPILING_EMULATOR),
# by way of wine-run.sh, which starts a program again when Wine's loader gave up before it ran.
#
#   cmake -S <project> -B <build> -G Ninja -DCMAKE_TOOLCHAIN_FILE=<repo>/cmake/mingw-w64-x86_64.cmake
#
# Packages that Debian ships only for the build machine come from windows-packages/: Zydis built
# from its Debian source package, GoogleTest from /usr/src/googletest, nlohmann-json's headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(UMBRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${UMBRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UMBRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${UMBRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${UMBRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(UMBRA_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT UMBRA_WINE)
  find_program(UMBRA_WINE NAMES wine64 wine)
endif()
if(UMBRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${UMBRA_WINE}")
endif()

set(UMBRA_WINDOWS_PACKAGES "${CMAKE_CURRENT_LIST_DIR}/windows-packages")
set(zydis_DIR "${UMBRA_WINDOWS_PACKAGES}" CACHE PATH "Zydis for Windows, built from source")
set(GTest_DIR "${UMBRA_WINDOWS_PACKAGES}" CACHE PATH "GoogleTest for Windows, built from source")
set(nlohmann_json_DIR "${UMBRA_WINDOWS_PACKAGES}" CACHE PATH "nlohmann-json's headers")
# toml++'s headers (the lifter uses it header-only): copied, like nlohmann-json's, by
# windows-packages/tomlplusplus-headers.cmake, which the lifter's project includes.
set(UMBRA_TOMLPLUSPLUS_HEADERS "${UMBRA_WINDOWS_PACKAGES}/tomlplusplus-headers.cmake")
