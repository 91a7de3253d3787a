# Compiler settings for the project's own code: the warning set (errors in CI), the sanitizer
# builds, and what keeps the test build quick. Included from the top CMakeLists.txt after
# cmake/Module.cmake and before the modules: VUVO_WARNINGS set here is what every target of ours
# compiles with, and vuvo_apply_flags() adds the precompiled headers and the test executables'
# settings to each module.
#
#   VUVO_WERROR    warnings are errors (on by default when the environment has CI set)
#   VUVO_SANITIZE  "address" (AddressSanitizer + UndefinedBehaviorSanitizer) or "thread"
#   VUVO_FUZZ      libFuzzer targets in fuzz/ (needs clang; see fuzz/README.md)
#   VUVO_PCH       precompiled third-party headers (on; off to check a file's own includes)

set(vuvo_ci_default OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false|FALSE|no|NO)$")
  set(vuvo_ci_default ON)
endif()
option(VUVO_WERROR "Treat warnings in the project's own code as errors" ${vuvo_ci_default})
set(VUVO_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan + UBSan), thread (TSan) or empty")
set_property(CACHE VUVO_SANITIZE PROPERTY STRINGS "" address thread)
option(VUVO_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
option(VUVO_PCH "Precompile the heavy third-party headers (nlohmann-json, GoogleTest)" ON)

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

# Applies the settings to the library of module <name> and to its test executable.
function(vuvo_apply_flags name)
  set(lib vuvo_${name})
  set(tests ${name}_tests)
  if(VUVO_PCH AND TARGET ${lib})
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      vuvo_use_pch(${lib} vuvo_library_pch)
    endif()
  endif()
  if(NOT TARGET ${tests})
    return()
  endif()
  target_compile_options(${tests} PRIVATE ${VUVO_TEST_OPTIONS})
  if(VUVO_PCH)
    vuvo_use_pch(${tests} vuvo_test_pch)
  endif()
endfunction()

# A precompiled header is only used by a compile with the same flags and macros: -pthread (which
# GTK's flags bring to some targets) defines _REENTRANT, so every user compiles with it. ccache
# caches such a compile only when told that the header's macros and time stamps may be ignored.
function(vuvo_use_pch target pch)
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  vuvo_pch_launcher(${target})
endfunction()

function(vuvo_pch_launcher target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# vuvo_make_pch(<target> <compile options> <link libraries> <headers...>): an object library
# that only holds a precompiled header for others to reuse.
function(vuvo_make_pch target options libraries)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/${target}.cc" CONTENT "// Holds a precompiled header.\n")
  add_library(${target} OBJECT "${PROJECT_BINARY_DIR}/${target}.cc")
  target_compile_options(${target} PRIVATE ${options} -pthread)
  target_link_libraries(${target} PRIVATE ${libraries})
  target_precompile_headers(${target} PRIVATE ${ARGN})
  vuvo_pch_launcher(${target})
endfunction()

if(VUVO_PCH)
  set(vuvo_pch_std
    <algorithm> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <set> <string> <string_view> <thread> <vector>)
  # Nearly every module reaches nlohmann-json through the shell's types. fmt stays out: its
  # headers depend on FMT_SHARED, which only the modules linking fmt define.
  vuvo_make_pch(vuvo_library_pch "${VUVO_WARNINGS}" "nlohmann_json::nlohmann_json"
    ${vuvo_pch_std} <nlohmann/json.hpp>)
  if(VUVO_TESTS)
    vuvo_make_pch(vuvo_test_pch "${VUVO_WARNINGS};${VUVO_TEST_OPTIONS}"
      "GTest::gmock;GTest::gtest;nlohmann_json::nlohmann_json"
      ${vuvo_pch_std} <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>)
  endif()
endif()
