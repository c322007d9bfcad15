# Cross build for Windows x86_64 with Debian's MinGW-w64 (POSIX thread model), fully static.
# The libraries built from source by scripts/bootstrap live in SK_WIN_DEPS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT SK_WIN_DEPS_PREFIX)
  if(DEFINED ENV{SKERRIWIND_DEPS})
    set(SK_WIN_DEPS_PREFIX "$ENV{SKERRIWIND_DEPS}/mingw64")
  else()
    set(SK_WIN_DEPS_PREFIX "$ENV{HOME}/.cache/skerriwind-deps/mingw64")
  endif()
endif()
set(SK_WIN_DEPS_PREFIX "${SK_WIN_DEPS_PREFIX}" CACHE PATH "MinGW builds of the source-built libraries")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${SK_WIN_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh")
