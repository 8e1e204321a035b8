# velk_module(<name> SOURCES ... DEPENDS ... INTERNES ...): one static library
# per module. DEPENDS are the modules its headers include, passed on to whoever
# uses it; INTERNES are those only its sources use, kept to itself. The walls
# hold: a module exports its own headers only (src/<name>/ seen as <name>/
# through a folder of its own), so including a header of a module that is
# neither its own dependency nor one of their headers' fails to compile.
function(velk_module nom)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;INTERNES" ${ARGN})
  add_library(velk_${nom} STATIC ${M_SOURCES})
  set(exportes ${CMAKE_BINARY_DIR}/entetes/${nom})
  file(MAKE_DIRECTORY ${exportes})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${exportes}/${nom} SYMBOLIC)
  target_include_directories(velk_${nom} PUBLIC ${exportes})
  target_link_libraries(velk_${nom} PUBLIC ${M_DEPENDS} PRIVATE ${M_INTERNES})
endfunction()

# velk_test(<name> SOURCES ... DEPENDS ...): one GoogleTest executable, registered with CTest.
function(velk_test nom)
  cmake_parse_arguments(T "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${nom} ${T_SOURCES})
  target_link_libraries(${nom} PRIVATE ${T_DEPENDS} velk_fakes GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${nom} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Labelled with their executable, so that a run can pick one (ctest -L).
  if(CMAKE_CROSSCOMPILING)
    # One run of the whole executable under the emulator (Wine): listing
    # its cases would start it once more per case.
    add_test(NAME ${nom} COMMAND ${nom})
    set_tests_properties(${nom} PROPERTIES ENVIRONMENT "TZ=UTC" LABELS ${nom})
  else()
    gtest_discover_tests(${nom} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "TZ=UTC" LABELS ${nom})
  endif()
endfunction()
