# Read by CTest before it runs anything: one test per GoogleTest suite of a
# unit-test program, found by asking the program for its list.
#
# A sanitized test program takes one to two seconds to start (relocations and
# the sanitizers' set-up), while most unit cases take milliseconds; a process
# per case spent most of a CI run starting programs. A suite is the unit that
# shares a fixture, so it also shares a process. The list is kept beside the
# program and asked again only when the program is newer.
function(orvane_add_suite_tests program list_file labels timeout)
  get_filename_component(base "${program}" NAME)
  if(NOT EXISTS "${program}")
    add_test(NOT_BUILT_${base} "${program}")
    return()
  endif()
  if(NOT EXISTS "${list_file}" OR "${program}" IS_NEWER_THAN "${list_file}")
    execute_process(COMMAND "${program}" --gtest_list_tests
      OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(WARNING "${program} --gtest_list_tests failed: ${errors}")
      add_test(LIST_FAILED_${base} "${program}" --gtest_list_tests)
      return()
    endif()
    set(script "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      # Suite lines start in the first column and end in "." (typed and
      # parameterised suites add a comment after it); cases are indented.
      if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        string(APPEND script "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n")
        string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${labels}]==] TIMEOUT ${timeout})\n")
      endif()
    endforeach()
    file(WRITE "${list_file}" "${script}")
  endif()
  include("${list_file}")
endfunction()
