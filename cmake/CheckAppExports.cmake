# Fails when the app executable's exports are not exactly what the libraries it loads bind to. The
# windows library's references into the core, and its own copies of the core's inline functions,
# their statics and type records, must each meet the executable's one copy when it is loaded (as
# must the test build's HTTP library's two references to the test hooks); anything else the
# executable exports is one more name the loader looks through at every start of every lane.
#
#   cmake -DNM=<nm> -DPROGRAM=<the app executable> "-DLIBRARIES=<libVantleWindows.so>;<libVantleHTTP.so>" -P CheckAppExports.cmake

cmake_minimum_required(VERSION 3.25)
foreach(required NM PROGRAM LIBRARIES)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()

# symbols(<out> <types> <nm options and file>): the names nm lists with one of the type letters in
# <types>, those with a version (the system's) left out.
function(symbols out types)
  execute_process(COMMAND "${NM}" ${ARGN} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list the symbols: nm ${ARGN}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f ]* ([${types}]) ([^@ ]+)(@.*)?$" AND NOT CMAKE_MATCH_3)
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# What the libraries name: what each leaves to be defined (unversioned, so not the system's) and
# what each defines itself.
set(named "")
foreach(library IN LISTS LIBRARIES)
  symbols(names "UABDRTVWu" -D "${library}")
  list(APPEND named ${names})
endforeach()
# What the executable defines with outside linkage, exported or not, and what it exports.
symbols(defined "BDRTVWu" "${PROGRAM}")
symbols(exported "BDRTVWu" -D --defined-only "${PROGRAM}")
if(NOT defined)
  message(FATAL_ERROR "${PROGRAM} has no symbol table to check")
endif()

# Looked up by name: a variable for each name of a set.
foreach(name IN LISTS defined)
  set("defined:${name}" TRUE)
endforeach()
foreach(name IN LISTS exported)
  set("exported:${name}" TRUE)
endforeach()
foreach(name IN LISTS named)
  set("named:${name}" TRUE)
endforeach()
set(unexported "")
foreach(name IN LISTS named)
  if(DEFINED "defined:${name}" AND NOT DEFINED "exported:${name}")
    list(APPEND unexported "${name}")
  endif()
endforeach()
set(extra "")
foreach(name IN LISTS exported)
  if(NOT DEFINED "named:${name}" AND name MATCHES "vantle")
    list(APPEND extra "${name}")
  endif()
endforeach()
if(unexported)
  list(JOIN unexported "\n  " shown)
  message(FATAL_ERROR "the app executable keeps to itself what the libraries it loads bind to:\n  ${shown}")
endif()
if(extra)
  list(LENGTH extra count)
  list(SUBLIST extra 0 10 first)
  list(JOIN first "\n  " shown)
  message(FATAL_ERROR "the app executable exports ${count} symbols of the core the libraries it loads do not name, among them:\n  ${shown}")
endif()
