# Paths, file objects and file systems, native files, and time.
add_gtest_suite(zentoobjects_files_tests
  SOURCES paths_test.cpp files_test.cpp nativefile_test.cpp
  LIBS zentoobjects)
add_gtest_suite(zentoobjects_time_tests
  SOURCES time_test.cpp time_audit_test.cpp
  LIBS zentoobjects_errorcapture zentoobjects)
# Local times again in zones east and west of UTC, with and without daylight saving:
# Wine takes the zone from TZ.
foreach(zone Europe/Berlin America/New_York Asia/Tokyo)
  string(REGEX REPLACE "[^A-Za-z]" "_" zone_name ${zone})
  set(name zentoobjects_time_tests_${zone_name})
  set(result ${TEST_RESULTS_DIR}/${name}.xml)
  string(REPLACE "/" "\\" result "Z:${result}")
  add_test(NAME ${name}
           COMMAND zentoobjects_time_tests --gtest_output=xml:${result}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT TZ=${zone})
endforeach()
