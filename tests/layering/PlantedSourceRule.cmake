# The source-rules check must fail on a rule broken in a copy of the source tree: one planted line
# at a time, each in a file of its own, checked as the real tree is checked, and a count raised by
# one planted line.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P PlantedSourceRule.cmake

cmake_minimum_required(VERSION 3.25)

# check_planted_rule(<path from the source root> <text> <what the check must print>): fails unless
# the check of a copy with <text> written to <path> fails and prints <what>.
function(check_planted_rule relative text expected)
  set(copy "${WORK_DIR}/planted-rule")
  file(REMOVE_RECURSE "${copy}")
  file(MAKE_DIRECTORY "${copy}")
  file(COPY "${SOURCE_DIR}/Sources" "${SOURCE_DIR}/cmake" DESTINATION "${copy}")
  file(WRITE "${copy}/${relative}" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${copy} -P "${copy}/cmake/CheckSourceRules.cmake"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${copy}")
  if(result EQUAL 0)
    message(FATAL_ERROR "The source-rules check passed a tree with ${relative} planted")
  endif()
  string(REGEX REPLACE "\n *" " " err "${err}")
  string(FIND "${err}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "The source-rules check did not say \"${expected}\": ${err}")
  endif()
  message(STATUS "Refused as it should: ${expected}")
endfunction()

# check_clean_plant(<path from the source root> <text>): fails unless the check passes a copy with
# <text> written to <path>.
function(check_clean_plant relative text)
  set(copy "${WORK_DIR}/planted-rule")
  file(REMOVE_RECURSE "${copy}")
  file(MAKE_DIRECTORY "${copy}")
  file(COPY "${SOURCE_DIR}/Sources" "${SOURCE_DIR}/cmake" DESTINATION "${copy}")
  file(WRITE "${copy}/${relative}" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${copy} -P "${copy}/cmake/CheckSourceRules.cmake"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${copy}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The source-rules check refused ${relative}, which breaks no rule: ${err}")
  endif()
endfunction()

set(clock "reads the wall clock outside the one clock: take the time from Clock::system() or from the Clock the caller hands in (VantlePlatform/Base/Clock.h)")
set(bridge "names the agent bridge's error outside the agent modules (VantleAgentProtocol, VantleAgent, Vantle/Lanes): throw the error type of this file's own module")

check_planted_rule("Sources/Vantle/Recovery/Phrase/PlantedClock.cpp"
  "#include <chrono>\nauto planted() { return std::chrono::system_clock::now(); }\n"
  "Sources/Vantle/Recovery/Phrase/PlantedClock.cpp: ${clock}")
# Beside the clock, in its own folder, is still outside it.
check_planted_rule("Sources/VantlePlatform/Base/PlantedClock.h"
  "inline auto planted() { return std::chrono::system_clock::now(); }\n"
  "Sources/VantlePlatform/Base/PlantedClock.h: ${clock}")
check_planted_rule("Sources/VantleBulkProtocol/PlantedRefusal.cpp"
  "#include \"VantleAgentProtocol/AgentBridgeError.h\"\nvoid planted() { throw vantle::AgentBridgeError::invalid(\"No\"); }\n"
  "Sources/VantleBulkProtocol/PlantedRefusal.cpp: ${bridge}")
# A folder whose name begins as an agent module's does is not one.
check_planted_rule("Sources/VantleAgentProtocolExtras/PlantedRefusal.cpp"
  "void planted() { throw vantle::AgentBridgeError::io(\"No\"); }\n"
  "Sources/VantleAgentProtocolExtras/PlantedRefusal.cpp: ${bridge}")
# A bundle path in code is refused; in a comment it is a description.
check_planted_rule("Sources/Vantle/Update/PlantedLayout.cpp"
  "const char* planted = \"Contents/MacOS/Vantle\";\n"
  "Sources/Vantle/Update/PlantedLayout.cpp: spells a path inside the bundle")
check_planted_rule("Sources/Vantle/Update/PlantedPath.h"
  "#include <filesystem>\nstd::filesystem::path plantedFolderURL();\n"
  "Sources/Vantle/Update/PlantedPath.h: names a std::filesystem::path ...URL")
# A document built by hand counts, unless a line says why.
check_planted_rule("Sources/Vantle/Update/PlantedDocument.cpp"
  "vantle::BridgeJSONValue planted() { return vantle::BridgeJSONValue::object(); }\n"
  "cmake/SourceCounts.txt: hand-written-encoders rose from")
check_clean_plant("Sources/Vantle/Update/PlantedDocument.cpp"
  "// Hand-written: the receipt's members depend on the run.\nvantle::BridgeJSONValue planted() { return vantle::BridgeJSONValue::object(); }\n")
# A count that falls asks for its number to come down: one hand-written encoder emptied.
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/Sources/*.cpp")
list(SORT sources)
set(encoder "")
foreach(source ${sources})
  file(READ "${SOURCE_DIR}/${source}" text)
  if(text MATCHES "BridgeJSONValue::object\\(\\)" AND NOT text MATCHES "// Hand-written: ")
    set(encoder "${source}")
    break()
  endif()
endforeach()
if(NOT encoder)
  message(FATAL_ERROR "No hand-written encoder is left to empty: take hand-written-encoders out of the table")
endif()
check_planted_rule("${encoder}" "" "cmake/SourceCounts.txt: hand-written-encoders fell from")

# What the rules leave alone: a bundle path in a comment, a URL held as text.
check_clean_plant("Sources/Vantle/Update/PlantedNote.cpp"
  "// Starts <bundle>/Contents/MacOS/Vantle; \"Contents/Resources\" holds the policy.\nint planted = 0;\n")
check_clean_plant("Sources/Vantle/Relay/PlantedServer.h"
  "#include <string>\nstruct Planted { std::string relayServerURL; };\n")
message(STATUS "Every planted break of a source rule fails the source-rules check")
