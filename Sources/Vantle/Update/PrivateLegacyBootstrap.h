#pragma once

// The private legacy bootstrap's checks: before an installed earlier build (one this bundle's
// legacy bootstrap policy pins) may be replaced by this privately signed build, it proves that
// the running program is the signed main executable with a trusted signing leaf, that the
// legacy archive is pinned, that the candidate archive is the one a release manifest signed with
// the built-in release key names, that the candidate is installable and of the manifest's
// version, that the running program is byte for byte the candidate, that the installed app is
// byte for byte the pinned release and not privately signed already, that the migration bridge
// is admitted, and that at most one other process runs the installed app. Everything it builds
// stays in a private work folder beside the running candidate, which it removes again on every
// failure.
//
// `--preflight-private-install` runs the checks and stops. `--bootstrap-private-install` runs them
// and then starts the supervisor's legacy path ("--complete-private-legacy-bootstrap") from the
// verified copy of the running candidate in the work folder ("trusted-verifier.app"), hands it the
// work folder once it has written its ready byte, and ends; the supervisor waits for that end.

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapRequest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantle::PrivateLegacyBootstrap {

inline constexpr std::string_view preflightFlag = "--preflight-private-install";
inline constexpr std::string_view bootstrapFlag = "--bootstrap-private-install";
inline constexpr std::size_t largestManifestBytes = 16384;

// The checks, in their order, and, unless the request is preflight only, the hand-off to the
// supervisor. Throws the first refusal (PrivateLegacyBootstrapError and the errors of the
// code-signing policy, the verifier and the manifest, with their own texts). After a hand-off the
// work folder is the supervisor's and stays; otherwise it is gone, whatever the outcome.
void perform(const Request& request);

// The lane: 64 with no output for a request outside its grammar; 78 with "Private bootstrap
// refused: <why>" on standard error for any refusal; 0 when every check passed (and, for the
// bootstrap, the supervisor took over).
int lane(const std::vector<std::string>& arguments);

}  // namespace vantle::PrivateLegacyBootstrap
