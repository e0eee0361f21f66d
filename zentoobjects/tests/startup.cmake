# Suites of registry keys and settings, temporary files, and the framework's start-up and
# shut-down. Included by this folder's CMakeLists.txt in both Windows builds.
add_gtest_suite(zentoobjects_registry_tests
  SOURCES registry_test.cpp
  LIBS zentoobjects_objects_testkit)
add_gtest_suite(zentoobjects_tempfiles_tests
  SOURCES tempfiles_test.cpp
  LIBS zentoobjects_objects_testkit)
add_gtest_suite(zentoobjects_startup_tests
  SOURCES framework_test.cpp
  LIBS zentoobjects_objects_testkit)

# The terminate handler's last stand, seen from the start-up suite.
add_executable(zentoobjects_startup_abort_child startup_abort_child.cpp)
target_link_libraries(zentoobjects_startup_abort_child PRIVATE zentoobjects)
add_dependencies(zentoobjects_startup_tests zentoobjects_startup_abort_child)
