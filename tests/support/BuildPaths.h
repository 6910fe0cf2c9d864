#pragma once

// The folders of the build these tests belong to: its source tree, its build folder and the bundle
// it stages. One object of the test build holds them (BuildPaths.cpp); the tests name them as
// VANTLE_SOURCE_DIR, VANTLE_BINARY_DIR and VANTLE_BUNDLE_DIR, which call these functions, so that
// no other test source carries a folder in its compile line and a checkout of the same commit in
// another folder compiles its tests from the compiler cache.
namespace vantle::testing::buildPaths {

const char* sourceDirectory();
const char* binaryDirectory();
const char* bundleDirectory();

}  // namespace vantle::testing::buildPaths
