# The layering check must fail on two libraries of the protocol layer that reach each other, even
# when every module declares what it includes and the include sits in a source: the credential
# proofs' generation declaring the operator protocol, built on the proofs' probes, and including
# its catalog from a .cpp. A copy of the source tree with both files planted, checked as the real
# one.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P PlantedLibraryCircle.cmake

cmake_minimum_required(VERSION 3.25)

set(copy "${WORK_DIR}/planted")
file(REMOVE_RECURSE "${copy}")
file(MAKE_DIRECTORY "${copy}")
file(COPY "${SOURCE_DIR}/Sources" "${SOURCE_DIR}/cmake" DESTINATION "${copy}")
file(WRITE "${copy}/Sources/VantleCredentialProofs/Generation/CMakeLists.txt"
  "vantle_module(VantleCredentialProofsGeneration READS_OUTSIDE_INPUT DEPS VantleOperatorProtocol VantleCredentialProofsCoordinates)\n")
file(WRITE "${copy}/Sources/VantleCredentialProofs/Generation/PlantedLibraryCircle.cpp"
  "#include \"VantleOperatorProtocol/OperatorCredentialCatalog.h\"\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${copy} -P "${copy}/cmake/CheckModuleLayering.cmake"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${copy}")
if(result EQUAL 0)
  message(FATAL_ERROR "The layering check passed two libraries that reach each other through a source's include")
endif()
set(expected "Sources/VantleCredentialProofs/Generation/PlantedLibraryCircle.cpp: includes VantleOperatorProtocol from VantleCredentialProofs, which VantleOperatorProtocol is built on: the two libraries reach each other")
string(FIND "${out}${err}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The layering check failed without naming the circle:\n${out}${err}")
endif()
string(FIND "${out}${err}" "does not declare" undeclared)
if(NOT undeclared EQUAL -1)
  message(FATAL_ERROR "The planted tree should declare every include it makes:\n${out}${err}")
endif()
message(STATUS "Two libraries that reach each other through a source's include fail the layering check")
