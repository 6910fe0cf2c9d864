#pragma once

// The exit statuses every lane gives the same meaning: 0 done, 1 failed, 64 a usage error
// (sysexits' EX_USAGE) and 65 a request or document the lane refused (EX_DATAERR). The outcomes
// of one lane alone (not trusted, partial, cancelled, …) stay that lane's own.

namespace vantle::LaneExit {

inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int usage = 64;
inline constexpr int refused = 65;

}  // namespace vantle::LaneExit
