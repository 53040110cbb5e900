# Cross-build for 64-bit Windows with Debian's MinGW-w64 compiler
# (g++-mingw-w64-x86-64-posix: the "posix" thread model, which std::thread
# and std::mutex need). The C++ run-time, libgcc and winpthread are linked
# statically, so the programs need no DLL beside them (Wine runs them as
# they are). The libraries the build links that MinGW does not ship (zstd)
# are built for Windows into a prefix, by default build-windows/deps
# (scripts/cross-test.sh makes it); -DMARLQUIN_WINDOWS_DEPS=DIR names
# another. When wine is installed, the tests run under it.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT MARLQUIN_WINDOWS_DEPS)
  get_filename_component(MARLQUIN_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps"
    ABSOLUTE)
endif()
set(MARLQUIN_WINDOWS_DEPS "${MARLQUIN_WINDOWS_DEPS}" CACHE PATH
  "Where the Windows builds of the libraries MinGW lacks are installed")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARLQUIN_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${MARLQUIN_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# This machine's pkg-config reads only the Windows libraries' .pc files.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR} "${MARLQUIN_WINDOWS_DEPS}/lib/pkgconfig")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The programs of this build run on this machine under Wine.
find_program(MARLQUIN_WINE wine)
if(MARLQUIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MARLQUIN_WINE}")
endif()
