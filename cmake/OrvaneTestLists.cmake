# orvane_list_tests_in_parallel()
#
# Call once, at the end of the top-level CMakeLists.txt.
#
# CTest reads every folder's test files one after the other before it runs
# anything, and the first time (a clean checkout) each test program is asked
# for its cases there: one sanitized start after another, a minute on one core
# while the other waits. This adds a file that CTest reads first, before any
# folder's: it runs every folder's include files at once as CMake scripts, as
# many as there are cores, and each leaves its list beside its program. The
# folders' own reading then finds every list fresh and only reads it. A list
# that could not be made here is made (and its failure reported) there, as
# without this.
function(orvane_list_tests_in_parallel)
  set(includes "")
  set(folders "${PROJECT_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(files DIRECTORY "${folder}" PROPERTY TEST_INCLUDE_FILES)
    get_property(below DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND includes ${files})
    list(APPEND folders ${below})
  endwhile()
  list(JOIN includes "\n" lines)
  set(list_file "${PROJECT_BINARY_DIR}/orvane_test_includes.txt")
  file(WRITE "${list_file}" "${lines}\n")
  set(script "${PROJECT_BINARY_DIR}/orvane_test_lists.cmake")
  file(WRITE "${script}"
    "# Made by orvane_list_tests_in_parallel (cmake/OrvaneTestLists.cmake).\n"
    "set(jobs \"\$ENV{ORVANE_JOBS}\")\n"
    "if(NOT jobs MATCHES \"^[1-9][0-9]*$\")\n"
    "  execute_process(COMMAND nproc OUTPUT_VARIABLE jobs OUTPUT_STRIP_TRAILING_WHITESPACE)\n"
    "endif()\n"
    "if(NOT jobs MATCHES \"^[1-9][0-9]*$\")\n"
    "  set(jobs 2)\n"
    "endif()\n"
    "execute_process(COMMAND xargs -d \"\\n\" -P \${jobs} -I{} [==[${CMAKE_COMMAND}]==]\n"
    "    -DORVANE_TEST_INCLUDE={} -P [==[${PROJECT_SOURCE_DIR}/cmake/OrvaneTestListOne.cmake]==]\n"
    "  INPUT_FILE [==[${list_file}]==] OUTPUT_QUIET ERROR_QUIET)\n")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
