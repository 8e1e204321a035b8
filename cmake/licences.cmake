# Writes the notices of the libraries built into the executable, as Debian
# ships them on the build machine: the copyright file of the Debian package,
# or with -DWINDOWS=ON the licences.txt of the Windows installer (everything
# linked in, with the compiler's runtime; CRLF line ends).
#   cmake -DPAQUETS="a|b" -DVERSION=x -DSORTIE=copyright [-DWINDOWS=ON] -P licences.cmake
string(REPLACE "|" ";" PAQUETS "${PAQUETS}")
set(texte "VELK WhatsApp ${VERSION}\n\nThe executable carries code of the libraries below (linked in,\n")
if(WINDOWS)
  string(APPEND texte "or compiled from their headers), and the runtime of the mingw-w64\n")
  string(APPEND texte "compiler it was built with. Their\n")
else()
  string(APPEND texte "or compiled from their headers); libcurl is loaded at run time. Their\n")
endif()
string(APPEND texte "copyright and licence notices follow, as the Debian packages they were\n")
string(APPEND texte "built from ship them.\n")
foreach(paquet ${PAQUETS})
  set(fichier /usr/share/doc/${paquet}/copyright)
  if(NOT EXISTS ${fichier})
    message(FATAL_ERROR "${fichier} introuvable : le paquet ${paquet} est-il installé ?")
  endif()
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${paquet}
                  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(READ ${fichier} notice)
  string(APPEND texte "\n\n======== ${paquet} ${version} ========\n\n${notice}")
endforeach()
if(WINDOWS)
  string(REPLACE "\n" "\r\n" texte "${texte}")
endif()
file(WRITE ${SORTIE} "${texte}")
