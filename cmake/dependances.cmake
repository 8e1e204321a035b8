# Every outside library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
# spdlog in its header-only form (the package ships both): its shared library
# would stay resident for the few calls the program makes. The name is
# spdlog's own, so every module gets the same form and one registry.
find_package(fmt REQUIRED)
find_path(SPDLOG_INCLUDE spdlog/spdlog.h REQUIRED)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_include_directories(spdlog::spdlog INTERFACE ${SPDLOG_INCLUDE})
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt Threads::Threads)
find_package(CLI11 REQUIRED)
# libcurl: headers only at build time; src/commun loads the library itself
# on the first outbound request.
find_package(CURL REQUIRED)
# SQLite, libsodium and libunistring linked statically from the same Debian
# packages: their shared forms keep symbol tables and relocated pages of whole
# libraries resident, most of it for functions the program never calls.
find_package(SQLite3 REQUIRED)
find_library(SQLITE3_STATIQUE libsqlite3.a REQUIRED)
set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION ${SQLITE3_STATIQUE}
  INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS};Threads::Threads")
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_library(SODIUM_STATIQUE libsodium.a REQUIRED HINTS ${SODIUM_LIBRARY_DIRS})
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_LINK_LIBRARIES
  ${SODIUM_STATIQUE} Threads::Threads)

# libunistring (Unicode case mapping and properties) ships no pkg-config file.
find_path(UNISTRING_INCLUDE unicase.h REQUIRED)
find_library(UNISTRING_STATIQUE libunistring.a REQUIRED)
add_library(Unistring::unistring INTERFACE IMPORTED)
target_include_directories(Unistring::unistring INTERFACE ${UNISTRING_INCLUDE})
target_link_libraries(Unistring::unistring INTERFACE ${UNISTRING_STATIQUE})

# cpp-httplib compiled from Debian's source without TLS, as prepared by
# scripts/deps-httplib (Debian's compiled form links OpenSSL, whose libraries
# then stayed mapped for nothing), with this build's flags and the same
# definitions for its header as for the library. Its own warnings are not ours.
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/deps-httplib
  OUTPUT_VARIABLE HTTPLIB_SORTIE COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${HTTPLIB_SORTIE}" HTTPLIB_SORTIE)
string(REGEX MATCH "[^\n]*$" HTTPLIB_PREFIXE "${HTTPLIB_SORTIE}")
file(STRINGS ${HTTPLIB_PREFIXE}/definitions.txt HTTPLIB_DEFINITIONS)
# Without the library's own compression, which codes every text answer at
# full strength (Brotli 11: six times a list page's own cost): the web frame
# codes answers itself (src/web/compression.h), with these two libraries.
list(REMOVE_ITEM HTTPLIB_DEFINITIONS -DCPPHTTPLIB_ZLIB_SUPPORT -DCPPHTTPLIB_BROTLI_SUPPORT)
find_package(ZLIB REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)  # the tests read what it codes
add_library(velk_httplib STATIC ${HTTPLIB_PREFIXE}/src/httplib.cc)
target_include_directories(velk_httplib SYSTEM PUBLIC ${HTTPLIB_PREFIXE}/include)
target_compile_options(velk_httplib PUBLIC ${HTTPLIB_DEFINITIONS} PRIVATE -w)
target_link_libraries(velk_httplib PUBLIC Threads::Threads)
add_library(httplib::httplib ALIAS velk_httplib)

# The spreadsheet export; Debian ships it as a shared library only.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET GLOBAL xlsxwriter)

find_path(MUSTACHE_INCLUDE kainjow/mustache.hpp REQUIRED)
find_path(UTFCPP_INCLUDE utf8cpp/utf8.h REQUIRED)

if(VELK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
