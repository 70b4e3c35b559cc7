# Shared part of the Windows toolchain files: Debian's mingw-w64 with posix threads (so
# std::mutex exists), one self-contained .exe, and tests run under Wine.
# The including file sets CMAKE_SYSTEM_PROCESSOR (i686 or x86_64); every other name of the
# architecture follows from it here, once: the compilers' triplet, the Wine architecture that
# runs the programs (KELPA_WINE_ARCH) and the packages' name for it (KELPA_WINDOWS_ARCH).
set(CMAKE_SYSTEM_NAME Windows)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  set(KELPA_WINE_ARCH win64)
  set(KELPA_WINDOWS_ARCH x64)
else()
  set(KELPA_WINE_ARCH win32)
  set(KELPA_WINDOWS_ARCH x86)
endif()

set(triplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No libstdc++/libgcc/libwinpthread DLLs beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs each Windows program through the project's Wine launcher, output captured.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine;${KELPA_WINE_ARCH};--captured)
