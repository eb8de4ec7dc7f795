# Installs BUILD into PREFIX (emptied first) and checks what is there:
#   PREFIX/bin/tavelund-render and PREFIX/OFX/Plugins/<name>.ofx.bundle for each of BUNDLES ("|"-separated),
#   nothing else; the installed command lists the looks with no --bundle and no OFX_PLUGIN_PATH, and
#   with the installed bundle gone it says it looked in PREFIX/OFX/Plugins.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/install_rig.cmake")

expect_entries("${PREFIX}" OFX bin)
expect_entries("${PREFIX}/bin" tavelund-render)
expect_entries("${PREFIX}/OFX" Plugins)
set(folders "")
foreach(b IN LISTS bundles)
  list(APPEND folders ${b}.ofx.bundle)
endforeach()
expect_entries("${PREFIX}/OFX/Plugins" ${folders})
foreach(b IN LISTS bundles)
  set(bin Contents/Linux-x86-64/${b}.ofx)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${BUILD}/${b}.ofx.bundle/${bin}"
                          "${PREFIX}/OFX/Plugins/${b}.ofx.bundle/${bin}" RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "installed ${b} binary differs from the built one (or is missing)")
  endif()
  if(NOT IS_DIRECTORY "${PREFIX}/OFX/Plugins/${b}.ofx.bundle/Contents/Resources")
    message(FATAL_ERROR "installed ${b} has no Contents/Resources")
  endif()
endforeach()

# The installed command finds the installed bundle by itself.
set(cmd ${CMAKE_COMMAND} -E env --unset=OFX_PLUGIN_PATH "${PREFIX}/bin/tavelund-render")
execute_process(COMMAND ${cmd} --list RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "dither  com\\.tavelundfx\\.dither")
  message(FATAL_ERROR "installed tavelund-render --list failed (${rc}):\n${err}")
endif()

# Without the installed bundle it does not fall back to the build tree, and says where it looked
# (unless this machine has one in the standard folder, which it would rightly take).
if(EXISTS /usr/OFX/Plugins/TavelundFX.ofx.bundle)
  file(REMOVE_RECURSE "${PREFIX}")
  return()
endif()
file(RENAME "${PREFIX}/OFX/Plugins/TavelundFX.ofx.bundle" "${PREFIX}/OFX/Plugins/moved-away")
execute_process(COMMAND ${cmd} --list RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REAL_PATH "${PREFIX}/OFX/Plugins" plugins)
string(FIND "${err}" "looked in:" at_list)
string(FIND "${err}" "\n  ${plugins}/TavelundFX.ofx.bundle\n" at_prefix)
string(FIND "${err}" "\n  /usr/OFX/Plugins/TavelundFX.ofx.bundle" at_standard)
if(NOT rc EQUAL 4 OR at_list EQUAL -1 OR at_prefix EQUAL -1 OR at_standard EQUAL -1)
  message(FATAL_ERROR "without its bundle the installed command gave (${rc}):\n${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
