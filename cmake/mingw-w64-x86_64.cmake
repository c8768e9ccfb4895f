# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix).
# The "-posix" compiler is the one with std::thread and the synchronisation Asio needs at run
# time. Programs are linked statically, so they need nothing but Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVELL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVELL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVELL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVELL_MINGW_TRIPLE}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and packages come from the mingw tree only; headers may also come from the host's
# /usr/include, where the header-only Asio lives.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVELL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# Tests of a cross build run under Wine where it is installed.
find_program(QUORVELL_WINE wine)
if(QUORVELL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVELL_WINE})
endif()
