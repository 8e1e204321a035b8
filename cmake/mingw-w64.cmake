# Cross-build for 64-bit Windows with Debian's mingw-w64 compiler (its posix
# flavour: std::thread and std::mutex on winpthreads). The libraries come from
# scripts/deps-windows, whose folder is given as VELK_WINDOWS_PREFIXE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELK_HOTE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELK_HOTE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELK_HOTE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELK_HOTE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELK_HOTE} ${VELK_WINDOWS_PREFIXE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under Wine (ctest, make test-windows).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
