# The Debian package of the packaged build (make deb): the executable, a
# desktop entry, a systemd user unit (installed, not enabled), the man page
# and the notices of the libraries built in.
set(PAQUET_SOURCES ${PROJECT_SOURCE_DIR}/paquet)
set(PAQUET_SORTIE ${PROJECT_BINARY_DIR}/paquet)

# Debian packages whose code the executable carries (linked statically or
# compiled from their headers), and libcurl, which it loads.
set(VELK_LICENCES
  libsqlite3-dev libsodium-dev libunistring-dev libcpp-httplib-dev nlohmann-json3-dev
  libkainjow-mustache-dev libspdlog-dev libfmt-dev libcli11-dev libutfcpp-dev libcurl4)
string(REPLACE ";" "|" licences "${VELK_LICENCES}")
add_custom_command(
  OUTPUT ${PAQUET_SORTIE}/copyright
  COMMAND ${CMAKE_COMMAND} -DPAQUETS=${licences} -DVERSION=${PROJECT_VERSION}
          -DSORTIE=${PAQUET_SORTIE}/copyright -P ${PROJECT_SOURCE_DIR}/cmake/licences.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/licences.cmake
  COMMENT "Notices des bibliothèques"
  VERBATIM)

# Debian wants man pages compressed, without a time stamp in the archive.
configure_file(${PAQUET_SOURCES}/velk-whatsapp.1 ${PAQUET_SORTIE}/velk-whatsapp.1 @ONLY)
add_custom_command(
  OUTPUT ${PAQUET_SORTIE}/velk-whatsapp.1.gz
  COMMAND gzip -9nkf velk-whatsapp.1
  WORKING_DIRECTORY ${PAQUET_SORTIE}
  DEPENDS ${PAQUET_SORTIE}/velk-whatsapp.1
  VERBATIM)
add_custom_target(paquet_fichiers ALL
  DEPENDS ${PAQUET_SORTIE}/copyright ${PAQUET_SORTIE}/velk-whatsapp.1.gz)

install(TARGETS velk-whatsapp RUNTIME DESTINATION bin)
install(FILES ${PAQUET_SOURCES}/velk-whatsapp.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/static/icone.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME velk-whatsapp.svg)
install(FILES ${PAQUET_SOURCES}/velk-whatsapp.service DESTINATION lib/systemd/user)
install(FILES ${PAQUET_SORTIE}/velk-whatsapp.1.gz DESTINATION share/man/man1)
install(FILES ${PAQUET_SORTIE}/copyright DESTINATION share/doc/velk-whatsapp)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk-whatsapp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "agent de service client WhatsApp d'un atelier de réparation")
set(CPACK_PACKAGE_DESCRIPTION
  "Répond aux clients de l'atelier sur WhatsApp et sert à l'équipe une console web\n(http://127.0.0.1:5031). Les données restent dans un fichier SQLite de l'utilisateur.")
set(CPACK_PACKAGE_CONTACT "VELK <contact@velk.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time, so the shared-library scan cannot see it;
# the spreadsheet library is linked, named here all the same.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libxlsxwriter4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
