# Builds the bundle's executables as a release build and fails when any of them holds a trace of
# the test seams: their environment variables or the TestHooks functions. An agent runs as the
# same user as the person, so no seam may survive into what is shipped.
#
#   cmake -DSOURCE_DIR=<source> -DBINARY_DIR=<scratch build folder> -P CheckReleaseHasNoTestHooks.cmake
#
# Only the executables are built (no tests, benchmarks, resources or signature), through the
# compiler cache, with the job count of CMAKE_BUILD_PARALLEL_LEVEL when the caller sets one
# (`make test` passes its JOBS). The folder is kept between runs: `make test` builds it before the
# suite starts (the test build's target vantle-release-check), so that the test itself finds the
# executables up to date and only reads them; when nothing built them first, the test builds them
# here. Either way the build step runs first, so the executables read are those of the sources as
# they are now.

foreach(required SOURCE_DIR BINARY_DIR)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()

# The code of `make build`, unity batches included, with the test build's line tables: -O2 and
# every setting of a release but the test build's -g1, which adds debug sections and changes no
# instruction GCC generates. A module source that holds no test seam is then the very compile the
# test build made, and the compiler cache hands its object over (Vantle.cmake says which sources
# hold one), so that this build compiles about the seams alone. The folder sits beside the test
# build's, at the same depth below the source tree, since the cache hashes the paths of the compile
# relative to the source root. The debug sections are stripped from a copy before it is read.
set(release_settings
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_TEST_HOOKS=OFF -DVANTLE_TESTS=OFF -DVANTLE_BENCHMARKS=OFF -DVANTLE_FUZZ=OFF
  -DVANTLE_UNITY_BUILD=ON)
# Configured once; later runs leave it to Ninja, which configures again when a CMakeLists changes.
# A folder configured with other settings (or from another source tree) is configured afresh.
set(configured_settings "")
if(EXISTS "${BINARY_DIR}/CMakeCache.txt" AND EXISTS "${BINARY_DIR}/build.ninja")
  file(STRINGS "${BINARY_DIR}/CMakeCache.txt" configured_settings
    REGEX "^(CMAKE_BUILD_TYPE|VANTLE_TEST_HOOKS|VANTLE_TESTS|VANTLE_BENCHMARKS|VANTLE_FUZZ|VANTLE_UNITY_BUILD|CMAKE_HOME_DIRECTORY):")
endif()
set(expected_settings
  "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "CMAKE_HOME_DIRECTORY:INTERNAL=${SOURCE_DIR}" "VANTLE_BENCHMARKS:BOOL=OFF"
  "VANTLE_FUZZ:BOOL=OFF" "VANTLE_TESTS:BOOL=OFF" "VANTLE_TEST_HOOKS:BOOL=OFF" "VANTLE_UNITY_BUILD:BOOL=ON")
list(SORT configured_settings)
list(SORT expected_settings)
if(NOT configured_settings STREQUAL expected_settings)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G Ninja ${release_settings}
    RESULT_VARIABLE configured OUTPUT_QUIET)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "The release build could not be configured")
  endif()
endif()

set(parallel)
if(NOT "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" STREQUAL "")
  set(parallel --parallel "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
endif()
set(executables Vantle VantleWindows VantleHTTPFacility vantle vt-custody-broker vt-assistd vt-update-install vt-tool-launch VantleRecoveryHelper)
string(TIMESTAMP started "%s")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" ${parallel} --target ${executables}
  RESULT_VARIABLE built OUTPUT_VARIABLE build_output ERROR_VARIABLE build_output)
if(NOT built EQUAL 0)
  message("${build_output}")
  message(FATAL_ERROR "The release executables could not be built")
endif()
string(TIMESTAMP finished "%s")
math(EXPR build_seconds "${finished} - ${started}")
message(STATUS "Release executables built or found up to date in ${build_seconds} s")

set(bundle "${BINARY_DIR}/Vantle.app/Contents")
set(paths
  "${bundle}/MacOS/Vantle" "${bundle}/MacOS/vantle" "${bundle}/MacOS/vt-custody-broker" "${bundle}/MacOS/vt-assistd" "${bundle}/MacOS/vt-update-install" "${bundle}/Launcher/vt-tool-launch"
  "${bundle}/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper"
  # The windows library runs inside the app as much as the app's own code does.
  "${bundle}/Frameworks/libVantleWindows.so" "${bundle}/Frameworks/libVantleHTTP.so")
find_program(objcopy NAMES objcopy REQUIRED)
set(stripped "${BINARY_DIR}/stripped-for-check")
set(found "")
foreach(path ${paths})
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Missing release executable ${path}")
  endif()
  # What ships: the executable without the line tables, whose file names are no trace of a seam.
  execute_process(COMMAND "${objcopy}" --strip-debug "${path}" "${stripped}" RESULT_VARIABLE copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "The line tables of ${path} could not be stripped for the check")
  endif()
  file(STRINGS "${stripped}" traces REGEX "VANTLE_TEST_|TestHooks|VANTLE_CRASH_POINT")
  if(traces)
    list(APPEND found "${path}")
  endif()
endforeach()
file(REMOVE "${stripped}")
if(found)
  message(FATAL_ERROR "Release executables hold test seams: ${found}")
endif()
message(STATUS "No test seam in the release executables")

# The release tool, and the app that runs its lanes, link only their own list of libraries.
find_program(objdump NAMES objdump REQUIRED)
# On x86-64 the tool opens libcrypto on its first call (Sources/VantlePlatform/Crypto/FirstUse) and
# records not even that.
execute_process(COMMAND uname -m OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(program vantle Vantle)
  set(first_use OFF)
  if(program STREQUAL "vantle" AND machine STREQUAL "x86_64")
    set(first_use ON)
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DOBJDUMP=${objdump} "-DPROGRAM=${bundle}/MacOS/${program}" -DCRYPTO_ON_FIRST_USE=${first_use}
            -P "${CMAKE_CURRENT_LIST_DIR}/CheckToolLibraries.cmake"
    RESULT_VARIABLE linked)
  if(NOT linked EQUAL 0)
    message(FATAL_ERROR "The release ${program} links a library outside its list")
  endif()
endforeach()
