#pragma once

// The plain words a person reads about register changes: a credential's display name, the
// imperative sentence for one row, the short phrase for one step of a chain and the tally entry
// for a count of rows. The action is read only for a remediation.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleIncidentProtocol/CredentialIncidentVocabulary.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::CredentialIncidentPlainLanguage {

// "the <key> credential"; the plane and scope are not shown.
std::string displayName(const CredentialCoordinate& coordinate);
std::string verbPhrase(CredentialIncidentCeremonyOp op, std::optional<CredentialRemediationAction> action, std::string_view name);
std::string chainPhrase(CredentialIncidentCeremonyOp op, std::optional<CredentialRemediationAction> action);
// The count in decimal, a space and the label; a singular noun only for exactly 1.
std::string countLabel(CredentialIncidentCeremonyOp op, std::optional<CredentialRemediationAction> action, std::size_t count);

}  // namespace vantle::CredentialIncidentPlainLanguage
