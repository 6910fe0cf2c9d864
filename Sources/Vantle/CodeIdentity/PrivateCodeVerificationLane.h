#pragma once

// The first lanes of the app executable: the flags of the private install and code-identity
// machinery, run before the single-GUI lock and the migrations (rows of the lane table). Each
// entry is given the full arguments, its flag first, writes its result and gives the exit
// status of the run.

#include <string>
#include <vector>

namespace vantle::PrivateCodeVerificationLane {

// "--private-bundle-tree-digest <app>": the bundle tree digest of a canonical app path.
int bundleTreeDigest(const std::vector<std::string>& args);
// "--verify-private-running-main": this process against the signing policy.
int verifyRunningMain(const std::vector<std::string>& args);
// "--verify-private-code-signing-trust": the active leaf's code-signing trust.
int verifySigningTrust(const std::vector<std::string>& args);
// "--verify-private-app <app>": an installable app at a canonical path.
int verifyApp(const std::vector<std::string>& args);

}  // namespace vantle::PrivateCodeVerificationLane
