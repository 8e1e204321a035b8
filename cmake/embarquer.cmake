# velk_embarquer(<target>): compiles the resource files into <target>, for the
# packaged build that must run from a single executable.
function(velk_embarquer cible)
  file(GLOB_RECURSE fichiers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/templates/* ${PROJECT_SOURCE_DIR}/static/*)
  list(APPEND fichiers data/demo.json connaissances_modele.md)
  set(absolus "")
  foreach(f ${fichiers})
    list(APPEND absolus ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  set(sortie ${CMAKE_CURRENT_BINARY_DIR}/ressources_embarquees.cpp)
  # Passed as one argument: VERBATIM quotes it for the shell, where "|" would
  # otherwise start a pipeline.
  string(REPLACE ";" "|" liste "${fichiers}")
  add_custom_command(
    OUTPUT ${sortie}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DSORTIE=${sortie} -DFICHIERS=${liste}
            -P ${PROJECT_SOURCE_DIR}/cmake/generer_ressources.cmake
    DEPENDS ${absolus} ${PROJECT_SOURCE_DIR}/cmake/generer_ressources.cmake
    COMMENT "Ressources embarquées"
    VERBATIM)
  target_sources(${cible} PRIVATE ${sortie})
  target_compile_definitions(${cible} PRIVATE VELK_PAQUET)
endfunction()
