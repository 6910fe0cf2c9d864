#pragma once

#include <string_view>

namespace vantle::VantleVersion {

inline constexpr std::string_view marketing = "0.9.106";
inline constexpr std::string_view build = "123";
// The command-line tool's --version line.
inline constexpr std::string_view line = "vantle/0.9.106 (build 123)";

}  // namespace vantle::VantleVersion
