#include "VantleOperatorProtocol/RecoveryCatalogConsistency.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"

#include <map>
#include <string>

namespace vantle::RecoveryClassificationCatalog {

void validateCompleteness(const std::vector<OperatorCredential>& operatorCredentials) {
    std::vector<std::string> sourceIds;
    sourceIds.reserve(operatorCredentials.size());
    for (const OperatorCredential& credential : operatorCredentials) sourceIds.push_back("vt:" + credential.name);
    validateCompleteness(sourceIds);

    // The names are unique here: a repeated one has already failed the comparison above.
    std::map<std::string, std::string> accounts;
    for (const OperatorCredential& credential : operatorCredentials) accounts.emplace("vt:" + credential.name, credential.account);

    // A restore writes the value back under the recovery side's account; if that is not where the
    // operator catalog reads it, the restored credential would be lost or land on another one.
    for (const auto& [sourceId, account] : rewrapOperatorKeychainAccounts()) {
        const auto found = accounts.find(sourceId);
        if (found == accounts.end() || found->second != account) {
            throw CredentialError::invalid("Recovery key store destination drifted from the operator catalog");
        }
    }
}

}  // namespace vantle::RecoveryClassificationCatalog
