# GoogleTest from Debian's sources, built by every build kind, and the helpers that
# register test suites. Each suite is one executable (one process start under Wine)
# and writes its case results as XML for tools/test to add up.
enable_testing()

set(TEST_RESULTS_DIR ${CMAKE_BINARY_DIR}/test-results)
file(MAKE_DIRECTORY ${TEST_RESULTS_DIR})

if(WIN32)
  # Deliverables and tests need no MinGW runtime DLLs next to them (except jp2codec.dll
  # and its applications, which share the runtime delivered beside it: see jp2codec/).
  set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static")
  set(CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS} -static")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# add_gtest_suite(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ARGS extra args] [NO_MAIN])
function(add_gtest_suite name)
  cmake_parse_arguments(S "NO_MAIN" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${S_SOURCES})
  if(WIN32)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/unbuffered_test_output.cpp)
  endif()
  if(S_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${S_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${S_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  set(result ${TEST_RESULTS_DIR}/${name}.xml)
  if(WIN32)
    # Under Wine the host's root folder is drive Z:.
    string(REPLACE "/" "\\" result "Z:${result}")
  endif()
  add_test(NAME ${name}
           COMMAND ${name} --gtest_output=xml:${result} ${S_ARGS}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(WIN32)
    # A Wine system process that a suite's process starts on demand may keep the suite's
    # output pipe open until every Wine process of the run has ended (seen: one suite a
    # run "taking" the whole 660 s of the parallel win32 run), so the bound is above that.
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
endfunction()

# add_script_test(name COMMAND cmd args...): one check that counts as one case.
function(add_script_test name)
  cmake_parse_arguments(S "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${S_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
