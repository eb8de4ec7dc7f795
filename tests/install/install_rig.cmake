# Shared by the install checks: installs BUILD into PREFIX (emptied first), stopping with cmake's
# own output when the install fails, and gives expect_entries(dir names...), which stops unless dir
# holds exactly the given entries.
string(REPLACE "|" ";" bundles "${BUNDLES}")
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()

function(expect_entries dir)
  file(GLOB have RELATIVE "${dir}" "${dir}/*")
  list(SORT have)
  set(want ${ARGN})
  list(SORT want)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "${dir} holds [${have}], expected [${want}]")
  endif()
endfunction()
