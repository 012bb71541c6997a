# orvane_test_costs(<seconds> <test>... [<seconds> <test>...]...)
#
# The expected run time of the folder's long tests, in seconds. A clean
# checkout has no timings of an earlier run, and ctest then starts its tests
# in the order it reads them; the longest ones, read last, kept one job busy
# long after the other had run out of work. With a COST ctest starts them
# first and fills the gaps with the short ones. Once ctest has timed a run of
# its own (Testing/Temporary/CTestCostData.txt), those times take over.
#
# Call it after the folder's orvane_test/orvane_test_folder/add_test: a test
# added here and now gets its COST at once; the cases and suites ctest finds
# by asking a test program get theirs from an include file that runs after
# that program's own listing. A unit suite named here also keeps a test of
# its own (OrvaneSuiteTests.cmake), so the names go to a file it reads too.
function(orvane_test_costs)
  set(cost "")
  set(script "")
  set(names "")
  foreach(item IN LISTS ARGN)
    if(item MATCHES "^[0-9]+(\\.[0-9]+)?$")
      set(cost "${item}")
    elseif(cost STREQUAL "")
      message(FATAL_ERROR "orvane_test_costs: ${item} has no cost before it")
    elseif(TEST "${item}")
      set_tests_properties("${item}" PROPERTIES COST "${cost}")
    else()
      string(APPEND script "set_tests_properties([==[${item}]==] PROPERTIES COST ${cost})\n")
      string(APPEND names "${item}\n")
    endif()
  endforeach()
  if(script)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/orvane_test_costs.cmake")
    file(WRITE "${file}" "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
    # Rewritten only when it changes: the suites' lists are made again
    # whenever it is newer than they are.
    set(names_file "${CMAKE_CURRENT_BINARY_DIR}/orvane_test_costs.txt")
    set(old "")
    if(EXISTS "${names_file}")
      file(READ "${names_file}" old)
    endif()
    if(NOT old STREQUAL names)
      file(WRITE "${names_file}" "${names}")
    endif()
  endif()
endfunction()
