#pragma once

#include <string_view>

// The build sets both from the project version, which the bundle's Info.plist carries too.
#if !defined(VANTLE_VERSION_STRING) || !defined(VANTLE_BUILD_NUMBER)
#error "VANTLE_VERSION_STRING and VANTLE_BUILD_NUMBER come from the build"
#endif

namespace vantle::VantleVersion {

inline constexpr std::string_view marketing = VANTLE_VERSION_STRING;
inline constexpr std::string_view build = VANTLE_BUILD_NUMBER;
// The command-line tool's --version line.
inline constexpr std::string_view line = "vantle/" VANTLE_VERSION_STRING " (build " VANTLE_BUILD_NUMBER ")";

}  // namespace vantle::VantleVersion
