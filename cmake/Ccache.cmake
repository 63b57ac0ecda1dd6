# Compiles through ccache when it is installed. Several work trees of this repository
# (and the three builds of the test suite) compile the same sources: with the paths taken
# relative to the source tree, one tree's objects serve the others.
option(TVC_USE_CCACHE "Compile through ccache when it is available" ON)
if(TVC_USE_CCACHE)
  find_program(TVC_CCACHE ccache)
  if(TVC_CCACHE)
    set(tvc_ccache_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
      ${TVC_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${tvc_ccache_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${tvc_ccache_launcher})
  endif()
endif()
