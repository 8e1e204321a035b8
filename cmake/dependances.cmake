# Every outside library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# cpp-httplib: Debian ships it compiled (split mode), with OpenSSL; its
# pkg-config file carries the matching feature definitions.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)

find_path(MUSTACHE_INCLUDE kainjow/mustache.hpp REQUIRED)
find_path(UTFCPP_INCLUDE utf8cpp/utf8.h REQUIRED)

if(VELK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
