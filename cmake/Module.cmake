# vuvo_module(NAME <name> [DEPS ...] [TEST_DEPS ...] [EXCLUDE <regex>])
#
# One folder, one static library `vuvo_<name>` built from its *.cc files, and one test
# executable `<name>_tests` built from its *_test.cc files. Files are globbed so that adding
# a source file needs no edit here; CONFIGURE_DEPENDS re-globs on every build.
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
endfunction()
