# Shared build rules: one static library per Sources/<Module>/, strict warnings on our code,
# executables placed in the bundle, tests one program per test folder.

set(VANTLE_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports overlapping copies inside std::string at -O3 that cannot happen (its bug
  # 105329); the warning would fail every optimised build of ordinary string code.
  list(APPEND VANTLE_WARNINGS -Wno-restrict)
endif()

function(vantle_apply_settings target)
  target_compile_options(${target} PRIVATE ${VANTLE_WARNINGS})
  target_compile_definitions(${target} PUBLIC
    VANTLE_INSTALLED_APP_DEFAULT="${VANTLE_INSTALLED_APP}"
    VANTLE_GROUP_DEFAULT="${VANTLE_GROUP}"
    VANTLE_STATE_DIR_DEFAULT="${VANTLE_STATE_DIR}"
    VANTLE_VERSION_STRING="${PROJECT_VERSION}"
    VANTLE_BUILD_NUMBER="${VANTLE_BUILD_NUMBER}")
  if(VANTLE_TEST_HOOKS)
    target_compile_definitions(${target} PUBLIC VANTLE_TEST_HOOKS=1)
  endif()
endfunction()

# Precompiled headers for the test sources of the test build (GCC): the standard library, JSON and
# GoogleTest headers most of them include, and Qt Widgets for the windows' tests. Each set is
# compiled once and reused by every target that names it. The modules compile without them, in the
# test build as in the release check: a module source that holds no test seam is then the same
# compile in both, which the release check takes from the compiler cache (the seams' note below).
option(VANTLE_PRECOMPILED_HEADERS "Precompile the standard library, GoogleTest and Qt headers for the test sources" ON)
set(VANTLE_PCH_STANDARD
  <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <set> <stdexcept> <string> <string_view> <system_error> <utility> <vector> <nlohmann/json.hpp>)
set(VANTLE_PCH_TESTS ${VANTLE_PCH_STANDARD} <atomic> <fstream> <sstream> <thread> <gtest/gtest.h> <support/BuildPaths.h>)
set(VANTLE_PCH_QT
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QMessageBox> <QPointer> <QPushButton> <QString>
  <QTimer> <QVBoxLayout> <QWidget>)

# vantle_precompiled_headers(<target> <set name> LINK <targets>... [DEFINITIONS <macros>...] [OPTIONS <flags>...]
#                            HEADERS <headers>...)
# Gives <target> the precompiled headers of the named set. The set is compiled by a target of its
# own, vantle-pch-<set>, with only the settings every user of the set shares (LINK, DEFINITIONS and
# OPTIONS are those), since GCC refuses a precompiled header made with a macro or an optimisation
# level its user lacks.
function(vantle_precompiled_headers target set)
  if(NOT VANTLE_PRECOMPILED_HEADERS OR NOT VANTLE_TEST_HOOKS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINK;DEFINITIONS;OPTIONS;HEADERS" ${ARGN})
  set(owner vantle-pch-${set})
  if(NOT TARGET ${owner})
    set(empty "${CMAKE_BINARY_DIR}/vantle-pch/${set}.cpp")
    file(CONFIGURE OUTPUT "${empty}" CONTENT "// Compiles the precompiled headers of the set ${set}.\n")
    add_library(${owner} OBJECT "${empty}")
    target_link_libraries(${owner} PRIVATE ${ARG_LINK})
    target_compile_definitions(${owner} PRIVATE ${ARG_DEFINITIONS})
    vantle_apply_settings(${owner})
    target_compile_options(${owner} PRIVATE ${ARG_OPTIONS})
    target_precompile_headers(${owner} PRIVATE ${ARG_HEADERS})
    _vantle_precompiled_header_warnings(${owner})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  _vantle_precompiled_header_warnings(${target})
endfunction()

function(_vantle_precompiled_header_warnings target)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # With <string> included ahead of a source's own includes, GCC 12 inlines std::string's copies
    # differently and reports reads and writes past a string's inline buffer that cannot happen (the
    # same family of its bugs as -Wrestrict above). These three warnings go with the precompiled
    # headers, on the targets of the test build that use them; every other warning stays an error
    # there, and the release build keeps these three as errors as well.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# Unity builds: each module library compiles its sources in batches of VANTLE_UNITY_BATCH_SIZE, one
# compiler run a batch, so that the headers the sources share are read once a batch rather than
# once a file. Batches of 16 took the libraries from about 470 s of compile CPU to about 170 s
# (8: 220 s, 32: 160 s with fewer batches to share between two cores). File-local names therefore
# stay distinct within a module, and no source opens a namespace for the rest of its file. Every
# build batches alike (the release check too, as it reads what ships), so a missing include that an
# earlier source of a batch brings in breaks no build; it shows, named by the compiler, when a new
# source shifts the batches, and is mended then.
#
# The batches are files of our own, not CMake's unity sources: CMake's include each source by its
# absolute path, so a clone of the same commit in another folder missed the compiler cache's direct
# lookup for every batch and ran the preprocessor over each one again (about 100 s of CPU in the
# warm test build and release check). Ours name each source from the include folder its target
# already has (Sources/ for a module, tests/ for a test folder) and hold the same bytes in every
# clone. They are made as CMake would make them: in the target's order of sources (a module's test
# seams after the rest, in batches of their own: the seams' note below), a source with a compile
# setting of its own or SKIP_UNITY_BUILD_INCLUSION left out and compiled alone, written when the
# configure ends (after every CMakeLists.txt has set its sources' properties) and rewritten only
# when a batch changes, so that nothing recompiles for a configure alone.
option(VANTLE_UNITY_BUILD "Compile each module's sources in batches" ON)
set(VANTLE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")

# _vantle_unity_batches(<target> <batch size>): <target>'s sources compile in batches of that size.
function(_vantle_unity_batches target batch_size)
  if(NOT VANTLE_UNITY_BUILD)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTLE_UNITY_TARGETS ${target})
  set_target_properties(${target} PROPERTIES VANTLE_UNITY_BATCH_SIZE ${batch_size})
endfunction()

# Sets <variable> to the C++ sources that more than one target of <folder> lists (each folder is
# read once).
function(_vantle_sources_shared_in_folder folder variable)
  string(MD5 key "${folder}")
  get_property(known GLOBAL PROPERTY VANTLE_SHARED_SOURCES_${key} SET)
  if(NOT known)
    set(all "")
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
        list(APPEND all "${path}")
      endforeach()
    endforeach()
    list(SORT all)
    set(shared "")
    set(previous "")
    foreach(path ${all})
      if(path STREQUAL previous)
        list(APPEND shared "${path}")
      endif()
      set(previous "${path}")
    endforeach()
    set_property(GLOBAL PROPERTY VANTLE_SHARED_SOURCES_${key} "${shared}")
  endif()
  get_property(shared GLOBAL PROPERTY VANTLE_SHARED_SOURCES_${key})
  set(${variable} "${shared}" PARENT_SCOPE)
endfunction()

# The test seams: the module sources whose preprocessed text the test build's VANTLE_TEST_HOOKS
# changes, those that name the macro or include a header of Sources/VantlePlatform/TestHooks/ (no
# other module header names it: a test-only declaration is made in every build and defined only in
# the test build).
#
# The module sources that hold no seam compile to the same object in the test build and in the
# release check: same flags, and the same preprocessed text, which is all the compiler cache's
# preprocessor lookup hashes besides the flags (a -D is left out of it, as it changes that text if
# it matters at all). The release check then takes those objects from the cache. They batch apart
# from the seams, since a batch holding one seam is a batch of another text; the seams' own
# batches are compiled by both builds.
function(_vantle_source_holds_seam path variable)
  file(STRINGS "${path}" uses REGEX "VANTLE_TEST_HOOKS|#include \"VantlePlatform/TestHooks/" LIMIT_COUNT 1)
  if(uses)
    set(${variable} TRUE PARENT_SCOPE)
  else()
    set(${variable} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Writes the batches of every target that asked for them; called once, when the top folder's
# CMakeLists.txt ends.
function(_vantle_write_unity_batches)
  get_property(targets GLOBAL PROPERTY VANTLE_UNITY_TARGETS)
  set(sources_root "${PROJECT_SOURCE_DIR}/Sources")
  set(tests_root "${PROJECT_SOURCE_DIR}/tests")
  foreach(target ${targets})
    get_target_property(batch_size ${target} VANTLE_UNITY_BATCH_SIZE)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(batched "")
    foreach(source ${sources})
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
      set(alone FALSE)
      foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS
                       COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(alone TRUE)
        endif()
      endforeach()
      if(NOT alone)
        list(APPEND batched "${path}")
      endif()
    endforeach()
    if(NOT batched)
      continue()
    endif()
    # A batched source stops compiling on its own in its folder's scope: no other target of that
    # folder may compile it.
    _vantle_sources_shared_in_folder("${source_dir}" shared)
    foreach(path ${batched})
      if(path IN_LIST shared)
        message(FATAL_ERROR "${path} is batched in ${target} and also compiled by another target of its folder")
      endif()
    endforeach()
    # A module's sources that hold a test seam batch apart from those that hold none (above).
    set(seamless "")
    set(seamed "")
    foreach(path ${batched})
      set(seam FALSE)
      cmake_path(IS_PREFIX sources_root "${path}" NORMALIZE in_sources)
      if(in_sources)
        _vantle_source_holds_seam("${path}" seam)
      endif()
      if(seam)
        list(APPEND seamed "${path}")
      else()
        list(APPEND seamless "${path}")
      endif()
    endforeach()
    set(batch_files "")
    foreach(group seamless seamed)
      set(content "")
      set(count 0)
      list(LENGTH ${group} total)
      foreach(path ${${group}})
        # The source by its path below the include folder that holds it. A test folder also
        # includes Sources/, so a test source's name must not name a file there.
        cmake_path(IS_PREFIX sources_root "${path}" NORMALIZE in_sources)
        cmake_path(IS_PREFIX tests_root "${path}" NORMALIZE in_tests)
        if(in_sources)
          file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}/Sources" "${path}")
          set(shadow "${PROJECT_SOURCE_DIR}/tests/${name}")
        elseif(in_tests)
          file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}/tests" "${path}")
          set(shadow "${PROJECT_SOURCE_DIR}/Sources/${name}")
        else()
          message(FATAL_ERROR "${path} of ${target} is neither below Sources/ nor below tests/")
        endif()
        if(EXISTS "${shadow}")
          message(FATAL_ERROR "${path} of ${target} would be included as ${name}, which ${shadow} also is")
        endif()
        string(APPEND content "#include \"${name}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR filled "${count} % ${batch_size}")
        if(filled EQUAL 0 OR count EQUAL total)
          list(LENGTH batch_files index)
          set(file "${binary_dir}/batches/${target}/${index}.cxx")
          file(CONFIGURE OUTPUT "${file}" CONTENT "/* The sources of one batch of ${target}. */\n${content}" @ONLY)
          list(APPEND batch_files "${file}")
          set(content "")
        endif()
      endforeach()
    endforeach()
    set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batch_files})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _vantle_write_unity_batches)

