# cmake -DORVANE_TEST_INCLUDE=<file> -P OrvaneTestListOne.cmake
#
# Reads one folder's CTest include file as a script (see OrvaneTestLists.cmake)
# for what it leaves behind: the test program's list of cases, kept beside the
# program. The tests it declares are CTest's to read later; a script has no
# tests, so declaring them here does nothing.
function(add_test)
endfunction()
function(set_tests_properties)
endfunction()
if(EXISTS "${ORVANE_TEST_INCLUDE}")
  include("${ORVANE_TEST_INCLUDE}")
endif()
