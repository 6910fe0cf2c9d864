#pragma once

// What the shell knows of this installation's place among its peers: its role and whether it is
// connected to a project. Until the presence runtime runs, the role is resolved once at start-up
// and after each change of the operator identity, and the connection is the seed from the last
// known state.

#include "VantleAgentProtocol/AppRole.h"

#include <string>
#include <vector>

namespace vantle {

struct ShellPresence {
    AppRole appRole = AppRole::member;
    bool isConnected = false;
    std::vector<std::string> connectedProjectNames;
};

}  // namespace vantle
