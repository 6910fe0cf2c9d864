#pragma once

// The first lane of the app executable: the flags of the private install and code-identity
// machinery. For a flag it takes it ends the process with the work's exit status.

#include <string>
#include <vector>

namespace vantle::PrivateCodeVerificationLane {

// False when the arguments (without the program path) are empty or their first one is none of
// the lane's flags; otherwise the process ends here.
bool handleIfRequested(const std::vector<std::string>& args);

}  // namespace vantle::PrivateCodeVerificationLane