# vantle_module(<Name> [READS_OUTSIDE_INPUT] [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# Every .cpp below the current folder, but for those of a folder below with its own module, becomes
# part of the library <Name>; headers are included by their path from the Sources root
# ("VantlePlatform/Crypto/Sha256.h"). DEPS are what the module's headers need and pass on to
# its users; PRIVATE_DEPS only its sources use (a static library still hands them to the link).
# READS_OUTSIDE_INPUT marks a module that parses what comes from outside (documents an agent, a
# peer, a server or a file in the home wrote): its test folder, tests/<folder> (or the nearest
# folder above it that exists), is in CI's share of
# the sanitizer build (the global property VANTLE_OUTSIDE_INPUT_FOLDERS, read by Signing.cmake).
function(vantle_module name)
  cmake_parse_arguments(ARG "READS_OUTSIDE_INPUT" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_READS_OUTSIDE_INPUT)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/Sources" "${CMAKE_CURRENT_SOURCE_DIR}")
    # A sub-module whose tests live in its parent's test folder is tested there.
    while(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/${folder}" AND folder MATCHES "/")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
    set_property(GLOBAL APPEND PROPERTY VANTLE_OUTSIDE_INPUT_FOLDERS "${folder}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  # A program's main() lives in main.cpp beside its library and is built by the executable.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  # A module's Facilities folder holds the sources of the bundle's libraries that the processes load
  # on first use (FacilityLoader), built by the module's own rules, not into the module.
  list(FILTER sources EXCLUDE REGEX "/Facilities/")
  # A folder below with a CMakeLists.txt of its own builds a module of its own (the platform's
  # sub-doors): its sources are that module's, not this one's.
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(nested_list ${nested_lists})
    get_filename_component(nested_folder "${nested_list}" DIRECTORY)
    set(kept "")
    foreach(source ${sources})
      string(FIND "${source}" "${nested_folder}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept "${source}")
      endif()
    endforeach()
    set(sources "${kept}")
  endforeach()
  if(NOT sources)
    # A module whose first sources have not landed yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/Sources")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/Sources")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  vantle_apply_settings(${name})
  _vantle_unity_batches(${name} ${VANTLE_UNITY_BATCH_SIZE})
  if("Qt6::Widgets" IN_LIST ARG_DEPS)
    # Only the modules of the windows run moc; the rest of the tree compiles without it.
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# vantle_bundle_executable(<target> <output name> <folder inside the bundle> SOURCES ... DEPS ...)
function(vantle_bundle_executable target output folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${output}"
    RUNTIME_OUTPUT_DIRECTORY "${VANTLE_BUNDLE_DIR}/${folder}")
  vantle_apply_settings(${target})
  # Staging and installing give these, and only these, the executable mode (BundleModes.cmake).
  set_property(GLOBAL APPEND PROPERTY VANTLE_BUNDLE_EXECUTABLES "${folder}/${output}")
endfunction()

# vantle_crypto_on_first_use(<executable>)
# The executable opens libcrypto on its first call into it (Sources/VantlePlatform/Crypto/FirstUse)
# where the build has that; elsewhere it links libcrypto as the other programs do.
function(vantle_crypto_on_first_use target)
  if(TARGET VantlePlatformCryptoFirstUse)
    target_link_libraries(${target} PRIVATE VantlePlatformCryptoFirstUse)
    target_compile_definitions(${target} PRIVATE VANTLE_CRYPTO_FIRST_USE=1)
  endif()
endfunction()

# vantle_tests(<dir> DEPS <targets>...)
# The tests of tests/<dir>/*Tests.cpp, linked with GoogleTest and the named targets into one
# program per folder, <name>Tests; <name> is <dir> without its slashes (tests/Vantle/Entry, which
# mirrors Sources/Vantle/Entry: VantleEntryTests). The folder's sources compile as one object
# library, <name>TestSources, in unity batches of VANTLE_TEST_UNITY_BATCH_SIZE like the modules:
# a test source is mostly GoogleTest's and the JSON library's templates, which a batch instantiates
# and compiles once rather than once a file (a folder of six: 29 s of CPU against 63 s alone).
# File-local names therefore stay distinct within a test folder too. ctest still lists and runs
# every test by its own name, each in its own process. vantle_test_target() names the target that
# compiles one file, for what that file alone needs (a define, a stand-in's sources, a library).
#
# A file that takes the process over before main() stays a program of its own, <name>_<stem>: one
# with a static initialiser that plays a role (the app, the tool, a stand-in) when the program is
# started as that, one with its own main(), and one that makes its own QApplication. Linked into a
# shared program, any of them would play its role in every test of the folder.
#
# Test executables sit in <build>/tests/bin so that "../Resources" next to them is the
# test copy of the bundle resources, as it is for the bundle's own executables.
set(VANTLE_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per batch of a unity build")
# The test sources themselves (not the modules they test, nor the benchmarks) compile at GCC's
# debugging level of optimisation in the optimised test build: a test body is assertion macros and
# fixtures whose speed nobody measures, and -O2 spent about a third of the test build's compile
# time on them. The modules keep the build type's level, so the bundle the tests run and the
# benchmarks time is the optimised one. They carry no line tables either (a failed expectation
# names its own file and line; a backtrace through a test body names its functions): those took
# an eighth of a test batch's compile. The modules keep theirs, and the sanitizer build keeps the
# test sources' too, for its reports.
# In the sanitizer build the test sources compile unoptimised (-O0) as the whole build does but
# for what the fuzz targets test (Makefile, fuzz/CMakeLists.txt): clang spent two thirds of that
# build on optimising test bodies (a batch of them 75 s at -O1, 26 s at -O0), and unoptimised code
# keeps every access of a test body checked.
if(VANTLE_SANITIZE)
  set(VANTLE_TEST_SOURCE_OPTIONS "$<$<CXX_COMPILER_ID:Clang>:-O0>")
else()
  set(VANTLE_TEST_SOURCE_OPTIONS "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:RelWithDebInfo>>:-Og;-g0>")
endif()
function(vantle_tests dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*Tests.cpp")
  # The build's folders reach the tests through one object of their own (tests/support/BuildPaths.h):
  # a folder in every test source's compile line would keep a checkout elsewhere from the cache.
  set(test_definitions
    "VANTLE_SOURCE_DIR=::vantle::testing::buildPaths::sourceDirectory()"
    "VANTLE_BINARY_DIR=::vantle::testing::buildPaths::binaryDirectory()"
    "VANTLE_BUNDLE_DIR=::vantle::testing::buildPaths::bundleDirectory()")
  _vantle_build_paths_library()
  _vantle_test_main_library()
  set(headers tests LINK GTest::gtest GTest::gmock Threads::Threads vantle-test-build-paths DEFINITIONS ${test_definitions}
    OPTIONS ${VANTLE_TEST_SOURCE_OPTIONS} HEADERS ${VANTLE_PCH_TESTS})
  if("Qt6::Test" IN_LIST ARG_DEPS)
    set(headers tests-qt LINK GTest::gtest GTest::gmock Threads::Threads vantle-test-build-paths Qt6::Widgets Qt6::Test
      DEFINITIONS ${test_definitions} OPTIONS ${VANTLE_TEST_SOURCE_OPTIONS} HEADERS ${VANTLE_PCH_TESTS} ${VANTLE_PCH_QT} <QTest>)
  endif()
  string(REPLACE "/" "" name "${dir}")
  set(shared)
  foreach(source ${sources})
    get_filename_component(stem "${source}" NAME_WE)
    file(STRINGS "${source}" takeover REGEX
      "^(static |inline )?(const )?[A-Za-z_:]+ [A-Za-z_]+ = \\[[^]]*\\] *(\\(\\))? *{|^int main\\(|QApplication\\(")
    if(takeover)
      set(target "${name}_${stem}")
      add_executable(${target} ${source})
      target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest vantle-test-main GTest::gmock Threads::Threads)
      # Compiled as executable code rather than the object libraries' position-independent
      # code, these few sources do without the precompiled headers.
      _vantle_test_settings(${target})
      _vantle_test_program(${target} ${dir})
    else()
      set(target "${name}TestSources")
      list(APPEND shared ${source})
    endif()
    set_property(GLOBAL PROPERTY VANTLE_TEST_TARGET_${name}_${stem} ${target})
  endforeach()
  if(shared)
    set(objects "${name}TestSources")
    add_library(${objects} OBJECT ${shared})
    # What the folder's sources link with goes on to the folder's program.
    target_link_libraries(${objects} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock Threads::Threads)
    _vantle_test_settings(${objects} ${headers})
    _vantle_unity_batches(${objects} ${VANTLE_TEST_UNITY_BATCH_SIZE})
    set(program "${name}Tests")
    add_executable(${program})
    target_link_libraries(${program} PRIVATE ${objects} vantle-test-main)
    _vantle_test_program(${program} ${dir})
  endif()
endfunction()

# vantle_test_target(<variable> <dir> <stem>)
# Sets <variable> to the target that compiles tests/<dir>/<stem>.cpp: its folder's object library,
# or the program of its own of a file that takes the process over.
function(vantle_test_target variable dir stem)
  string(REPLACE "/" "" name "${dir}")
  get_property(target GLOBAL PROPERTY VANTLE_TEST_TARGET_${name}_${stem})
  if(NOT target)
    message(FATAL_ERROR "No test source tests/${dir}/${stem}.cpp")
  endif()
  set(${variable} "${target}" PARENT_SCOPE)
endfunction()

# The main of the test programs that have none of their own (tests/support/TestMain.cpp): an
# archive, so that a program with its own main does not take it.
function(_vantle_test_main_library)
  if(TARGET vantle-test-main)
    return()
  endif()
  add_library(vantle-test-main STATIC "${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp")
  target_link_libraries(vantle-test-main PRIVATE VantlePlatformCrypto GTest::gtest)
  target_include_directories(vantle-test-main PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  vantle_apply_settings(vantle-test-main)
endfunction()

# The one object that holds the build's folders for the tests, compiled once per build folder.
function(_vantle_build_paths_library)
  if(TARGET vantle-test-build-paths)
    return()
  endif()
  add_library(vantle-test-build-paths STATIC "${PROJECT_SOURCE_DIR}/tests/support/BuildPaths.cpp")
  target_include_directories(vantle-test-build-paths PUBLIC "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(vantle-test-build-paths PRIVATE
    VANTLE_BUILD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTLE_BUILD_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VANTLE_BUILD_BUNDLE_DIR="${VANTLE_BUNDLE_DIR}")
  vantle_apply_settings(vantle-test-build-paths)
endfunction()

# _vantle_test_settings(<target> [<precompiled header set> LINK ... HEADERS ...])
function(_vantle_test_settings target)
  # Every target that compiles a test source, programs and the folders' object libraries alike.
  set_property(GLOBAL APPEND PROPERTY VANTLE_TEST_COMPILE_TARGETS ${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE ${test_definitions})
  target_link_libraries(${target} PUBLIC vantle-test-build-paths)
  vantle_apply_settings(${target})
  target_compile_options(${target} PRIVATE ${VANTLE_TEST_SOURCE_OPTIONS})
  if(ARGN AND VANTLE_PRECOMPILED_HEADERS AND VANTLE_TEST_HOOKS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The precompiled headers declare the build's folders.
    vantle_precompiled_headers(${target} ${ARGN})
  else()
    target_compile_options(${target} PRIVATE -include support/BuildPaths.h)
  endif()
endfunction()

function(_vantle_test_program target dir)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin"
    VANTLE_TEST_FOLDER "${dir}")
  set_property(GLOBAL APPEND PROPERTY VANTLE_TEST_TARGETS ${target})
  # A hung test ends at its own limit. Most tests take seconds; the whole-road ones (an install
  # replaced or rolled back at every step, a computer lost and restored) take about a minute alone
  # and several on two busy cores. The update folders' tests install and roll back a real bundle at
  # each of a dozen steps (two minutes alone on a loaded machine): they get three times as long.
  set(limit 300)
  if(dir MATCHES "^(Vantle/Update|VantleUpdateInstall)$")
    set(limit 900)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${dir}" TIMEOUT ${limit})
endfunction()
