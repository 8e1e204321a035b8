# The Windows build's libraries, under the same names as the Linux build's:
# the compiled ones from scripts/deps-windows (VELK_WINDOWS_PREFIXE), the
# header-only ones through its links to this machine's -dev packages.
if(NOT VELK_WINDOWS_PREFIXE)
  message(FATAL_ERROR "VELK_WINDOWS_PREFIXE manquant : lancez make windows")
endif()
set(PREFIXE ${VELK_WINDOWS_PREFIXE})
get_filename_component(ENTETES ${PREFIXE}/../entetes ABSOLUTE)

# Windows 10 and later; one executable with its C and C++ runtimes inside.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
  # localtime_r and gmtime_r of the C library's headers.
  _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
add_link_options(-static)

find_package(Threads REQUIRED)

function(velk_importee nom)
  cmake_parse_arguments(I "" "" "LIBS;DEFS;INCLUDES" ${ARGN})
  add_library(${nom} INTERFACE IMPORTED)
  target_include_directories(${nom} SYSTEM INTERFACE ${PREFIXE}/include ${ENTETES} ${I_INCLUDES})
  target_link_libraries(${nom} INTERFACE ${I_LIBS})
  target_compile_definitions(${nom} INTERFACE ${I_DEFS})
endfunction()

velk_importee(nlohmann_json::nlohmann_json)
velk_importee(fmt::fmt DEFS FMT_HEADER_ONLY)
velk_importee(spdlog::spdlog DEFS SPDLOG_FMT_EXTERNAL LIBS fmt::fmt Threads::Threads)
velk_importee(CLI11::CLI11)
velk_importee(SQLite::SQLite3 LIBS ${PREFIXE}/lib/libsqlite3.a)
velk_importee(PkgConfig::SODIUM DEFS SODIUM_STATIC LIBS ${PREFIXE}/lib/libsodium.a advapi32)
velk_importee(Unistring::unistring LIBS ${PREFIXE}/lib/libunistring.a)
file(READ ${PREFIXE}/lib/curl-libs.txt CURL_SYSTEME)
string(REGEX MATCHALL "-l[A-Za-z0-9_]+" CURL_SYSTEME "${CURL_SYSTEME}")
string(REPLACE "-l" "" CURL_SYSTEME "${CURL_SYSTEME}")
velk_importee(CURL::libcurl DEFS CURL_STATICLIB LIBS ${PREFIXE}/lib/libcurl.a ${CURL_SYSTEME})
velk_importee(httplib::httplib LIBS ${PREFIXE}/lib/libcpp-httplib.a ws2_32 crypt32 Threads::Threads)
set(MUSTACHE_INCLUDE ${ENTETES})
set(UTFCPP_INCLUDE ${ENTETES})

# GoogleTest from the sources its Debian package ships (they name their
# targets GTest::gtest and so on themselves).
if(VELK_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
