# File mappings, the in-memory file system and its files. Included by this folder's
# CMakeLists.txt in the win64 build.
add_gtest_suite(zentoobjects_virtualfiles_tests
  SOURCES filemapping_test.cpp virtualfilesystem_test.cpp virtualfile_test.cpp pathspellings_test.cpp debugoutput.cpp
          filesystemsalike_test.cpp
  LIBS zentoobjects)
