# Fails when the source tree breaks its layering:
#   - a file in a module folder includes a header of a module that the folder's module does not
#     declare, directly or through the modules it declares (the DEPS of its vantle_module). The
#     module folders are Sources/<M>/, the feature folders Sources/Vantle/<Feature>/ and
#     Sources/VantleUI/<Feature>/ (each its own module; "Vantle/<Feature>/X.h" is a header of the
#     folder Vantle/<Feature>; a feature folder's sub-modules, Sources/Vantle/<Feature>/<Sub>/,
#     are module folders of their own the same way). The platform's sub-doors, Sources/VantlePlatform/<Door>/, are
#     module folders the same way ("VantlePlatform/Crypto/X.h" is a header of the folder
#     VantlePlatform/Crypto), and the top-level Sources/VantlePlatform/ is the module of what is
#     left in it. No exception is allowed between them;
#   - the declared DEPS of our modules run in a circle (a module that reaches itself);
#   - two libraries of the protocol layer (the first component below Sources/, the core's and the
#     windows' feature folders aside) reach each other, through the includes of any header or
#     source of their modules;
#   - a file outside Sources/VantlePlatform/ (the platform and its sub-doors) includes an
#     operating-system, OpenSSL, libcurl or ICU header. The platform layer is the one door to
#     those; the few files that must reach past it are named, each with its reason, in
#     cmake/PlatformIncludeAllowList.txt;
#   - code outside ProtectedGroup.cpp changes a group id, or code outside the platform's store,
#     spawn, socket and installed-file code opens a ProtectedGroup::Scope (the group is raised
#     only at the door).
#
#   cmake -DSOURCE_DIR=<source> [-DPRINT_GRAPH=ON] -P CheckModuleLayering.cmake
#
# With PRINT_GRAPH=ON the script also prints the module graph on standard output, one line per
# module in the order of the arrows (a module after every module it declares):
# "<module> -> <its declared modules of ours, in the same order>". docs/architecture.md holds
# that output, and a test compares the two.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is required")
endif()

# Folders of our code and the module each one builds. A folder's name is its path below Sources/
# ("VantlePlatform", "Vantle/Entry").
file(GLOB module_lists "${SOURCE_DIR}/Sources/*/CMakeLists.txt" "${SOURCE_DIR}/Sources/*/*/CMakeLists.txt"
  "${SOURCE_DIR}/Sources/*/*/*/CMakeLists.txt")
list(SORT module_lists)

set(folders "")
set(targets "")
foreach(list_file ${module_lists})
  get_filename_component(folder_path "${list_file}" DIRECTORY)
  file(RELATIVE_PATH folder "${SOURCE_DIR}/Sources" "${folder_path}")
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
  # DEPS and PRIVATE_DEPS alike: what the module's sources may include.
  if(rest MATCHES "DEPS (.*)$")
    string(REPLACE "PRIVATE_DEPS" "" rest "${CMAKE_MATCH_1}")
    string(STRIP "${rest}" rest)
    string(REGEX REPLACE " +" ";" deps "${rest}")
  endif()
  list(APPEND folders "${folder}")
  list(APPEND targets "${target}")
  set(folder_of_${target} "${folder}")
  set(target_of_${folder} "${target}")
  set(deps_of_${folder} "${deps}")
  set(path_of_${folder} "${folder_path}")
  file(RELATIVE_PATH list_of_${folder} "${SOURCE_DIR}" "${list_file}")
endforeach()

