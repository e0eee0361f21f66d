# Suites of the exceptions and internal errors, the arrays and bit sets, and the hash
# table and maps. Included by this folder's CMakeLists.txt in both Windows builds, where
# the suites run under Wine.

# The child process through which the error suite watches the paths that end a process.
add_executable(zentoobjects_errors_child errors_child.cpp)
target_link_libraries(zentoobjects_errors_child PRIVATE zentoobjects)

add_gtest_suite(zentoobjects_errors_tests
  SOURCES errors_test.cpp
  LIBS zentoobjects_errorcapture zentoobjects ole32 uuid)
add_dependencies(zentoobjects_errors_tests zentoobjects_errors_child)

add_gtest_suite(zentoobjects_containers_tests
  SOURCES array_test.cpp dynamicbitset_test.cpp hashtable_test.cpp map_test.cpp
  LIBS zentoobjects_errorcapture zentoobjects)
