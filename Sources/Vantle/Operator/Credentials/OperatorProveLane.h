#pragma once

// `--operator-prove <name>`: whether a stored operator credential works, without showing it. The
// value is read inside the app, sent only in the one request of the liveness probe that applies
// to it (compiled into its catalog row, or a recipe the person trusted here), and the printed
// document is the value-free verdict. The status says what the provider answered: 0 reachable,
// 2 unauthorized, 3 unreachable, 4 misconfigured (no probe applies), 5 source not permitted; 1 a
// failure of the lane, 64 a usage error or a name the catalog does not hold.

#include "VantleCredentialProofs/Probes/ConnectivityProver.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle::OperatorProveLane {

inline constexpr std::string_view flag = "--operator-prove";
inline constexpr std::string_view usage = "Usage: Vantle --operator-prove <name>";

// The lane's status for a verdict.
int exitStatus(ConnectivityStatus status) noexcept;

// The lane, given its arguments (the flag first): writes one document and gives its status.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::OperatorProveLane
