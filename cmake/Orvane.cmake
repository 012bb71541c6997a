# Shared build rules: warnings as errors on our own code, optional sanitizers,
# and the small helpers every folder uses to declare its library and tests.

set(ORVANE_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O2/-O3 reports -Wrestrict falsely inside libstdc++'s string
# concatenation ("literal" + std::string&&, GCC bug 105329), and -Warray-bounds
# and the -Wstringop-* checks falsely inside vector::insert after inlining
# (GCC bugs 107852, 106199), and -Wmaybe-uninitialized falsely on the value
# of a std::expected that holds an error, after inlining at -O3. The sanitizer
# build checks real bounds at run time and keeps the uninitialised-use check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ORVANE_WARNINGS -Wno-restrict)
  if(NOT ORVANE_SANITIZE)
    list(APPEND ORVANE_WARNINGS -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow
         -Wno-maybe-uninitialized)
  endif()
endif()

# Objects name our sources relative to the tree, not to the folder it was
# cloned into: two clones build the same objects, so ccache serves one from the
# other (scripts/deps.sh), and traces and assertions print short paths.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# mold links a sanitizer test program in about a third of ld.bfd's time.
option(ORVANE_MOLD "Link with mold when the compiler can use it" ON)
if(ORVANE_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold ORVANE_HAVE_MOLD)
  if(ORVANE_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # What the sanitized build costs to compile bounds a CI run on two cores.
  # The undefined-behaviour checks on every pointer use (null, alignment,
  # object size, pointer overflow, dynamic type) nearly doubled the compile
  # time, and AddressSanitizer already stops a bad access through a null,
  # freed or out-of-bounds pointer with its stack; the arithmetic, shift,
  # bounds, enum, bool and return checks stay. AddressSanitizer's checks are
  # called rather than inlined: the same checks, less code to compile.
  add_compile_options(-fno-sanitize=vptr,null,alignment,object-size,pointer-overflow
                      --param=asan-instrumentation-with-call-threshold=0)
endif()

if(ORVANE_BUILD_FUZZ)
  # libstdc++ 12 hides std::expected unless the compiler reports C++20 concepts in
  # full; clang implements what <expected> needs but still reports the older value.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
  # Without -fno-sanitize-recover an UndefinedBehaviorSanitizer report is only
  # printed and the run goes on to end clean; with it the report is a crash
  # that libFuzzer saves and counts.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Layering: every library, test, benchmark and fuzz program records its folder,
# sources and declared dependencies here; orvane_write_layering() writes them to
# one file that scripts/check-layering.py reads, so the DEPS in the folders'
# CMakeLists are the only list of who may include whom.
function(orvane_record_layering kind name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
    list(APPEND sources "\"${source}\"")
  endforeach()
  set(deps "")
  foreach(dep IN LISTS ARG_DEPS)
    list(APPEND deps "\"${dep}\"")
  endforeach()
  list(JOIN sources ", " sources)
  list(JOIN deps ", " deps)
  set_property(GLOBAL APPEND PROPERTY ORVANE_LAYERING
    "{\"kind\": \"${kind}\", \"name\": \"${name}\", \"folder\": \"${folder}\", \"deps\": [${deps}], \"sources\": [${sources}]}")
endfunction()

function(orvane_write_layering file)
  get_property(entries GLOBAL PROPERTY ORVANE_LAYERING)
  list(JOIN entries ",\n  " entries)
  file(CONFIGURE OUTPUT ${file} CONTENT "[\n  ${entries}\n]\n" @ONLY)
endfunction()

# Unity batches: sources compile in batches, each batch a generated file that
# includes its sources by their path in the tree, so headers such as
# nlohmann/json are parsed once per batch instead of once per file, and a test
# rig's templates are instantiated and optimised once per batch instead of once
# per test file. CMake's own unity files include absolute paths, which would
# make each clone miss what another clone left in ccache. A compile error still
# names the source file and line. Sources of one batch share its anonymous
# namespace and its file-level aliases, so two files of one library or one test
# program must not define the same helper, alias or constant there: a helper
# several test files need belongs in their folder's support header, one that a
# file keeps to itself takes a name of its own or a named namespace. A source
# given COMPILE_OPTIONS before its program or library is declared compiles
# alone, with them. A library batches ORVANE_UNITY_BATCH sources; a test
# program ORVANE_UNITY_TEST_BATCH. The six files of
# tests/host/workspace cost 218 CPU-seconds alone, 74 in batches of four (the
# longest batch 39 s, as long as the longest file alone, and 1.4 GB of
# compiler memory), 44 in one batch of six (45 s, 1.6 GB). The whole sanitized
# build on two cores without a compiler cache: test programs 2,055 CPU-seconds
# in batches of four with every sanitizer check, 919 in batches of eight with
# the set above; libraries 1,131 in batches of eight with every check, 677 in
# batches of sixteen with the set above. A test batch of sixteen peaks at
# 1.5 GB of compiler memory (tests/host/session).
option(ORVANE_UNITY "Compile sources in unity batches (OFF: file by file)" ON)
set(ORVANE_UNITY_BATCH 16 CACHE STRING "Library sources per unity batch")
set(ORVANE_UNITY_TEST_BATCH 16 CACHE STRING "Test sources per unity batch")

# orvane_batched_sources(<out> <target> <batch size> <sources...>)
function(orvane_batched_sources out target size)
  set(sources ${ARGN})
  list(LENGTH sources count)
  if(NOT ORVANE_UNITY OR size LESS 2 OR count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(batches "")
  set(pending "")
  set(batch 0)
  foreach(source IN LISTS sources ITEMS "")
    if(source)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      # A source with options of its own keeps them only when compiled alone.
      get_source_file_property(options ${source} COMPILE_OPTIONS)
      if(options)
        list(APPEND batches ${source})
        continue()
      endif()
      list(APPEND pending ${source})
      list(LENGTH pending pendingCount)
      if(pendingCount LESS size)
        continue()
      endif()
    endif()
    list(LENGTH pending pendingCount)
    if(pendingCount EQUAL 1)
      list(APPEND batches ${pending})
    elseif(pendingCount GREATER 1)
      set(content "// One unity batch of ${target}, written by cmake/Orvane.cmake.\n")
      foreach(file IN LISTS pending)
        file(RELATIVE_PATH file ${PROJECT_SOURCE_DIR} ${file})
        string(APPEND content "#include \"${file}\"\n")
      endforeach()
      set(unity ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${batch}.cpp)
      file(CONFIGURE OUTPUT ${unity} CONTENT "${content}" @ONLY)
      # GCC takes an included .cpp for a header and then warns on every type
      # that holds a member of an anonymous-namespace type; in a batch those
      # are still file-local, so the warning says nothing there. Clang (the
      # fuzz build) has no such warning and rejects the option.
      set_source_files_properties(${unity} PROPERTIES
        COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
      list(APPEND batches ${unity})
      math(EXPR batch "${batch} + 1")
    endif()
    set(pending "")
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# orvane_library(<name> [SOURCES <files...>] DEPS <targets...>)
# Without SOURCES every .cpp of the folder belongs to the library, so adding a
# file never means editing the folder's CMakeLists.txt. A folder without
# sources becomes an INTERFACE library.
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  orvane_record_layering(library ${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(ARG_SOURCES)
    orvane_batched_sources(ARG_SOURCES ${name} ${ORVANE_UNITY_BATCH} ${ARG_SOURCES})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# orvane_test(<name> SOURCES <files...> DEPS <targets...> [LABELS unit|net|e2e] [TIMEOUT <seconds>])
# Unit and loopback tests become CTest tests of whole GoogleTest suites (see
# OrvaneSuiteTests.cmake): most of their cases take less than the start of a
# sanitized program. The other labels one per case, because their cases each
# take seconds and ctest -j spreads them.
function(orvane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  orvane_record_layering(test ${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  orvane_batched_sources(ARG_SOURCES ${name} ${ORVANE_UNITY_TEST_BATCH} ${ARG_SOURCES})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  if(ARG_LABELS STREQUAL "unit" OR ARG_LABELS STREQUAL "net")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
      "include([==[${PROJECT_SOURCE_DIR}/cmake/OrvaneSuiteTests.cmake]==])\n\
orvane_add_suite_tests([==[$<TARGET_FILE:${name}>]==] [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==] ${ARG_LABELS} 300)\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  else()
    # Listing a sanitized program's cases takes seconds on a loaded machine;
    # the default 5 s made ctest fail before it ran anything.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# orvane_test_folder(<name> DEPS <targets...> [X11_DEPS <targets...>])
# The tests of one folder: every *Test.cpp except *NetTest.cpp and
# *X11Test.cpp builds <name> (label unit); every *NetTest.cpp builds
# <name>_net (label net, loopback only); every *X11Test.cpp builds <name>_x11
# (label x11: on a private X server of the X11 tests' session helper, with
# X11_DEPS on top).
function(orvane_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;X11_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB net CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*NetTest.cpp)
  file(GLOB x11 CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*X11Test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(unit ${all})
  if(net)
    list(REMOVE_ITEM unit ${net})
  endif()
  if(x11)
    list(REMOVE_ITEM unit ${x11})
  endif()
  if(unit)
    orvane_test(${name} SOURCES ${unit} ${support} DEPS ${ARG_DEPS} LABELS unit)
  endif()
  if(net)
    orvane_test(${name}_net SOURCES ${net} ${support} DEPS ${ARG_DEPS} LABELS net)
  endif()
  if(x11)
    set(session ${PROJECT_SOURCE_DIR}/tests/platform/x11/support/XvfbSession.cpp)
    orvane_test(${name}_x11 SOURCES ${x11} ${support} ${session} DEPS ${ARG_DEPS} ${ARG_X11_DEPS} LABELS x11)
    target_compile_definitions(${name}_x11 PRIVATE
      ORVANE_X11_TEST_CLIENT="$<TARGET_FILE:orvane_x11_test_client>")
    add_dependencies(${name}_x11 orvane_x11_test_client)
  endif()
endfunction()

# orvane_fuzzer(<name> SOURCES <files...> DEPS <targets...>)
# Read in every configuration so that the layering check sees the declared
# dependencies; the program itself is made only with ORVANE_BUILD_FUZZ.
function(orvane_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  orvane_record_layering(fuzz ${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(NOT ORVANE_BUILD_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
endfunction()

# orvane_benchmark(<name> SOURCES <files...> DEPS <targets...>)
# Like orvane_fuzzer: always recorded, made only with ORVANE_BUILD_BENCH.
function(orvane_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  orvane_record_layering(bench ${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(NOT ORVANE_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
endfunction()
