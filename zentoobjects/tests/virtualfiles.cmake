# File mappings, the in-memory file system and its files. Included by this folder's
# CMakeLists.txt in the win64 build.
add_gtest_suite(zentoobjects_virtualfiles_tests
  SOURCES filemapping_test.cpp virtualfilesystem_test.cpp virtualfile_test.cpp pathspellings_test.cpp debugoutput.cpp
          filesystemsalike_test.cpp virtualfile_threads_test.cpp
  LIBS zentoobjects)
# Names read while a folder is renamed, seen from a parent.
add_executable(zentoobjects_virtualfile_child virtualfile_child.cpp)
target_link_libraries(zentoobjects_virtualfile_child PRIVATE zentoobjects)
add_dependencies(zentoobjects_virtualfiles_tests zentoobjects_virtualfile_child)
