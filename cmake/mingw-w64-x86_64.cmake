# Cross-compiling for 64-bit Windows with Debian's mingw-w64: the posix thread model of g++
# (std::thread and std::mutex without extra libraries), windres for the resources. Programs are
# linked statically, so that each needs nothing but Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELMORAY_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELMORAY_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELMORAY_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELMORAY_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUELMORAY_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib (libz-mingw-w64-dev) is found as its static library, not as the import library of a
# DLL that would have to travel with the programs.
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under Wine on the build machine (Debian has no /usr/bin/wine64).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
