# kiso_gtest(<target> [CONCURRENCY <suite patterns...>] [ENVIRONMENT <VAR=value...>])
#
# Registers the GoogleTest cases of <target> with CTest, run from build/bin
# with KISO_TEST_BIN set and a fresh KISO_HOME per test process. Suites named under CONCURRENCY (gtest patterns such
# as "EventTest" or "AvStreams*") exercise threads or processes: they carry
# the label `concurrency`, so that the ThreadSanitizer tree can build only
# the targets that hold such suites (target `concurrency_tests`) and run them
# with `ctest -L concurrency`.
function(kiso_gtest target)
  cmake_parse_arguments(T "" "" "CONCURRENCY;ENVIRONMENT" ${ARGN})
  set(env "KISO_TEST_BIN=${KISO_BIN_DIR}")
  # Every test process starts in a runtime home of its own (see
  # run_in_test_home.sh). A test property cannot carry a list through the
  # discovery script, so further variables come through the same launcher,
  # which also runs the discovery with them.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_SOURCE_DIR}/cmake/run_in_test_home.sh ${T_ENVIRONMENT})
  if(NOT T_CONCURRENCY)
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${KISO_BIN_DIR}
      PROPERTIES ENVIRONMENT "${env}"
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  set(filter "")
  foreach(suite ${T_CONCURRENCY})
    if(filter)
      string(APPEND filter ":")
    endif()
    if(suite MATCHES "\\.")
      string(APPEND filter "${suite}")
    else()
      string(APPEND filter "${suite}.*")
    endif()
  endforeach()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${KISO_BIN_DIR}
    TEST_FILTER "${filter}"
    TEST_LIST ${target}_CONCURRENCY_TESTS
    PROPERTIES ENVIRONMENT "${env}" LABELS concurrency
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${KISO_BIN_DIR}
    TEST_FILTER "-${filter}"
    PROPERTIES ENVIRONMENT "${env}"
    DISCOVERY_TIMEOUT 60)
  set_property(GLOBAL APPEND PROPERTY KISO_CONCURRENCY_TARGETS ${target})
endfunction()

# Called once at the end of the top-level list: the target that builds every
# test program holding concurrency suites, and what they load.
function(kiso_concurrency_target)
  get_property(targets GLOBAL PROPERTY KISO_CONCURRENCY_TARGETS)
  add_custom_target(concurrency_tests)
  if(targets)
    add_dependencies(concurrency_tests ${targets})
  endif()
endfunction()
