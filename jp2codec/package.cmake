# What a MinGW application needs to use jp2codec.dll, delivered beside it:
#
#   build/out/jp2codec.dll                      the codec
#   build/out/libstdc++-6.dll, libgcc_s_dw2-1.dll, libwinpthread-1.dll
#                                               the C++ runtime the codec and its
#                                               applications share (debug sections removed)
#   build/out/jp2codec/include/jp2codec/*.h     the public headers
#   build/out/jp2codec/lib/libjp2codec.dll.a    the import library (-Lbuild/out/jp2codec/lib -ljp2codec)
#
# use_delivered_jp2codec(<target>) builds an application from those alone.
set(JP2CODEC_SDK_DIR ${DELIVERABLE_DIR}/jp2codec)
set(JP2CODEC_IMPORT_LIBRARY ${JP2CODEC_SDK_DIR}/lib/libjp2codec.dll.a)
# The deliverables folder as a Windows program searches it (Wine's drive Z: is the
# host's root), for WINEPATH.
string(REPLACE "/" "\\" JP2CODEC_DELIVERED_PATH "Z:${DELIVERABLE_DIR}")

file(GLOB jp2codec_public_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/jp2codec/*.h)
set(delivered_headers "")
foreach(header ${jp2codec_public_headers})
  get_filename_component(name ${header} NAME)
  list(APPEND delivered_headers ${JP2CODEC_SDK_DIR}/include/jp2codec/${name})
endforeach()

set(runtime_files "")
set(runtime_copies "")
set(delivered_runtime "")
foreach(runtime libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "The compiler's runtime ${runtime} was not found")
  endif()
  list(APPEND runtime_files ${found})
  list(APPEND delivered_runtime ${DELIVERABLE_DIR}/${runtime})
  list(APPEND runtime_copies COMMAND ${CMAKE_OBJCOPY} --strip-debug ${found} ${DELIVERABLE_DIR}/${runtime})
endforeach()

# The include folder is made anew, so that a header removed from the source is gone.
add_custom_command(
  OUTPUT ${JP2CODEC_IMPORT_LIBRARY} ${delivered_headers} ${delivered_runtime}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${JP2CODEC_SDK_DIR}/include
  COMMAND ${CMAKE_COMMAND} -E make_directory ${JP2CODEC_SDK_DIR}/include/jp2codec ${JP2CODEC_SDK_DIR}/lib
  COMMAND ${CMAKE_COMMAND} -E copy ${jp2codec_public_headers} ${JP2CODEC_SDK_DIR}/include/jp2codec/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:jp2codec> ${JP2CODEC_IMPORT_LIBRARY}
  ${runtime_copies}
  DEPENDS jp2codec ${jp2codec_public_headers} ${runtime_files}
  COMMENT "Delivering jp2codec's headers, import library and C++ runtime"
  VERBATIM)
add_custom_target(jp2codec_delivered ALL
                  DEPENDS ${JP2CODEC_IMPORT_LIBRARY} ${delivered_headers} ${delivered_runtime})

function(use_delivered_jp2codec target)
  target_include_directories(${target} PRIVATE ${JP2CODEC_SDK_DIR}/include)
  target_link_libraries(${target} PRIVATE ${JP2CODEC_IMPORT_LIBRARY})
  add_dependencies(${target} jp2codec_delivered)
endfunction()
