/*
 * Prints the credential inventory as one line of JSON, building and encoding it completely before
 * any output, so that a failure gives the fixed error sentence and never half a document.
 */
#include "Vantle/Operator/Credentials/OperatorInventoryLane.h"

#include "Vantle/Operator/Credentials/OperatorInventory.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"

namespace vantle::OperatorInventoryLane {

int run(const std::vector<std::string>& arguments) {
    // The flag itself is the one argument allowed; anything after it is a usage error.
    if (arguments.size() != 1) return OperatorLaneOutput::fail(usageMessage, 64);
    std::string document;
    try {
        KeychainOperatorCredentialInspector inspector(OperatorCredentialKeychain::current());
        const OperatorAuditStore auditStore;
        document = BridgeJSON::encodeString(OperatorInventoryBuilder::build(inspector, auditStore).toJSON());
    } catch (...) {
        // The underlying failure is not passed on: the inventory names no store internals.
        return OperatorLaneOutput::fail(failureMessage, 1);
    }
    (void)OperatorLaneOutput::emitLine(document);
    return 0;
}

}  // namespace vantle::OperatorInventoryLane
