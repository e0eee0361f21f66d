# Suites of the text files, ini files and command-line splitting, and of the version
# information and DLL object. Included by this folder's CMakeLists.txt in both Windows
# builds, where the suites run under Wine.

add_gtest_suite(zentoobjects_textfiles_tests
  SOURCES textfile_test.cpp inifile_test.cpp textsaves_test.cpp commandline_test.cpp destructors_test.cpp
  LIBS zentoobjects_errorcapture zentoobjects)
# Destructors that meet a full disk while the message handler cannot write, seen from a parent.
add_executable(zentoobjects_destructor_child destructor_child.cpp)
target_link_libraries(zentoobjects_destructor_child PRIVATE zentoobjects)
add_dependencies(zentoobjects_textfiles_tests zentoobjects_destructor_child)

# Resource-only libraries (no code, no entry point) with version information, two of them
# damaged.
foreach(variant IN ITEMS versioninfo_test versioninfo_test_first_missing versioninfo_test_damaged
                         versioninfo_test_empty)
  add_library(${variant} SHARED versioninfo_test.rc)
  set_target_properties(${variant} PROPERTIES LINKER_LANGUAGE C PREFIX "")
  target_link_options(${variant} PRIVATE -nostdlib -Wl,-e,0)
endforeach()
target_compile_definitions(versioninfo_test_first_missing PRIVATE FIRST_TRANSLATION_WITHOUT_STRINGS)
target_compile_definitions(versioninfo_test_damaged PRIVATE DAMAGED_VERSION_INFO)
target_compile_definitions(versioninfo_test_empty PRIVATE EMPTY_VERSION_INFO)

add_gtest_suite(zentoobjects_versioninfo_tests
  SOURCES versioninfo_test.cpp
  LIBS zentoobjects_errorcapture zentoobjects)
add_dependencies(zentoobjects_versioninfo_tests versioninfo_test versioninfo_test_first_missing
                 versioninfo_test_damaged versioninfo_test_empty)
