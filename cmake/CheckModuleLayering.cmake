# Fails when the source tree breaks its layering:
#   - a file in Sources/<M>/ (or assist-server/) includes a header of a module that M does not
#     declare, directly or through the modules it declares (the DEPS of its vantle_module);
#   - a file outside Sources/VantlePlatform/ includes an operating-system, OpenSSL, libcurl or ICU
#     header. The platform layer is the one door to those; the few files that must reach past it
#     are named, each with its reason, in cmake/PlatformIncludeAllowList.txt;
#   - code outside ProtectedGroup.cpp changes a group id, or code outside the platform's store,
#     spawn, socket and installed-file code opens a ProtectedGroup::Scope (the group is raised
#     only at the door).
#
#   cmake -DSOURCE_DIR=<source> -P CheckModuleLayering.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is required")
endif()

# Folders of our code and the module each one builds.
file(GLOB module_lists "${SOURCE_DIR}/Sources/*/CMakeLists.txt")
list(APPEND module_lists "${SOURCE_DIR}/assist-server/CMakeLists.txt")

set(folders "")
foreach(list_file ${module_lists})
  get_filename_component(folder_path "${list_file}" DIRECTORY)
  get_filename_component(folder "${folder_path}" NAME)
  file(READ "${list_file}" text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(target "")
  set(deps "")
  # The library of the folder, or for a folder with only an executable, the executable.
  if(text MATCHES "vantle_module\\( *([A-Za-z0-9_]+)([^)]*)\\)")
    set(target "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
  elseif(text MATCHES "vantle_bundle_executable\\( *([A-Za-z0-9_-]+)([^)]*)\\)")
    set(target "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
  else()
    continue()
  endif()
  if(rest MATCHES "DEPS (.*)$")
    string(REPLACE " " ";" deps "${CMAKE_MATCH_1}")
  endif()
  list(APPEND folders "${folder}")
  set(folder_of_${target} "${folder}")
  set(target_of_${folder} "${target}")
  set(deps_of_${folder} "${deps}")
  set(path_of_${folder} "${folder_path}")
endforeach()

# Declared folders of each folder: its own, and those of its DEPS that are ours, transitively.
foreach(folder ${folders})
  set(reached "${folder}")
  set(pending "${folder}")
  while(pending)
    list(POP_FRONT pending current)
    foreach(dep ${deps_of_${current}})
      if(DEFINED folder_of_${dep})
        set(dep_folder "${folder_of_${dep}}")
        if(NOT dep_folder IN_LIST reached)
          list(APPEND reached "${dep_folder}")
          list(APPEND pending "${dep_folder}")
        endif()
      endif()
    endforeach()
  endwhile()
  set(allowed_${folder} "${reached}")
endforeach()

# The named exceptions: "<path from the source root> <header> <reason>" per line.
set(allow_entries "")
file(STRINGS "${SOURCE_DIR}/cmake/PlatformIncludeAllowList.txt" allow_lines)
foreach(line ${allow_lines})
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([^ ]+) +([^ ]+) +[^ ].*$")
    message(FATAL_ERROR "PlatformIncludeAllowList.txt: each entry needs a path, a header and a reason: ${line}")
  endif()
  list(APPEND allow_entries "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
endforeach()

set(system_header_pattern
  "^(sys/|linux/|netinet/|arpa/|net/|openssl/|curl/|unicode/|security/|systemd/)|^(unistd|fcntl|pthread|signal|poll|dirent|pwd|grp|time|spawn|termios|dlfcn|netdb|sched|syslog|utmp|ifaddrs|shadow|paths|err|link|elf|execinfo|ucontext|semaphore|mqueue|aio|glob|fnmatch|wordexp|ftw|libgen|malloc)\\.h$")

set(faults "")
foreach(folder ${folders})
  file(GLOB_RECURSE files "${path_of_${folder}}/*.h" "${path_of_${folder}}/*.cpp")
  foreach(file ${files})
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(include ${includes})
      if(include MATCHES "#[ \t]*include[ \t]*\"([A-Za-z0-9_-]+)/[^\"]*\"")
        set(included_folder "${CMAKE_MATCH_1}")
        if(included_folder IN_LIST folders AND NOT included_folder IN_LIST allowed_${folder})
          list(APPEND faults "${relative}: includes ${included_folder}, which ${target_of_${folder}} does not declare")
        endif()
      elseif(include MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(header "${CMAKE_MATCH_1}")
        if(NOT folder STREQUAL "VantlePlatform" AND header MATCHES "${system_header_pattern}")
          if(NOT "${relative}|${header}" IN_LIST allow_entries)
            list(APPEND faults "${relative}: includes <${header}> outside the platform layer")
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# The protected group is raised in one place: only ProtectedGroup.cpp may change a group id, and
# only the platform's store, spawn, socket and installed-file code may open a ProtectedGroup::Scope.
set(group_change_pattern "(^|[^A-Za-z0-9_])((setresgid|setregid|setegid|setgid|setfsgid)[ \t]*\\(|(SYS|__NR)_set[a-z]*gid)")
set(group_scope_pattern "ProtectedGroup::Scope|namespace[ \t]+[A-Za-z:]*ProtectedGroup[ \t]*;")
set(group_changers "Sources/VantlePlatform/ProtectedGroup.cpp")
set(group_scope_users
  "Sources/VantlePlatform/ProtectedGroup.h"
  "Sources/VantlePlatform/ProtectedGroup.cpp"
  "Sources/VantlePlatform/KeychainItems.cpp"
  "Sources/VantlePlatform/ProtectedFolder.cpp"
  "Sources/VantlePlatform/ChildProcess.cpp"
  "Sources/VantlePlatform/UnixSocket.cpp")
foreach(folder ${folders})
  file(GLOB_RECURSE files "${path_of_${folder}}/*.h" "${path_of_${folder}}/*.cpp")
  foreach(file ${files})
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    # Code only: what the comments say of the group does not count.
    file(READ "${file}" code)
    string(REGEX REPLACE "//[^\n]*" "" code "${code}")
    if(code MATCHES "${group_change_pattern}" AND NOT relative IN_LIST group_changers)
      list(APPEND faults "${relative}: changes a group id outside ProtectedGroup.cpp")
    endif()
    if(code MATCHES "${group_scope_pattern}" AND NOT relative IN_LIST group_scope_users)
      list(APPEND faults "${relative}: raises the protected group outside the platform's store scope")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "The module layering is broken:\n  ${listed}")
endif()
message(STATUS "Every include keeps to the module arrows and the platform door")
