# docs/architecture.md shows the module graph in the fenced block under its heading "Module
# graph"; it must be exactly what the layering check prints, so that the page cannot drift from
# the DEPS the build declares.
#
#   cmake -DSOURCE_DIR=<source> -P ArchitectureGraph.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCE_DIR} -DPRINT_GRAPH=ON
                        -P "${SOURCE_DIR}/cmake/CheckModuleLayering.cmake"
  RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The layering check failed, so it printed no graph: ${err}")
endif()

set(page "${SOURCE_DIR}/docs/architecture.md")
file(READ "${page}" text)
string(FIND "${text}" "\n## Module graph\n" heading)
if(heading EQUAL -1)
  message(FATAL_ERROR "${page} has no \"## Module graph\" section")
endif()
string(SUBSTRING "${text}" ${heading} -1 section)
# The first fenced block of the section, without its fences.
if(NOT section MATCHES "\n```[a-z]*\n(([^`][^\n]*\n)*)```")
  message(FATAL_ERROR "The \"Module graph\" section of ${page} holds no fenced block")
endif()
set(shown "${CMAKE_MATCH_1}")

if(NOT shown STREQUAL printed)
  # The graph as printed, line for line, ready to go into the page.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${printed}")
  message(FATAL_ERROR "The module graph of ${page} is not the one the layering check prints (above; "
    "cmake -DSOURCE_DIR=. -DPRINT_GRAPH=ON -P cmake/CheckModuleLayering.cmake prints it): put it in the page's fenced block")
endif()
message(STATUS "docs/architecture.md shows the module graph the layering check prints")
