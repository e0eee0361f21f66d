# The deliverables as users get them: stripped, with their debug information kept beside
# the build so that a crash report can still be read.
#
# ship_deliverable(<target>): after each link the target's debug information moves into
# <build>/debug/<file>.debug, the target's file is stripped in place and gets a
# .gnu_debuglink section naming that file (with its CRC), and a copy lands in the
# deliverables folder. The tests use the target's file, so they run exactly the shipped
# bytes; a script test checks all of that.
set(DEBUG_INFO_DIR ${CMAKE_BINARY_DIR}/debug)

function(ship_deliverable target)
  set(debug_file ${DEBUG_INFO_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DEBUG_INFO_DIR}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${DELIVERABLE_DIR}/
    VERBATIM)
  add_script_test(${target}_shipped
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_shipped.py ${CMAKE_OBJDUMP}
            $<TARGET_FILE:${target}> ${debug_file} ${DELIVERABLE_DIR}/$<TARGET_FILE_NAME:${target}>)
endfunction()
