# Cross build for 64-bit Windows with Debian's MinGW-w64 (the -posix compilers:
# the -win32 ones have no std::mutex, which JUCE needs).
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#     -DHOLLOWMERE_MINGW_PREFIX=<folder with libpng and libjpeg for MinGW> \
#     -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
#
# scripts/build-windows.sh does all of this, including building the libraries.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HOLLOWMERE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HOLLOWMERE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HOLLOWMERE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HOLLOWMERE_MINGW_TRIPLE}-windres)
# The gcc wrappers understand LTO objects, the plain binutils do not.
set(CMAKE_AR ${HOLLOWMERE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HOLLOWMERE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries built for MinGW by scripts/build-windows.sh (libpng, libjpeg-turbo).
set(HOLLOWMERE_MINGW_PREFIX "" CACHE PATH "Prefix holding the static libraries built for MinGW")
set(CMAKE_FIND_ROOT_PATH /usr/${HOLLOWMERE_MINGW_TRIPLE})
if(HOLLOWMERE_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${HOLLOWMERE_MINGW_PREFIX})
endif()
# Programs (juceaide, the resource embedder) come from the build machine;
# libraries and headers only from the Windows roots. Packages may also be found
# on the build machine: JUCE's own CMake package lives there.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# A DLL that needs no MinGW runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The plug-in ships without its symbol table (a third of the DLL's size).
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")

# Windows x64 guarantees a 16-byte aligned stack, and GCC does not realign it
# for wider vectors: an aligned 32- or 64-byte move to a spilled AVX or AVX-512
# value would fault. The assembler turns every aligned vector move into its
# unaligned form, which costs nothing on aligned data.
# The option needs binutils 2.38 or later (Debian 12 has 2.40).
execute_process(COMMAND ${HOLLOWMERE_MINGW_TRIPLE}-as --version
  OUTPUT_VARIABLE HOLLOWMERE_MINGW_AS_VERSION ERROR_QUIET)
if(HOLLOWMERE_MINGW_AS_VERSION MATCHES "GNU assembler[^\n]* ([0-9]+\\.[0-9]+)")
  if(CMAKE_MATCH_1 VERSION_LESS 2.38)
    message(FATAL_ERROR "${HOLLOWMERE_MINGW_TRIPLE}-as ${CMAKE_MATCH_1} lacks -muse-unaligned-vector-move (binutils 2.38 or later)")
  endif()
endif()
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# CTest runs the Windows test programs through Wine.
find_program(HOLLOWMERE_WINE wine)
if(HOLLOWMERE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HOLLOWMERE_WINE})
endif()
