# Signs the bundle: the last step of every build, after all five executables, the windows library
# and every resource are in place. The signing identity lives outside the source tree: a release
# identity is named by VANTLE_SIGNING_DIR; without one, the build uses (and on first use creates) a
# development identity under ~/.config/Vantle/signing, and the test build a throw-away one in the build tree.
# A development identity holds one leaf and no root key: the signer discards the root's key once
# it has issued the leaf.

set(VANTLE_SIGNING_DIR "" CACHE PATH "Folder of the signing identity (root.cer, leaf.cer, leaf.key; no root key is read); empty for a local development identity")

if(VANTLE_SIGNING_DIR)
  set(vantle_signing_identity "${VANTLE_SIGNING_DIR}")
  set(vantle_signing_create)
elseif(VANTLE_TEST_HOOKS)
  set(vantle_signing_identity "${CMAKE_BINARY_DIR}/signing")
  set(vantle_signing_create --create-if-missing)
else()
  if(NOT DEFINED ENV{HOME} OR "$ENV{HOME}" STREQUAL "")
    message(FATAL_ERROR "HOME is not set: set VANTLE_SIGNING_DIR to the folder of a signing identity")
  endif()
  set(vantle_signing_identity "$ENV{HOME}/.config/Vantle/signing")
  set(vantle_signing_create --create-if-missing)
endif()

# The signer is a host tool built from our sources; it is not part of the bundle.
add_executable(vt-sign-bundle "${PROJECT_SOURCE_DIR}/tools/vt-sign-bundle/main.cpp")
target_link_libraries(vt-sign-bundle PRIVATE VantleCodeSigning VantlePlatform OpenSSL::Crypto nlohmann_json::nlohmann_json)
set_target_properties(vt-sign-bundle PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
vantle_apply_settings(vt-sign-bundle)

set(vantle_signing_resources --resources "${VANTLE_BUNDLE_RESOURCES}")
vantle_stage_modes_command(vantle_stage_modes "${VANTLE_BUNDLE_DIR}")
if(VANTLE_TESTS)
  list(APPEND vantle_signing_resources --resources "${CMAKE_BINARY_DIR}/tests/Resources")
  vantle_stage_modes_command(vantle_stage_test_resource_modes "${CMAKE_BINARY_DIR}/tests/Resources")
  list(APPEND vantle_stage_modes ${vantle_stage_test_resource_modes})
endif()

# Always runs, so that a relinked executable or a changed resource is never left unsigned. The
# modes are set first: the linker and the copies follow the umask, and the signed tree records
# every mode.
# A build folder made before the launcher of programs not ours had a folder of its own still holds
# the launcher that build linked beside the executables; it goes before the tree is signed.
add_custom_target(VantleBundleSignature ALL
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${VANTLE_BUNDLE_MACOS}/vt-tool-launch"
  ${vantle_stage_modes}
  COMMAND vt-sign-bundle --identity "${vantle_signing_identity}" ${vantle_signing_create}
          --bundle "${VANTLE_BUNDLE_DIR}" ${vantle_signing_resources}
  COMMENT "Signing the Vantle.app manifest"
  VERBATIM)
add_dependencies(VantleBundleSignature vt-sign-bundle Vantle VantleWindows VantleHTTPFacility vantle vt-custody-broker vt-assistd vt-update-install vt-tool-launch VantleRecoveryHelper VantleResources)

if(VANTLE_TEST_HOOKS)
  # The test build stands its build folder in for a root-owned installation, whose folders no
  # group and no other user may write, whatever the builder's umask. The folder goes to the one
  # source that reads it, so that the module's other sources compile alike in every checkout and
  # come from the compiler cache.
  set_property(SOURCE "${PROJECT_SOURCE_DIR}/Sources/VantlePlatform/CodeSignatureCheck.cpp" TARGET_DIRECTORY VantlePlatform
    APPEND PROPERTY COMPILE_DEFINITIONS VANTLE_TEST_PROTECTED_INSTALL_ROOT="${CMAKE_BINARY_DIR}")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/tests/tmp")
  file(CHMOD "${CMAKE_BINARY_DIR}" "${CMAKE_BINARY_DIR}/tests" "${CMAKE_BINARY_DIR}/tests/tmp"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# Tests and benchmarks run the signed bundle or read the signed test resources: build them after
# the signature.
# In the sanitizer build CI's sanitized share, the test folders of the modules that read outside
# input (vantle_module's READS_OUTSIDE_INPUT) and any VANTLE_UNSIGNED_TEST_FOLDERS adds, whose tests
# read only the test resources, wait for those alone, so that building them does not build and
# sign the whole app under the sanitizers. The build folder's sanitize-ci-folders.txt holds the
# share as one pattern, "<folder>|<folder>|...", for scripts/sanitize-ci-run.
set(VANTLE_UNSIGNED_TEST_FOLDERS "" CACHE STRING "More test folders whose programs need no signed bundle (sanitizer build only)")
get_property(vantle_outside_input_folders GLOBAL PROPERTY VANTLE_OUTSIDE_INPUT_FOLDERS)
list(REMOVE_DUPLICATES vantle_outside_input_folders)
list(SORT vantle_outside_input_folders)
if(VANTLE_SANITIZE)
  list(JOIN vantle_outside_input_folders "|" vantle_sanitize_ci_pattern)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/sanitize-ci-folders.txt" CONTENT "${vantle_sanitize_ci_pattern}\n")
endif()
get_property(vantle_signed_targets GLOBAL PROPERTY VANTLE_TEST_TARGETS)
foreach(vantle_signed_target ${vantle_signed_targets} CustodyReadBenchmark)
  if(TARGET ${vantle_signed_target})
    get_target_property(vantle_test_folder ${vantle_signed_target} VANTLE_TEST_FOLDER)
    if(VANTLE_SANITIZE AND (vantle_test_folder IN_LIST VANTLE_UNSIGNED_TEST_FOLDERS OR vantle_test_folder IN_LIST vantle_outside_input_folders))
      add_dependencies(${vantle_signed_target} VantleResources)
    else()
      add_dependencies(${vantle_signed_target} VantleBundleSignature)
    endif()
  endif()
endforeach()
