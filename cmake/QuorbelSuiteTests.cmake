# Run by CTest when it starts (a TEST_INCLUDE_FILES script): asks a GoogleTest
# program for its tests and adds one CTest test per test suite. A suite runs
# in a process of its own, which a test that must own its process (a
# once-per-process choice) puts in a suite alone. One process per suite
# rather than per test case keeps sanitizer start-up costs down.
#
# Expects: QUORBEL_SUITE_PROGRAM, QUORBEL_SUITE_PREFIX, QUORBEL_SUITE_TIMEOUT.
if(NOT EXISTS "${QUORBEL_SUITE_PROGRAM}")
  add_test(${QUORBEL_SUITE_PREFIX}NOT_BUILT "${QUORBEL_SUITE_PROGRAM}")
  return()
endif()
execute_process(COMMAND "${QUORBEL_SUITE_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  # Listing failed: a test that runs the program shows why.
  add_test(${QUORBEL_SUITE_PREFIX}LIST_FAILED "${QUORBEL_SUITE_PROGRAM}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in column one and end with a dot; a parameterised
  # suite carries a comment after it.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    add_test(${QUORBEL_SUITE_PREFIX}${suite} "${QUORBEL_SUITE_PROGRAM}"
             "--gtest_filter=${suite}.*" --gtest_brief=1)
    # No skip pattern: it would also hide a failure beside a skipped case.
    set_tests_properties(${QUORBEL_SUITE_PREFIX}${suite} PROPERTIES TIMEOUT ${QUORBEL_SUITE_TIMEOUT})
    # Linux hands a datagram for port 1900 to every socket bound there while
    # anyone is a member of the group, so suites that bind port 1900 or join
    # the SSDP groups (their names contain "Ssdp") never run side by side.
    # One after another they are the run's longest path: a cost above any
    # suite's run time (ctest's own record included) starts them first and
    # the rest fills the other slots around them.
    if(suite MATCHES "Ssdp")
      set_tests_properties(${QUORBEL_SUITE_PREFIX}${suite} PROPERTIES RESOURCE_LOCK ssdp_port_1900
                           COST 10000)
    endif()
    # Suites that change the test network's addresses, routes or links (their
    # names contain "NetworkChange") run alone: any suite beside them that
    # lists the interfaces or talks across the veth would meet the change.
    if(suite MATCHES "NetworkChange")
      set_tests_properties(${QUORBEL_SUITE_PREFIX}${suite} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endif()
endforeach()
