# kiso_deliverable(<Name> SHARED|PROGRAM|PLUGIN
#                  CORE <sources...>        code of the deliverable (static, PIC)
#                  ENTRY <sources...>       the thin shared library's or program's own sources
#                  [WHOLE_CORE]             a shared library with ENTRY sources still takes
#                                           every object of the core (its exports live there)
#                  LIBS <targets...>        what the core links (propagated)
#                  TESTS <sources...>       gtest sources linked against the core
#                  TEST_LIBS <targets...>   extra libraries for the tests
#                  TEST_DEPENDS <targets...> targets the tests need built first
#                  EXPORTS <names file>     required for SHARED and PLUGIN: the C names the
#                                           library exports, and nothing else (Exports.cmake)
#                  CONCURRENCY <suites...>  test suites of threads or processes, labelled
#                                           `concurrency` (Testing.cmake))
#
# Declares <Name>_core (static library, position-independent, internal
# symbols hidden), the deliverable target <Name> (a shared library named
# exactly <Name>.so in build/bin, or a program), and <Name>_tests registered
# with CTest. Shared libraries export exactly the names of their EXPORTS list.
function(kiso_deliverable name kind)
  cmake_parse_arguments(D "WHOLE_CORE" "EXPORTS" "CORE;ENTRY;LIBS;TESTS;TEST_LIBS;TEST_DEPENDS;CONCURRENCY" ${ARGN})

  set(core ${name}_core)
  if(D_CORE)
    add_library(${core} STATIC ${D_CORE})
  else()
    add_library(${core} INTERFACE)
  endif()
  get_target_property(core_type ${core} TYPE)
  if(core_type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
    set_target_properties(${core} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(${core} PRIVATE KISO_BUILDING_${name})
  endif()
  target_include_directories(${core} ${scope} ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  target_link_libraries(${core} ${scope} Threads::Threads ${D_LIBS})

  if(kind STREQUAL "SHARED" OR kind STREQUAL "PLUGIN")
    add_library(${name} SHARED ${D_ENTRY})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name})
    if(NOT D_ENTRY OR D_WHOLE_CORE)
      # The exports are in the core: pull all of it in so none is dropped.
      if(NOT D_ENTRY)
        target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
      endif()
      target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>")
    else()
      target_link_libraries(${name} PRIVATE ${core})
    endif()
    # clang leaves the sanitizer runtime to the program, so a sanitized
    # library has undefined references by design there.
    if(NOT (KISO_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    if(NOT D_EXPORTS)
      message(FATAL_ERROR "kiso_deliverable: ${name} needs an EXPORTS list")
    endif()
    kiso_exports(${name} ${D_EXPORTS})
  elseif(kind STREQUAL "PROGRAM")
    add_executable(${name} ${D_ENTRY})
    target_link_libraries(${name} PRIVATE ${core})
  else()
    message(FATAL_ERROR "kiso_deliverable: unknown kind ${kind}")
  endif()

  if(KISO_TESTS AND D_TESTS)
    add_executable(${name}_tests ${D_TESTS})
    target_link_libraries(${name}_tests PRIVATE ${core} ${D_TEST_LIBS} GTest::gtest GTest::gtest_main)
    add_dependencies(${name}_tests ${name} ${D_TEST_DEPENDS})
    kiso_gtest(${name}_tests CONCURRENCY ${D_CONCURRENCY})
  endif()
endfunction()

# kiso_test_module(<Name> EXPORTS <names file> <sources...>): a shared
# library built only for tests (fake plug-ins and the like), named <Name>.so
# in build/bin, exporting exactly the listed names.
function(kiso_test_module name)
  if(NOT KISO_TESTS)
    return()
  endif()
  kiso_module(${name} ${ARGN})
endfunction()

# kiso_module(<Name> EXPORTS <names file> <sources...>): a small shared
# library (a stand-in for an outside component, a test host) named
# <Name>.so in build/bin, exporting exactly the listed names.
function(kiso_module name)
  cmake_parse_arguments(M "" "EXPORTS" "" ${ARGN})
  add_library(${name} SHARED ${M_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  if(NOT M_EXPORTS)
    message(FATAL_ERROR "kiso_module: ${name} needs an EXPORTS list")
  endif()
  kiso_exports(${name} ${M_EXPORTS})
endfunction()

# kiso_fuzz_target(<name> SOURCES <fuzz sources...> LIBS <targets...> CORPUS <dir>)
# The sources define LLVMFuzzerTestOneInput. Always builds <name>_replay,
# which feeds every file of the corpus folder to it and is registered with
# CTest (so the corpus runs under the sanitizer build); with clang and
# KISO_FUZZ=ON also builds the libFuzzer program <name>_fuzzer.
function(kiso_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(KISO_TESTS)
    add_executable(${name}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
  endif()
  if(KISO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_fuzzer ${F_SOURCES})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzzer PRIVATE ${F_LIBS})
  endif()
endfunction()
