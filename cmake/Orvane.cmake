# Shared build rules: warnings as errors on our own code, optional sanitizers,
# and the small helpers every folder uses to declare its library and tests.

set(ORVANE_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O2/-O3 reports -Wrestrict falsely inside libstdc++'s string
# concatenation ("literal" + std::string&&, GCC bug 105329), and -Warray-bounds
# and the -Wstringop-* checks falsely inside vector::insert after inlining
# (GCC bugs 107852, 106199). The sanitizer build checks real bounds at run time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ORVANE_WARNINGS -Wno-restrict)
  if(NOT ORVANE_SANITIZE)
    list(APPEND ORVANE_WARNINGS -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
  endif()
endif()

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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

# orvane_library(<name> [SOURCES <files...>] DEPS <targets...>)
# Without SOURCES every .cpp of the folder belongs to the library, so adding a
# file never means editing the folder's CMakeLists.txt. A folder without
# sources becomes an INTERFACE library.
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(ARG_SOURCES)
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

# orvane_test(<name> SOURCES <files...> DEPS <targets...> [LABELS unit|net|e2e])
# Each GoogleTest case becomes its own CTest test so that ctest -j spreads them.
function(orvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120)
endfunction()

# orvane_test_folder(<name> DEPS <targets...>)
# The tests of one folder: every *Test.cpp except *NetTest.cpp builds <name>
# (label unit); every *NetTest.cpp builds <name>_net (label net, loopback only).
function(orvane_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB net CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*NetTest.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(unit ${all})
  if(net)
    list(REMOVE_ITEM unit ${net})
  endif()
  if(unit)
    orvane_test(${name} SOURCES ${unit} ${support} DEPS ${ARG_DEPS} LABELS unit)
  endif()
  if(net)
    orvane_test(${name}_net SOURCES ${net} ${support} DEPS ${ARG_DEPS} LABELS net)
  endif()
endfunction()

# orvane_fuzzer(<name> SOURCES <files...> DEPS <targets...>)
function(orvane_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
endfunction()

# orvane_benchmark(<name> SOURCES <files...> DEPS <targets...>)
function(orvane_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
endfunction()
