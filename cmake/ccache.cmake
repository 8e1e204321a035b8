# The compiler cache, set up so that it serves the precompiled header's users
# and a fresh clone anywhere on the machine.
#   pch_defines,time_macros: without them ccache refuses every call that uses
#     a precompiled header (it cannot see its macros).
#   include_file_mtime,include_file_ctime: a clone's headers are all new files.
#   base_dir: the clone's own paths are hashed relative, and
#   -fdebug-prefix-map keeps the build directory out of the hash and of the
#   debug information.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      ${CCACHE})
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
  # Clang stamps its precompiled header with the time it was made, which
  # ccache refuses; GCC's has no such stamp.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()
