#pragma once

// The check that keeps the operator credential catalog and the recovery classification together.
// The recovery library may not see the operator catalog, so each holds the credential names as
// its own data; this check, which sees both, is what fails when either drifts.

#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <vector>

namespace vantle::RecoveryClassificationCatalog {

// Checks the given credentials (normally OperatorCredentialCatalog::all()) against the recovery
// classification: their source ids ("vt:" + name) must be exactly the classified operator
// sources, and every re-wrapped source's Keychain account must be its credential's account.
// Throws RecoveryContractError from validateCompleteness(operatorSourceIds) unchanged, or
// CredentialError::invalid("Recovery Keychain destination drifted from the operator catalog").
void validateCompleteness(const std::vector<OperatorCredential>& operatorCredentials);

}  // namespace vantle::RecoveryClassificationCatalog
