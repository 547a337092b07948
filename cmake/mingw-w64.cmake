# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the posix thread model, which
# gives the standard library its threads), linked statically so that vireo.exe needs no DLLs.
# Programs built here run under wine, so try_run, ctest and test discovery work on this machine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VIREO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VIREO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIREO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VIREO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VIREO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLLs beside the program: the C++ runtime and the thread library go into the executable (the flag
# is in cmake/flags.mk). Given here, it holds for the configuration checks that run programs too.
include(${CMAKE_CURRENT_LIST_DIR}/flags.cmake)
list(JOIN VIREO_LINK_windows " " CMAKE_EXE_LINKER_FLAGS_INIT)

# Run the Windows programs of the build (configuration checks, tests) under wine, without its
# diagnostic chatter on standard error.
find_program(VIREO_WINE NAMES wine64 wine)
if(VIREO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${VIREO_WINE})
endif()


# The Windows variant's instruction set (cmake/arch.cmake), unless the command line names another.
set(VIREO_ARCH windows CACHE STRING "Instruction-set variant")
