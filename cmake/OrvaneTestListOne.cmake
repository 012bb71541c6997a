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
# A listing allocates nothing worth a leak scan at its exit, which costs a
# sanitized program a fifth of a second.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
if(EXISTS "${ORVANE_TEST_INCLUDE}")
  include("${ORVANE_TEST_INCLUDE}")
endif()
