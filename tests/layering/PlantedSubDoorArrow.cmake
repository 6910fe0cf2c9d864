# The layering check must hold the platform's sub-doors to their DEPS as it holds every module: an
# include planted into each sub-door of a sub-door it does not declare (nor reach through the ones
# it does), an include of the top-level platform from below it, and a DEPS that closes a circle
# among the sub-doors. A copy of the source tree with one planted file at a time, checked as the
# real one.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P PlantedSubDoorArrow.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/PlantedTree.cmake")

# <sub-door> <the header planted into it, of a sub-door it does not reach>
set(planted
  "Base|Crypto/Sha256.h"
  "Crypto|Files/PrivateFiles.h"
  "TestHooks|Files/UserFolders.h"
  "Text|Files/FileDescriptor.h"
  "Files|Net/UnixSocket.h"
  "Net|Process/ChildProcess.h"
  "Process|ItemStore/KeychainItems.h"
  "ItemStore|Process/ChildProcess.h"
  "CodeIdentity|Session/UserDefaults.h"
  "Session|CodeIdentity/BundleTree.h"
  "TPM|Files/FileDescriptor.h")

# Every sub-door gets its planted include: a sub-door added later must be added above.
file(GLOB door_lists RELATIVE "${SOURCE_DIR}/Sources/VantlePlatform" "${SOURCE_DIR}/Sources/VantlePlatform/*/CMakeLists.txt")
foreach(door_list ${door_lists})
  get_filename_component(door "${door_list}" DIRECTORY)
  set(rows "${planted}")
  list(FILTER rows INCLUDE REGEX "^${door}\\|")
  if(NOT rows)
    message(FATAL_ERROR "The sub-door ${door} has no planted include in PlantedSubDoorArrow.cmake")
  endif()
endforeach()

foreach(row ${planted})
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 door)
  list(GET row 1 header)
  string(REGEX REPLACE "/.*" "" included "${header}")
  check_planted("Sources/VantlePlatform/${door}/PlantedArrow.cpp"
    "#include \"VantlePlatform/${header}\"\n"
    "includes VantlePlatform/${included}, which VantlePlatform${door} does not declare")
endforeach()

# A sub-door may not reach up into the top-level platform, which links every sub-door.
check_planted("Sources/VantlePlatform/Files/PlantedArrow.h"
  "#pragma once\n#include \"VantlePlatform/CodeSignatureCheck.h\"\n" "includes VantlePlatform, which VantlePlatformFiles does not declare")
# A DEPS that declares the arrow back closes a circle, which the check names even without an
# include along it.
check_planted("Sources/VantlePlatform/Files/CMakeLists.txt"
  "vantle_module(VantlePlatformFiles DEPS VantlePlatformBase VantlePlatformNet)\n" "VantlePlatformFiles reaches itself through its DEPS")
message(STATUS "Every planted arrow between the platform's sub-doors fails the layering check")
