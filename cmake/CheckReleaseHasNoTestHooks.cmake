# Builds the bundle's executables as a release build and fails when any of them holds a trace of
# the test seams: their environment variables or the TestHooks functions. An agent runs as the
# same user as the person, so no seam may survive into what is shipped.
#
#   cmake -DSOURCE_DIR=<source> -DBINARY_DIR=<scratch build folder> -P CheckReleaseHasNoTestHooks.cmake
#
# Only the executables are built (no tests, benchmarks, resources or signature), with the job
# count of CMAKE_BUILD_PARALLEL_LEVEL when the caller sets one (`make test` passes its JOBS).

foreach(required SOURCE_DIR BINARY_DIR)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G Ninja
          -DCMAKE_BUILD_TYPE=Release -DVANTLE_TEST_HOOKS=OFF -DVANTLE_TESTS=OFF -DVANTLE_BENCHMARKS=OFF -DVANTLE_FUZZ=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "The release build could not be configured")
endif()

set(parallel)
if(NOT "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" STREQUAL "")
  set(parallel --parallel "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
endif()
set(executables Vantle vantle vt-custody-broker vt-assistd VantleRecoveryHelper)
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" ${parallel} --target ${executables}
  RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "The release executables could not be built")
endif()

set(bundle "${BINARY_DIR}/Vantle.app/Contents")
set(paths
  "${bundle}/MacOS/Vantle" "${bundle}/MacOS/vantle" "${bundle}/MacOS/vt-custody-broker" "${bundle}/MacOS/vt-assistd"
  "${bundle}/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper")
set(found "")
foreach(path ${paths})
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Missing release executable ${path}")
  endif()
  file(STRINGS "${path}" traces REGEX "VANTLE_TEST_|TestHooks|VANTLE_CRASH_POINT")
  if(traces)
    list(APPEND found "${path}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "Release executables hold test seams: ${found}")
endif()
message(STATUS "No test seam in the release executables")
