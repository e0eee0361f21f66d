# Suites of the archive: its bytes, buffering and objects, and a short mutation run over
# its reading side. Included by this folder's CMakeLists.txt in the win64 build.
add_library(zentoobjects_archive_testkit STATIC archivetestkit.cpp)
target_link_libraries(zentoobjects_archive_testkit PUBLIC zentoobjects)

add_gtest_suite(zentoobjects_archive_tests
  SOURCES archive_test.cpp spelledalike_first.cpp spelledalike_second.cpp
  LIBS zentoobjects_archive_testkit zentoobjects_errorcapture)
# A few seconds in every test run; set ZO_ARCHIVE_FUZZ_SECONDS for a longer run.
add_gtest_suite(zentoobjects_archive_fuzz
  SOURCES archive_fuzz.cpp
  LIBS zentoobjects_archive_testkit zentoobjects_errorcapture)
