# The mode of every entry of the bundle, staged and installed, whatever the umask of the checkout,
# the build or the install: the running-code checks refuse a bundle that anyone but its owner may
# change, and the signed tree records each mode, so the installed copy must carry exactly the
# modes that were signed. Executables are the files vantle_bundle_executable places; every other
# file is data, the windows library (Contents/Frameworks) included: the app maps it itself, so it
# needs no executable mode, and the bundle check allows one only on the five executables.

set(VANTLE_BUNDLE_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)          # 0755
set(VANTLE_BUNDLE_EXECUTABLE_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)          # 0755
set(VANTLE_BUNDLE_DATA_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)                   # 0644
get_property(VANTLE_BUNDLE_EXECUTABLES GLOBAL PROPERTY VANTLE_BUNDLE_EXECUTABLES)

# The staging step (StageBundleModes.cmake) runs at build time and reads the same settings here.
set(VANTLE_BUNDLE_MODES_FILE "${CMAKE_BINARY_DIR}/VantleBundleModes.cmake")
file(CONFIGURE OUTPUT "${VANTLE_BUNDLE_MODES_FILE}" @ONLY CONTENT [[
set(VANTLE_BUNDLE_DIRECTORY_PERMISSIONS @VANTLE_BUNDLE_DIRECTORY_PERMISSIONS@)
set(VANTLE_BUNDLE_EXECUTABLE_PERMISSIONS @VANTLE_BUNDLE_EXECUTABLE_PERMISSIONS@)
set(VANTLE_BUNDLE_DATA_PERMISSIONS @VANTLE_BUNDLE_DATA_PERMISSIONS@)
set(VANTLE_BUNDLE_EXECUTABLES "@VANTLE_BUNDLE_EXECUTABLES@")
]])

# vantle_stage_modes_command(<variable> <folder>): the command that gives <folder> and everything
# in it the modes above.
function(vantle_stage_modes_command variable folder)
  set(${variable} COMMAND "${CMAKE_COMMAND}" "-DMODES=${VANTLE_BUNDLE_MODES_FILE}" "-DTREE=${folder}"
                  -P "${PROJECT_SOURCE_DIR}/cmake/StageBundleModes.cmake" PARENT_SCOPE)
endfunction()
