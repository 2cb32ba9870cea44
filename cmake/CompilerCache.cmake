# A compiler cache, when one is installed: rebuilding the same sources (a second
# build folder, a fresh clone on the same machine, a CI run after a local build)
# then reuses the objects. The build is the same without it. A launcher given on
# the command line or by a preset wins.
option(HOLLOWMERE_USE_CCACHE "Compile through ccache when it is installed" ON)
if(HOLLOWMERE_USE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(HOLLOWMERE_CCACHE_PROGRAM ccache)
  if(HOLLOWMERE_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${HOLLOWMERE_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${HOLLOWMERE_CCACHE_PROGRAM})
    message(STATUS "Compiling through ${HOLLOWMERE_CCACHE_PROGRAM}")
  endif()
endif()
