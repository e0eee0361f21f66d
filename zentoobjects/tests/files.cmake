# Paths, file objects and file systems, native files, and time.
add_gtest_suite(zentoobjects_files_tests
  SOURCES paths_test.cpp files_test.cpp nativefile_test.cpp
  LIBS zentoobjects)
add_gtest_suite(zentoobjects_time_tests
  SOURCES time_test.cpp
  LIBS zentoobjects)
