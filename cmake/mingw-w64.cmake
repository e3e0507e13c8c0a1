# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threading flavour, which std::thread and std::mutex need), for tests under
# wine64 on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESMIR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESMIR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESMIR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESMIR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TESMIR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The run time (libstdc++, libgcc, winpthread) goes into each program, so the
# tests run under wine without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ctest runs every test program through wine64.
find_program(TESMIR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TESMIR_WINE64 NAMES wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESMIR_WINE64})
