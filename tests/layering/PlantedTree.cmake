# check_planted(<path from the source root> <text> <sentence>): writes <text> to <path> in a copy
# of the source tree (a new file, or in place of one) and checks the copy as the real tree is
# checked; the copy is made once per run and each planted file is taken out again afterwards, so
# that every case starts from the real tree. Fails unless the layering check fails and names the
# path with <sentence>. Needs SOURCE_DIR and WORK_DIR (a scratch folder).

function(check_planted relative text sentence)
  set(copy "${WORK_DIR}/planted")
  get_property(copied GLOBAL PROPERTY VANTLE_PLANTED_TREE_COPIED)
  if(NOT copied)
    file(REMOVE_RECURSE "${copy}")
    file(MAKE_DIRECTORY "${copy}")
    file(COPY "${SOURCE_DIR}/Sources" "${SOURCE_DIR}/cmake" DESTINATION "${copy}")
    set_property(GLOBAL PROPERTY VANTLE_PLANTED_TREE_COPIED TRUE)
  endif()
  set(planted_file "${copy}/${relative}")
  set(had_original FALSE)
  if(EXISTS "${planted_file}")
    file(READ "${planted_file}" original)
    set(had_original TRUE)
  endif()
  file(WRITE "${planted_file}" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${copy} -P "${copy}/cmake/CheckModuleLayering.cmake"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(had_original)
    file(WRITE "${planted_file}" "${original}")
  else()
    file(REMOVE "${planted_file}")
  endif()
  if(result EQUAL 0)
    message(FATAL_ERROR "The layering check passed a tree with ${relative} planted")
  endif()
  string(FIND "${err}" "${relative}: ${sentence}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "The layering check did not name ${relative}: ${err}")
  endif()
endfunction()
