# Cross-build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu). The libraries the build links come from a sysroot
# of Debian's arm64 packages, by default build-aarch64/sysroot beside this
# folder (scripts/cross-test.sh makes it); -DMARLQUIN_SYSROOT=DIR names
# another. When qemu-aarch64 is installed, the tests run under it.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT MARLQUIN_SYSROOT)
  get_filename_component(MARLQUIN_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-aarch64/sysroot" ABSOLUTE)
endif()
set(MARLQUIN_SYSROOT "${MARLQUIN_SYSROOT}" CACHE PATH "The arm64 sysroot with the build's libraries")
# The checks that CMake compiles on its own read the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARLQUIN_SYSROOT)

# The cross compiler keeps its own C and C++ libraries and headers and looks
# there first; the sysroot adds the libraries of the packages unpacked in it.
set(CMAKE_SYSROOT "${MARLQUIN_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${MARLQUIN_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (this machine's) reads the target's .pc files, and the paths
# they name are in the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${MARLQUIN_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${MARLQUIN_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${MARLQUIN_SYSROOT}/usr/share/pkgconfig")

# The programs of this build run on this machine under user-mode emulation,
# which loads their shared libraries from the sysroot.
find_program(MARLQUIN_QEMU_AARCH64 qemu-aarch64)
if(MARLQUIN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MARLQUIN_QEMU_AARCH64};-L;${MARLQUIN_SYSROOT}")
endif()
