#pragma once

// The role of this installation, administrator or member, as the app object, the vault model,
// the settings window and the presence views ask for it: the deployment's policy applied to the
// operator identity, the build's operator authority and the role the person may have stored.

#include "VantleAgentProtocol/AppRole.h"
#include "VantleAgentProtocol/AppRolePolicy.h"
#include "VantleRelayProtocol/PeerHealth.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::LocalAppRole {

// The stored choice: the text under "vt.appRole" in the user's standard defaults, or nothing
// (also when the defaults cannot be read: the policy then decides without a choice).
std::optional<std::string> storedChoice();

// The role for the operator identity on a build that is (or is not) an operator build, with
// the stored choice. A stored choice can lower the role to member but never raise it.
AppRole resolve(std::string_view operatorEmail, bool isOperatorBuild,
                const AppRoleConfiguration& configuration = AppRoleConfiguration::deployment());

// The same for a build kind: operator authority exactly for an operator build. Without a build
// kind, this installation's own is detected once per process (PeerHealthCollector) and kept.
AppRole resolve(std::string_view operatorEmail, std::optional<PeerHealth::BuildKind> buildKind);

}  // namespace vantle::LocalAppRole
