#pragma once

// Ending one inbound grant on a peer's signed cut: its tunnel stops, its admitted-keys block goes
// and its row leaves "grants.json". The caller has already checked the cut's signature, age and
// issuer against the group the cut came through; this checks that the grant belongs to that
// group, so that a device registered in one group cannot end a grant given in another.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistProvisioner.h"

#include <string>

namespace vantle::AssistGrantCut {

// No when the store cannot be read, no grant has the id, or the grant records a group other than
// `cutGroupId` (a grant without a recorded group is cut by id alone); nothing changes then.
// Otherwise stops the tunnel, removes the authorized-keys block and the row (failures of these two
// ignored) and answers yes.
bool apply(const std::string& grantId, const std::string& cutGroupId, const AssistGrantStore& store,
           const AssistProvisioner& provisioner) noexcept;

}  // namespace vantle::AssistGrantCut
