# The layering check must fail on an arrow planted back up between two feature folders: an include
# of a folder above, in a feature folder of the core and of the windows, between two sub-modules
# of one feature and between two folders of the credential proofs, and a DEPS that closes a
# circle. A copy of the source tree with one planted file at a time, checked as the real one.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P PlantedBackArrow.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/PlantedTree.cmake")

# The item store's door included from the entry's lane table would be fine; the other way round
# is the back arrow.
check_planted("Sources/Vantle/Keychain/PlantedBackArrow.cpp"
  "#include \"Vantle/Entry/AppEntry.h\"\n" "includes Vantle/Entry, which VantleKeychain does not declare")
# A catalog type that reaches into the vault model above it.
check_planted("Sources/Vantle/Catalog/PlantedBackArrow.h"
  "#pragma once\n#include \"Vantle/VaultModel/VaultModel.h\"\n" "includes Vantle/VaultModel, which VantleCatalog does not declare")
# The shell's shared pieces may not reach the composition root.
check_planted("Sources/VantleUI/Shell/PlantedBackArrow.cpp"
  "#include \"VantleUI/App/VantleApp.h\"\n" "includes VantleUI/App, which VantleUIShell does not declare")
# An operator credential's own module may not reach the transfer built on it.
check_planted("Sources/Vantle/Operator/Credentials/PlantedBackArrow.cpp"
  "#include \"Vantle/Operator/Transfer/OperatorTransfer.h\"\n"
  "includes Vantle/Operator/Transfer, which VantleOperatorCredentials does not declare")
# The proofs' lowest words may not reach the plans above them.
check_planted("Sources/VantleCredentialProofs/Coordinates/PlantedBackArrow.cpp"
  "#include \"VantleCredentialProofs/Plans/CredentialPlan.h\"\n"
  "includes VantleCredentialProofs/Plans, which VantleCredentialProofsCoordinates does not declare")
# A DEPS that declares the arrow back closes a circle, which the check names even without an
# include along it.
check_planted("Sources/Vantle/Keychain/CMakeLists.txt"
  "vantle_module(VantleKeychain DEPS VantleCustodyClient VantleEntry)\n" "VantleKeychain reaches itself through its DEPS")
message(STATUS "Every planted back arrow between feature folders fails the layering check")
