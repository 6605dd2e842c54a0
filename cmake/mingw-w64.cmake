# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix: the
# variant with C++ threads), running the results under Wine.
#
# Everything links the C and C++ runtimes statically, so the programs and DLLs need nothing but
# the system's own DLLs at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_wyn_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_wyn_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_wyn_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_wyn_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_wyn_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_wyn_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_wyn_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_wyn_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_wyn_static_runtime}")

# The 64-bit loader itself, not the wrapper script (which also looks for a 32-bit Wine).
find_program(WYN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WYN_WINE64 NAMES wine64 wine)
if(WYN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WYN_WINE64})
endif()
