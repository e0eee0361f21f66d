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

# A small volume that a write fills: a 256 KiB tmpfs mounted for the files suite where the
# machine allows it (as root); elsewhere the suite skips its full-disk case.
if(WIN32)
  set(ZO_SMALL_VOLUME ${CMAKE_BINARY_DIR}/smallvolume)
  add_test(NAME zentoobjects_small_volume_mount
           COMMAND sh -c "mkdir -p '${ZO_SMALL_VOLUME}' && { mountpoint -q '${ZO_SMALL_VOLUME}' || mount -t tmpfs -o size=256k tmpfs '${ZO_SMALL_VOLUME}' 2>/dev/null; } ; exit 0")
  add_test(NAME zentoobjects_small_volume_unmount
           COMMAND sh -c "! mountpoint -q '${ZO_SMALL_VOLUME}' || umount '${ZO_SMALL_VOLUME}' 2>/dev/null; exit 0")
  set_tests_properties(zentoobjects_small_volume_mount PROPERTIES FIXTURES_SETUP zo_small_volume)
  set_tests_properties(zentoobjects_small_volume_unmount PROPERTIES FIXTURES_CLEANUP zo_small_volume)
  string(REPLACE "/" "\\" small_volume_windows "Z:${ZO_SMALL_VOLUME}")
  set_tests_properties(zentoobjects_files_tests PROPERTIES FIXTURES_REQUIRED zo_small_volume
                       ENVIRONMENT "ZO_SMALL_VOLUME=${small_volume_windows}")
endif()
