# Writes the linker options that make the app executable carry what the windows library uses of
# the core: one -Wl,--undefined=<symbol> for every symbol the library leaves for the executable to
# define (those without a version: the toolkit's, the C and C++ runtimes' all carry one), so that
# the linker takes exactly those objects of the core archives, and no more, into the executable.
# The compiler driver reads the file and hands each option to the linker, gcc and clang alike
# (clang also expands a response file that is meant for the linker, so it takes driver options).
#
# It also writes the executable's dynamic list: the symbols it exports. Those are the ones the
# library leaves undefined and the ones it defines itself (its copies of the core's inline
# functions, their statics and type records), so that each of those binds to the executable's one
# copy when the library is loaded, as it would if the executable exported everything; the linker
# exports only what the executable defines of them. The rest stays the executable's own: every
# exported symbol is one more the loader looks through at each start of every program the
# executable runs as, a lane read's among them.
#
#   cmake -DNM=<nm> -DLIBRARY=<libVantleWindows.so> -DOUTPUT=<response file> -DDYNAMIC_LIST=<file> -P WindowsLibraryImports.cmake
#
# Each file is rewritten only when its content changes, so that an unchanged set of imports does
# not relink the executable.

cmake_minimum_required(VERSION 3.25)
foreach(required NM LIBRARY OUTPUT DYNAMIC_LIST)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()
execute_process(COMMAND "${NM}" -D "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols of ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(options "")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *U ([^@ ]+)$")
    string(APPEND options "-Wl,--undefined=${CMAKE_MATCH_1}\n")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[0-9a-f]+ [A-Za-z] ([^@ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)
# Quoted, each name is taken as it is written, never as a pattern.
set(dynamic_list "{\n")
foreach(symbol IN LISTS exported)
  string(APPEND dynamic_list "  \"${symbol}\";\n")
endforeach()
string(APPEND dynamic_list "};\n")

function(write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" existing)
    if(existing STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()
write_if_changed("${OUTPUT}" "${options}")
write_if_changed("${DYNAMIC_LIST}" "${dynamic_list}")
