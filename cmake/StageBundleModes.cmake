# Gives a staged tree (the bundle, or the test copy of its resources) the fixed modes of
# BundleModes.cmake: folders and the bundle's executables 0755, every other file 0644. The tree
# may hold no symbolic link.
#
#   cmake -DMODES=<build>/VantleBundleModes.cmake -DTREE=<folder> -P StageBundleModes.cmake

cmake_minimum_required(VERSION 3.25)

foreach(required MODES TREE)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()
include("${MODES}")

if(IS_SYMLINK "${TREE}" OR NOT IS_DIRECTORY "${TREE}")
  message(FATAL_ERROR "${TREE} is not a folder")
endif()
file(CHMOD "${TREE}" PERMISSIONS ${VANTLE_BUNDLE_DIRECTORY_PERMISSIONS})
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${TREE}" "${TREE}/*")
foreach(entry IN LISTS entries)
  set(path "${TREE}/${entry}")
  if(IS_SYMLINK "${path}")
    message(FATAL_ERROR "The staged tree holds a symbolic link: ${path}")
  elseif(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS ${VANTLE_BUNDLE_DIRECTORY_PERMISSIONS})
  elseif(entry IN_LIST VANTLE_BUNDLE_EXECUTABLES)
    file(CHMOD "${path}" PERMISSIONS ${VANTLE_BUNDLE_EXECUTABLE_PERMISSIONS})
  else()
    file(CHMOD "${path}" PERMISSIONS ${VANTLE_BUNDLE_DATA_PERMISSIONS})
  endif()
endforeach()
