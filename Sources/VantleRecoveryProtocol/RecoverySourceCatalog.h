#pragma once

// The fixed catalog of every recovery source this build knows, with its classification: which
// declaration classifies a source id, whether this build can restore it and where to, and the
// classification document whose digest every vault generation records. The constants are
// built once per process, on first use, and never change afterwards; every operation is a pure
// read that any thread may run.

#include "VantleRecoveryProtocol/RecoveryClassification.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::RecoveryClassificationCatalog {

// The one identifier grammar: 1 to 160 bytes, the first a-z or 0-9, every byte a-z, 0-9 or
// one of . : / * - _
bool isSourceIdentifier(std::string_view text) noexcept;

// The operator credentials that the system ships ("vt:<name>"), sorted by source id.
const std::vector<RecoverySourceDeclaration>& operatorSources();
// The sources the system itself creates, sorted by source id; those ending in "/*" are
// wildcard rows.
const std::vector<RecoverySourceDeclaration>& dynamicSources();
// Both lists together, sorted by source id. Its digest is the classification digest of this
// build.
const RecoveryClassificationDocument& document();
// Source id of each re-wrapped operator credential -> its Keychain account under the operator
// credential service.
const std::map<std::string, std::string>& rewrapOperatorKeychainAccounts();

// The row that classifies a source id: an exact row first, else exactly one wildcard row of
// the dynamic sources. Throws RecoveryContractError: "Recovery classification is ambiguous",
// "Recovery source is unclassified".
RecoverySourceDeclaration declaration(std::string_view sourceId);

// Never fails: a lookup failure becomes the refusal unclassifiedSource.
RecoveryRecordCompatibility compatibility(std::string_view sourceId);

// The admitted kind, or `excluded` for a classification that excludes restore. Throws
// RecoveryContractError("Recovery source is incompatible with this build (<reason>)").
RecoveryRestoreDestinationKind destinationKind(std::string_view sourceId);

// The Keychain account of a re-wrapped operator credential. Throws the lookup's errors, or
// RecoveryContractError("Recovery source has no direct Keychain restoration destination").
std::string restorationKeychainAccount(std::string_view sourceId);

// Checks that the given operator source ids are exactly the catalog's, and that the re-wrapped
// operator rows and the Keychain account map name the same sources. Throws
// RecoveryContractError: "Recovery classification is incomplete (missing: ...; extra: ...)",
// "Recovery Keychain destinations are incomplete or over-broad".
void validateCompleteness(const std::vector<std::string>& operatorSourceIds);

}  // namespace vantle::RecoveryClassificationCatalog
