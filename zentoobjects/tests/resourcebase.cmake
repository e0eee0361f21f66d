# Suite of the interface languages and the resource base. Included by this folder's
# CMakeLists.txt in the win64 build, where the suites run under Wine.
#
# Test resource modules: catalogues generated the way the catalogue modules are, for the
# prefixes ZtA (languages 0, 1, 2) and ZtB (0, 2), and ZtS and ZtE, loaded by the tests as
# static modules (ZtE holds a key whose text is empty); two resource-only libraries for
# the scan's version-information rules.
set(ZO_RESOURCE_MODULES ZtA0 ZtA1 ZtA2 ZtB0 ZtB2 ZtS ZtE)
set(ZO_RESOURCE_MODULE_TARGETS)
foreach(module IN LISTS ZO_RESOURCE_MODULES)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/gen/${module})
  set(tsv ${CMAKE_CURRENT_SOURCE_DIR}/resource_modules/${module}.tsv)
  set(require_texts --require-texts)
  if(module STREQUAL "ZtE")
    set(require_texts)
  endif()
  add_custom_command(
    OUTPUT ${gen}/${module}_table.cpp ${gen}/${module}_table.h ${gen}/${module}.rc ${gen}/${module}.def
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/msgmodules/gencatalogue.py
            --module ${module} --langid 1033 --file-name ${module}.dll ${require_texts}
            --out-dir ${gen} --texts ${tsv}
    DEPENDS ${CMAKE_SOURCE_DIR}/msgmodules/gencatalogue.py ${tsv}
    COMMENT "Generating the test resource module ${module}")
  add_library(zo_rm_${module} SHARED ${CMAKE_SOURCE_DIR}/msgmodules/catalogue.cpp
              ${gen}/${module}_table.cpp ${gen}/${module}.rc ${gen}/${module}.def)
  set_target_properties(zo_rm_${module} PROPERTIES PREFIX "" OUTPUT_NAME ${module})
  target_include_directories(zo_rm_${module} PRIVATE ${CMAKE_SOURCE_DIR}/msgmodules ${gen})
  target_compile_definitions(zo_rm_${module} PRIVATE MESSAGE_TABLE_HEADER="${module}_table.h")
  target_link_options(zo_rm_${module} PRIVATE -static)
  set_source_files_properties(${gen}/${module}.rc PROPERTIES COMPILE_FLAGS "-c 65001")
  list(APPEND ZO_RESOURCE_MODULE_TARGETS zo_rm_${module})
endforeach()

foreach(variant IN ITEMS lowercase_description without_version)
  add_library(zo_rm_${variant} SHARED resource_modules/${variant}.rc)
  set_target_properties(zo_rm_${variant} PROPERTIES LINKER_LANGUAGE C PREFIX "" OUTPUT_NAME zo_rm_${variant})
  target_link_options(zo_rm_${variant} PRIVATE -nostdlib -Wl,-e,0)
  list(APPEND ZO_RESOURCE_MODULE_TARGETS zo_rm_${variant})
endforeach()

# A library described as a resource module whose start refuses every load.
add_library(zo_rm_refusing_start SHARED resource_modules/refusing_start.cpp resource_modules/lowercase_description.rc)
set_target_properties(zo_rm_refusing_start PROPERTIES PREFIX "" OUTPUT_NAME zo_rm_refusing_start)
target_link_options(zo_rm_refusing_start PRIVATE -static)
list(APPEND ZO_RESOURCE_MODULE_TARGETS zo_rm_refusing_start)

add_gtest_suite(zentoobjects_resourcebase_tests
  SOURCES languagetable_test.cpp resourcebase_test.cpp
  LIBS zentoobjects_objects_testkit)
add_dependencies(zentoobjects_resourcebase_tests ${ZO_RESOURCE_MODULE_TARGETS})
# The product's catalogues serve as a real prefix.
foreach(catalogue Kelvane0 Kelvane1)
  if(TARGET ${catalogue})
    add_dependencies(zentoobjects_resourcebase_tests ${catalogue})
  endif()
endforeach()