# The folder an include names: "Vantle/Operator/Transfer/X.h" is the sub-module folder
# Vantle/Operator/Transfer when there is one, "Vantle/Entry/X.h" the feature folder Vantle/Entry
# when there is one, else the first component names the folder.
function(included_folder include_path result)
  set(found "")
  if(include_path MATCHES "^([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/")
    set(nested "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}/${CMAKE_MATCH_3}")
    if(nested IN_LIST folders)
      set(found "${nested}")
    endif()
  endif()
  if(NOT found AND include_path MATCHES "^([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/")
    set(nested "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
    if(nested IN_LIST folders)
      set(found "${nested}")
    endif()
  endif()
  if(NOT found AND include_path MATCHES "^([A-Za-z0-9_-]+)/")
    if(CMAKE_MATCH_1 IN_LIST folders)
      set(found "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

# The files of a folder: below it, except those of a module folder nested in it.
foreach(folder ${folders})
  file(GLOB_RECURSE files "${path_of_${folder}}/*.h" "${path_of_${folder}}/*.cpp")
  foreach(other ${folders})
    if(other MATCHES "^${folder}/")
      list(FILTER files EXCLUDE REGEX "^${path_of_${other}}/")
    endif()
  endforeach()
  set(files_of_${folder} "${files}")
endforeach()

set(faults "")

# Declared folders of each folder: its own, and those of its DEPS that are ours, transitively. A
# folder that reaches itself again closes a circle of DEPS.
foreach(folder ${folders})
  set(reached "${folder}")
  set(pending "${folder}")
  while(pending)
    list(POP_FRONT pending current)
    foreach(dep ${deps_of_${current}})
      if(DEFINED folder_of_${dep})
        set(dep_folder "${folder_of_${dep}}")
        if(dep_folder STREQUAL folder)
          list(APPEND faults "${list_of_${folder}}: ${target_of_${folder}} reaches itself through its DEPS (${target_of_${current}} declares it)")
        endif()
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

# The library a folder belongs to in the protocol layer: its first component (the credential
# proofs' sub-modules are one library, VantleCredentialProofs); none for the core's and the
# windows' feature folders, whose arrows the DEPS above judge one feature at a time.
function(library_family folder result)
  string(REGEX MATCH "^[A-Za-z0-9_-]+" first "${folder}")
  if(first STREQUAL "Vantle" OR first STREQUAL "VantleUI")
    set(first "")
  endif()
  set(${result} "${first}" PARENT_SCOPE)
endfunction()
set(families "")

foreach(folder ${folders})
  foreach(file ${files_of_${folder}})
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(include ${includes})
      if(include MATCHES "#[ \t]*include[ \t]*\"([A-Za-z0-9_-]+/[^\"]*)\"")
        included_folder("${CMAKE_MATCH_1}" included_folder)
        if(included_folder AND NOT included_folder IN_LIST allowed_${folder})
          list(APPEND faults "${relative}: includes ${included_folder}, which ${target_of_${folder}} does not declare")
        endif()
        # The arrow between two libraries of the protocol layer this include draws, header or source.
        if(included_folder)
          library_family("${folder}" from_family)
          library_family("${included_folder}" to_family)
          if(from_family AND to_family AND NOT from_family STREQUAL to_family)
            if(NOT to_family IN_LIST family_arrows_${from_family})
              list(APPEND family_arrows_${from_family} "${to_family}")
              set(family_witness_${from_family}_${to_family} "${relative}")
            endif()
            list(APPEND families "${from_family}")
          endif()
        endif()
      elseif(include MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(header "${CMAKE_MATCH_1}")
        if(NOT folder MATCHES "^VantlePlatform(/|$)" AND header MATCHES "${system_header_pattern}")
          if(NOT "${relative}|${header}" IN_LIST allow_entries)
            list(APPEND faults "${relative}: includes <${header}> outside the platform layer")
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# Two libraries of the protocol layer never reach each other both ways, through any of their
# modules' headers or sources: the include that closes the circle is named.
list(REMOVE_DUPLICATES families)
foreach(family ${families})
  foreach(next ${family_arrows_${family}})
    set(reached "${next}")
    set(pending "${next}")
    while(pending)
      list(POP_FRONT pending current)
      foreach(further ${family_arrows_${current}})
        if(NOT further IN_LIST reached)
          list(APPEND reached "${further}")
          list(APPEND pending "${further}")
        endif()
      endforeach()
    endwhile()
    if(family IN_LIST reached)
      list(APPEND faults "${family_witness_${family}_${next}}: includes ${next} from ${family}, which ${next} is built on: the two libraries reach each other")
    endif()
  endforeach()
endforeach()

# The protected group is raised in one place: only ProtectedGroup.cpp may change a group id, and
# only the platform's store, spawn, socket and installed-file code may open a ProtectedGroup::Scope.
set(group_change_pattern "(^|[^A-Za-z0-9_])((setresgid|setregid|setegid|setgid|setfsgid)[ \t]*\\(|(SYS|__NR)_set[a-z]*gid)")
set(group_scope_pattern "ProtectedGroup::Scope|namespace[ \t]+[A-Za-z:]*ProtectedGroup[ \t]*;")
# The launcher of programs not ours sets its own groups (the run group, which owns nothing, as its
# real group) before it executes its program; it never holds the protected group.
set(group_changers "Sources/VantlePlatform/Net/ProtectedGroup.cpp" "Sources/VantlePlatform/Process/ToolLauncherRun.cpp")
set(group_scope_users
  "Sources/VantlePlatform/Net/ProtectedGroup.h"
  "Sources/VantlePlatform/Net/ProtectedGroup.cpp"
  "Sources/VantlePlatform/ItemStore/KeychainItems.cpp"
  "Sources/VantlePlatform/ItemStore/ProtectedFolder.cpp"
  "Sources/VantlePlatform/Process/ChildProcess.cpp"
  "Sources/VantlePlatform/Net/UnixSocket.cpp")
foreach(folder ${folders})
  foreach(file ${files_of_${folder}})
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

if(PRINT_GRAPH)
  # The modules in the order of their arrows: by their height (a module without modules of ours
  # below it is 0, any other one more than the highest module it declares), then by name. The
  # DEPS hold no circle here, so every module gets its height.
  set(pending_targets "${targets}")
  set(keys "")
  while(pending_targets)
    set(progress FALSE)
    foreach(target ${pending_targets})
      set(height 0)
      set(ready TRUE)
      foreach(dep ${deps_of_${folder_of_${target}}})
        if(DEFINED folder_of_${dep})
          if(NOT DEFINED height_of_${dep})
            set(ready FALSE)
          elseif(NOT height_of_${dep} LESS height)
            math(EXPR height "${height_of_${dep}} + 1")
          endif()
        endif()
      endforeach()
      if(ready)
        set(height_of_${target} ${height})
        string(LENGTH "${height}" digits)
        math(EXPR padding "3 - ${digits}")
        string(REPEAT "0" ${padding} pad)
        list(APPEND keys "${pad}${height}|${target}")
        list(REMOVE_ITEM pending_targets "${target}")
        set(progress TRUE)
      endif()
    endforeach()
    if(NOT progress)
      message(FATAL_ERROR "The DEPS of ${pending_targets} run in a circle")
    endif()
  endwhile()
  list(SORT keys)
  set(order "")
  foreach(key ${keys})
    string(REGEX REPLACE "^[0-9]+\\|" "" target "${key}")
    list(APPEND order "${target}")
  endforeach()
  set(graph "")
  foreach(target ${order})
    # Its declared modules of ours, in the same order.
    set(ours "")
    foreach(other ${order})
      if(other IN_LIST deps_of_${folder_of_${target}})
        list(APPEND ours "${other}")
      endif()
    endforeach()
    list(JOIN ours " " line)
    string(STRIP "${target} -> ${line}" line)
    string(APPEND graph "${line}\n")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${graph}")
else()
  message(STATUS "Every include keeps to the module arrows and the platform door")
endif()
