# Cross-builds the game for AArch64 Linux with Debian's gcc-aarch64-linux-gnu. The game links
# only the C library, libm and threads, which the cross compiler's packages bring
# (/usr/aarch64-linux-gnu); no arm64 packages are needed. Programs run under qemu-user
# (CMAKE_CROSSCOMPILING_EMULATOR), given the cross C library's folder as their root.
#
#   cmake -S <repo> -B <build> -G Ninja -DCMAKE_TOOLCHAIN_FILE=<repo>/cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(UMBRA_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${UMBRA_CROSS_TRIPLE}-gcc)
set(UMBRA_CROSS_SYSROOT /usr/${UMBRA_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH ${UMBRA_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(UMBRA_QEMU_AARCH64 qemu-aarch64)
if(UMBRA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${UMBRA_QEMU_AARCH64};-L;${UMBRA_CROSS_SYSROOT}")
endif()
