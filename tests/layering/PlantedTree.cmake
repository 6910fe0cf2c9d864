# check_planted(<path from the source root> <text> <sentence>): copies the source tree, writes
# <text> to <path> in the copy (a new file, or in place of one) and checks the copy as the real
# tree is checked. Fails unless the layering check fails and names the path with <sentence>.
# Needs SOURCE_DIR and WORK_DIR (a scratch folder).

function(check_planted relative text sentence)
  set(copy "${WORK_DIR}/planted")
  file(REMOVE_RECURSE "${copy}")
  file(MAKE_DIRECTORY "${copy}")
  file(COPY "${SOURCE_DIR}/Sources" "${SOURCE_DIR}/cmake" DESTINATION "${copy}")
  file(WRITE "${copy}/${relative}" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${copy} -P "${copy}/cmake/CheckModuleLayering.cmake"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${copy}")
  if(result EQUAL 0)
    message(FATAL_ERROR "The layering check passed a tree with ${relative} planted")
  endif()
  string(FIND "${err}" "${relative}: ${sentence}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "The layering check did not name ${relative}: ${err}")
  endif()
endfunction()
