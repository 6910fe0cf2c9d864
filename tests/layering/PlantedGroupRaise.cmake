# The layering check must fail on a raise of the protected group planted outside the platform's
# store scope: a copy of the source tree with one planted file at a time, checked as the real one.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P PlantedGroupRaise.cmake

cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/PlantedTree.cmake")

set(raises "raises the protected group outside the platform's store scope")
set(changes "changes a group id outside ProtectedGroup.cpp")
check_planted("Sources/Vantle/Keychain/PlantedRaise.cpp"
  "#include \"VantlePlatform/Net/ProtectedGroup.h\"\nvoid planted() { const vantle::ProtectedGroup::Scope raised; }\n" "${raises}")
check_planted("Sources/VantleUI/App/PlantedRaise.cpp" "namespace vantle { using namespace ProtectedGroup; }\n" "${raises}")
check_planted("Sources/VantlePlatform/PlantedRaise.cpp" "void planted() { ::syscall(SYS_setresgid, -1, 0, -1); }\n" "${changes}")
check_planted("Sources/VantleAgent/PlantedRaise.cpp" "void planted() { (void)setegid(0); }\n" "${changes}")
message(STATUS "Every planted raise of the protected group fails the layering check")
