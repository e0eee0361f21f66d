# Suites of objects, modules and per-thread values, message keys and message handlers.
# Included by this folder's CMakeLists.txt in both Windows builds, where the suites run under Wine.

# A library for the module-list cases: loaded, counted and freed by name.
add_library(zo_test_module SHARED test_module.cpp)
set_target_properties(zo_test_module PROPERTIES PREFIX "" OUTPUT_NAME zo_test_module)

add_gtest_suite(zentoobjects_objects_tests
  SOURCES object_test.cpp threadobject_test.cpp frameworksettings_test.cpp debugoutput.cpp
  LIBS zentoobjects_objects_testkit)
# A thread that goes on after another thread deleted a fiber it ran, seen from a parent.
add_executable(zentoobjects_threadobject_child threadobject_child.cpp)
target_link_libraries(zentoobjects_threadobject_child PRIVATE zentoobjects)
add_dependencies(zentoobjects_objects_tests zo_test_module zentoobjects_threadobject_child)

# The messages suite carries its own small catalogue, generated the way the catalogue
# modules are, and exports the catalogue functions so that it answers as a static module.
set(ZO_TEST_CATALOGUE_DIR ${CMAKE_CURRENT_BINARY_DIR}/gen/zo_messages_catalogue)
add_custom_command(
  OUTPUT ${ZO_TEST_CATALOGUE_DIR}/zo_messages_catalogue_table.cpp
         ${ZO_TEST_CATALOGUE_DIR}/zo_messages_catalogue_table.h
         ${ZO_TEST_CATALOGUE_DIR}/zo_messages_catalogue.rc
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/msgmodules/gencatalogue.py
          --module zo_messages_catalogue --langid 1033 --file-name zentoobjects_messages_tests.exe
          --require-texts --out-dir ${ZO_TEST_CATALOGUE_DIR}
          --texts ${CMAKE_CURRENT_SOURCE_DIR}/messages_catalogue.tsv
  DEPENDS ${CMAKE_SOURCE_DIR}/msgmodules/gencatalogue.py ${CMAKE_CURRENT_SOURCE_DIR}/messages_catalogue.tsv
  COMMENT "Generating the catalogue of the messages suite")
add_gtest_suite(zentoobjects_messages_tests
  SOURCES message_test.cpp
          ${CMAKE_SOURCE_DIR}/msgmodules/catalogue.cpp
          ${ZO_TEST_CATALOGUE_DIR}/zo_messages_catalogue_table.cpp
          ${ZO_TEST_CATALOGUE_DIR}/zo_messages_catalogue.rc
  LIBS zentoobjects_objects_testkit)
# The .def on the link line exports the catalogue functions from the executable.
target_link_options(zentoobjects_messages_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/messages_catalogue_exports.def)
set_property(TARGET zentoobjects_messages_tests APPEND PROPERTY LINK_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/messages_catalogue_exports.def)
target_include_directories(zentoobjects_messages_tests PRIVATE ${CMAKE_SOURCE_DIR}/msgmodules ${ZO_TEST_CATALOGUE_DIR})
target_compile_definitions(zentoobjects_messages_tests PRIVATE MESSAGE_TABLE_HEADER="zo_messages_catalogue_table.h")
set_source_files_properties(${ZO_TEST_CATALOGUE_DIR}/zo_messages_catalogue.rc PROPERTIES COMPILE_FLAGS "-c 65001")

# The handlers suite names its default handler in its version information and carries
# an icon group for the message box with a user icon.
set(ZO_TEST_ICON ${CMAKE_CURRENT_BINARY_DIR}/gen/zo_test_icon.ico)
add_custom_command(OUTPUT ${ZO_TEST_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_test_icon.py ${ZO_TEST_ICON}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_test_icon.py)
add_custom_target(zo_test_icon DEPENDS ${ZO_TEST_ICON})
add_gtest_suite(zentoobjects_messagehandler_tests
  SOURCES messagehandler_test.cpp messagehandler_test.rc
  LIBS zentoobjects_objects_testkit)
add_dependencies(zentoobjects_messagehandler_tests zo_test_icon)
set_source_files_properties(messagehandler_test.rc PROPERTIES
  OBJECT_DEPENDS ${ZO_TEST_ICON} COMPILE_FLAGS "-I${CMAKE_CURRENT_BINARY_DIR}/gen")

# The handler's last stand: a program that shows a message after the handlers are destroyed.
add_executable(zentoobjects_late_message_child late_message_child.cpp)
target_link_libraries(zentoobjects_late_message_child PRIVATE zentoobjects)
add_dependencies(zentoobjects_messagehandler_tests zentoobjects_late_message_child)

# A question shown through the message-box handler where nobody can answer it.
add_executable(zentoobjects_messagebox_child messagebox_child.cpp)
target_link_libraries(zentoobjects_messagebox_child PRIVATE zentoobjects)
add_dependencies(zentoobjects_messagehandler_tests zentoobjects_messagebox_child)
