# Writes the linker options that make the app executable carry what the windows library uses of
# the core: one -Wl,--undefined=<symbol> for every symbol the library leaves for the executable to
# define (those without a version: the toolkit's, the C and C++ runtimes' all carry one), so that
# the linker takes exactly those objects of the core archives, and no more, into the executable.
# The compiler driver reads the file and hands each option to the linker, gcc and clang alike
# (clang also expands a response file that is meant for the linker, so it takes driver options).
#
#   cmake -DNM=<nm> -DLIBRARY=<libVantleWindows.so> -DOUTPUT=<response file> -P WindowsLibraryImports.cmake
#
# The file is rewritten only when its content changes, so that an unchanged set of imports does
# not relink the executable.

cmake_minimum_required(VERSION 3.25)
foreach(required NM LIBRARY OUTPUT)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the imports of ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(options "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *U ([^@ ]+)$")
    string(APPEND options "-Wl,--undefined=${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
  if(existing STREQUAL options)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${options}")
