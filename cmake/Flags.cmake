# Compiler settings for the project's own code: the warning set (errors in CI), the sanitizer
# builds, and what keeps the test build quick. Included from the top CMakeLists.txt after
# cmake/Module.cmake and before the modules: VUVO_WARNINGS set here is what every target of ours
# compiles with, and vuvo_apply_flags() adds the test executables' settings.
#
#   VUVO_WERROR    warnings are errors (on by default when the environment has CI set)
#   VUVO_SANITIZE  "address" (AddressSanitizer + UndefinedBehaviorSanitizer) or "thread"
#   VUVO_FUZZ      libFuzzer targets in fuzz/ (needs clang; see fuzz/README.md)

set(vuvo_ci_default OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false|FALSE|no|NO)$")
  set(vuvo_ci_default ON)
endif()
option(VUVO_WERROR "Treat warnings in the project's own code as errors" ${vuvo_ci_default})
set(VUVO_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan + UBSan), thread (TSan) or empty")
set_property(CACHE VUVO_SANITIZE PROPERTY STRINGS "" address thread)
option(VUVO_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
option(VUVO_TEST_PCH "Precompile the heavy third-party headers of the test executables" ON)

# Third-party code is never compiled with these: they go on our own targets only.
set(VUVO_WARNINGS
  -Wall -Wextra -Wno-missing-field-initializers
  -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
if(VUVO_WERROR)
  list(APPEND VUVO_WARNINGS -Werror)
endif()

# Sanitizers instrument everything built here, so they are global; the system's libraries stay
# as they are.
if(VUVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(VUVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC notes that TSan does not model std::atomic_thread_fence; the standard library uses it.
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT VUVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VUVO_SANITIZE must be address, thread or empty, got '${VUVO_SANITIZE}'")
endif()

if(VUVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VUVO_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # Every library is instrumented for coverage; only the fuzz executables link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers <expected> only when __cpp_concepts says 202002L; clang 16 implements
  # what that value stands for (conditionally trivial special members) but reports 201907L.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
endif()

# What the test executables need no optimisation for: their own code is assertions and fixtures,
# the code under test comes optimised from the module libraries.
set(VUVO_TEST_OPTIONS -O0)

# Applies the test settings to the test executable of module <name>, when it has one.
function(vuvo_apply_flags name)
  set(tests ${name}_tests)
  if(NOT TARGET ${tests})
    return()
  endif()
  target_compile_options(${tests} PRIVATE ${VUVO_TEST_OPTIONS})
  if(VUVO_TEST_PCH)
    # The header is only used by a compile with the same macros; -pthread defines _REENTRANT.
    target_link_libraries(${tests} PRIVATE Threads::Threads)
    target_precompile_headers(${tests} REUSE_FROM vuvo_test_pch)
    vuvo_pch_ccache(${tests})
  endif()
endfunction()

# ccache caches a compile that uses a precompiled header only when told that the header's
# macros and time stamps may be ignored.
function(vuvo_pch_ccache target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# The one precompiled header every test executable reuses: the standard library, GoogleTest and
# nlohmann-json, which nearly every test reaches through its includes.
if(VUVO_TESTS AND VUVO_TEST_PCH)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/test_pch.cc" CONTENT "// Holds the tests' precompiled header.\n")
  add_library(vuvo_test_pch OBJECT "${PROJECT_BINARY_DIR}/test_pch.cc")
  target_compile_options(vuvo_test_pch PRIVATE ${VUVO_WARNINGS} ${VUVO_TEST_OPTIONS})
  target_link_libraries(vuvo_test_pch PRIVATE Threads::Threads GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
  target_precompile_headers(vuvo_test_pch PRIVATE
    <algorithm> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <set> <string> <string_view> <thread> <vector>
    <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>)
  vuvo_pch_ccache(vuvo_test_pch)
endif()
