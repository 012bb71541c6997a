# Read by CTest before it runs anything: the GoogleTest suites of a unit or
# loopback test program, found by asking the program for its list, several to
# a CTest test.
#
# A sanitized test program takes one to two seconds to start (relocations and
# the sanitizers' set-up), while most unit cases take milliseconds; a process
# per case spent most of a CI run starting programs. A suite is the unit that
# shares a fixture, so it also shares a process; and most suites take less
# time than the start of their process, so `orvane_suites_per_test`
# neighbouring suites share one. A suite the folder names as long
# (orvane_test_costs) is a test of its own, so that it starts early and does
# not hold up its neighbours. The list is kept beside the program and asked
# again only when the program or the folder's costs are newer.
set(orvane_suites_per_test 16)

# Appends to `script` the test that runs `suites` (named after them, "+"
# between, so that ctest -R finds each).
function(orvane_append_suites_test suites program labels timeout)
  list(JOIN suites "+" name)
  set(filter "")
  foreach(suite IN LISTS suites)
    list(APPEND filter "${suite}.*")
  endforeach()
  list(JOIN filter ":" filter)
  string(APPEND script "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] TIMEOUT ${timeout})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

function(orvane_add_suite_tests program list_file labels timeout)
  get_filename_component(base "${program}" NAME)
  get_filename_component(folder "${list_file}" DIRECTORY)
  set(costs_file "${folder}/orvane_test_costs.txt")
  if(NOT EXISTS "${program}")
    add_test(NOT_BUILT_${base} "${program}")
    return()
  endif()
  if(NOT EXISTS "${list_file}" OR "${program}" IS_NEWER_THAN "${list_file}" OR
     (EXISTS "${costs_file}" AND "${costs_file}" IS_NEWER_THAN "${list_file}"))
    execute_process(COMMAND "${program}" --gtest_list_tests
      OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(WARNING "${program} --gtest_list_tests failed: ${errors}")
      add_test(LIST_FAILED_${base} "${program}" --gtest_list_tests)
      return()
    endif()
    set(long "")
    if(EXISTS "${costs_file}")
      file(STRINGS "${costs_file}" long)
    endif()
    set(script "")
    set(batch "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      # Suite lines start in the first column and end in "." (typed and
      # parameterised suites add a comment after it); cases are indented.
      if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        # (No IN_LIST: CTest reads this file under the old policies.)
        list(FIND long "${suite}" at)
        if(at GREATER -1)
          orvane_append_suites_test("${suite}" "${program}" "${labels}" "${timeout}")
        else()
          list(APPEND batch "${suite}")
          list(LENGTH batch count)
          if(count EQUAL orvane_suites_per_test)
            orvane_append_suites_test("${batch}" "${program}" "${labels}" "${timeout}")
            set(batch "")
          endif()
        endif()
      endif()
    endforeach()
    if(batch)
      orvane_append_suites_test("${batch}" "${program}" "${labels}" "${timeout}")
    endif()
    file(WRITE "${list_file}" "${script}")
  endif()
  include("${list_file}")
endfunction()
