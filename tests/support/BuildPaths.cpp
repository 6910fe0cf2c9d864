/*
 * Hands out the build's folders from macros that must be defined when this source compiles.
 */
#include "support/BuildPaths.h"

namespace vantle::testing::buildPaths {

const char* sourceDirectory() { return VANTLE_BUILD_SOURCE_DIR; }
const char* binaryDirectory() { return VANTLE_BUILD_BINARY_DIR; }
const char* bundleDirectory() { return VANTLE_BUILD_BUNDLE_DIR; }

}  // namespace vantle::testing::buildPaths
