# The layering check must fail on a raise of the protected group planted outside the platform's
# store scope: a copy of the source tree with one planted file at a time, checked as the real one.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P PlantedGroupRaise.cmake

cmake_minimum_required(VERSION 3.25)

function(check_planted relative text sentence)
  set(copy "${WORK_DIR}/planted")
  file(REMOVE_RECURSE "${copy}")
  file(MAKE_DIRECTORY "${copy}")
  file(COPY "${SOURCE_DIR}/Sources" "${SOURCE_DIR}/assist-server" "${SOURCE_DIR}/cmake" DESTINATION "${copy}")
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

set(raises "raises the protected group outside the platform's store scope")
set(changes "changes a group id outside ProtectedGroup.cpp")
check_planted("Sources/Vantle/Keychain/PlantedRaise.cpp"
  "#include \"VantlePlatform/ProtectedGroup.h\"\nvoid planted() { const vantle::ProtectedGroup::Scope raised; }\n" "${raises}")
check_planted("Sources/VantleUI/App/PlantedRaise.cpp" "namespace vantle { using namespace ProtectedGroup; }\n" "${raises}")
check_planted("Sources/VantlePlatform/PlantedRaise.cpp" "void planted() { ::syscall(SYS_setresgid, -1, 0, -1); }\n" "${changes}")
check_planted("Sources/VantleAgent/PlantedRaise.cpp" "void planted() { (void)setegid(0); }\n" "${changes}")
message(STATUS "Every planted raise of the protected group fails the layering check")
