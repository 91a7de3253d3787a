# vuvo_module(NAME <name> [DEPS ...] [TEST_DEPS ...] [EXCLUDE <regex>])
#
# One folder, one static library `vuvo_<name>` built from its *.cc files, and one test
# executable `<name>_tests` built from its *_test.cc files. Files are globbed so that adding
# a source file needs no edit here; CONFIGURE_DEPENDS re-globs on every build.
#
# DEPS is the module's link list and also the list of folders its code may include: the layering
# check (cmake/check_layers.py, run by the tests) allows an include of a module only when it is
# the module itself or reachable through DEPS, and allows DEPS only on a lower layer
# (cmake/layers.txt). Test files may also use TEST_DEPS, which must be on a lower layer too. Which
# folders may include system and library headers is in cmake/system_headers.txt.
set(VUVO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

function(vuvo_module)
  cmake_parse_arguments(M "" "NAME;EXCLUDE" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  list(FILTER srcs EXCLUDE REGEX "_(test|bench|main)\\.cc$")
  if(M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${M_EXCLUDE}")
    list(FILTER tests EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  list(APPEND srcs ${M_SOURCES})
  set(lib vuvo_${M_NAME})
  _vuvo_record(module ${M_NAME} "${CMAKE_CURRENT_SOURCE_DIR}" "" "${M_DEPS}" "${M_TEST_DEPS}")
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${lib} PRIVATE ${VUVO_WARNINGS})
    target_link_libraries(${lib} PUBLIC ${M_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${lib} INTERFACE ${M_DEPS})
  endif()
  if(VUVO_TESTS AND tests)
    add_executable(${M_NAME}_tests ${tests})
    # GCC 12 reports std::optional members of test tables as maybe-uninitialized (a known
    # false positive); the program's own libraries keep the warning.
    target_compile_options(${M_NAME}_tests PRIVATE ${VUVO_WARNINGS} -Wno-maybe-uninitialized)
    target_link_libraries(${M_NAME}_tests PRIVATE ${lib} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${M_NAME}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "VUVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VUVO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
  vuvo_apply_flags(${M_NAME})
endfunction()

# vuvo_program(NAME <executable> SOURCE <file>... DEPS ...)
#
# An executable (a process entry and the files only it compiles); DEPS is its link list and, as
# for a module, what its files may include.
function(vuvo_program)
  cmake_parse_arguments(P "" "NAME" "SOURCE;DEPS" ${ARGN})
  add_executable(${P_NAME} ${P_SOURCE})
  target_compile_options(${P_NAME} PRIVATE ${VUVO_WARNINGS})
  target_link_libraries(${P_NAME} PRIVATE ${P_DEPS})
  set(sources "")
  foreach(source IN LISTS P_SOURCE)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    list(APPEND sources "${rel}")
  endforeach()
  string(REPLACE ";" "," sources "${sources}")
  _vuvo_record(program ${P_NAME} "${CMAKE_CURRENT_SOURCE_DIR}" "${sources}" "${P_DEPS}" "")
endfunction()

# One line of the layering manifest: kind, name, folder, sources (programs, relative to the
# project), deps, test deps.
function(_vuvo_record kind name dir source deps test_deps)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
  string(REPLACE ";" "," deps "${deps}")
  string(REPLACE ";" "," test_deps "${test_deps}")
  set_property(GLOBAL APPEND PROPERTY VUVO_LAYER_MANIFEST "${kind} ${name} ${rel} ${source}|${deps}|${test_deps}")
endfunction()

# Writes the manifest once every folder has been read and registers the layering check.
function(vuvo_layering_check)
  get_property(lines GLOBAL PROPERTY VUVO_LAYER_MANIFEST)
  string(REPLACE ";" "\n" text "${lines}")
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/layers-manifest.txt" CONTENT "${text}\n")
  if(VUVO_TESTS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(check "${PROJECT_SOURCE_DIR}/cmake/check_layers.py")
    add_test(NAME layering
      COMMAND Python3::Interpreter "${check}" "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/layers-manifest.txt")
    add_test(NAME layering_catches_violations
      COMMAND Python3::Interpreter "${check}" --self-test)
  endif()
endfunction()
