/*
 * Turns one command line into one credential transfer and one printed result. The argument shape
 * is checked before anything else is touched; then the caller's name, the audit journal and the
 * keychain backend are gathered and handed to an OperatorTransferOperation. Its receipt, or the
 * text of its error cut to length, becomes the output and decides the exit status.
 */
#include "Vantle/Operator/Transfer/OperatorTransferLane.h"

#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "Vantle/Operator/Transfer/OperatorTransfer.h"
#include "VantleDocuments/BridgeJSON.h"

#include <exception>
#include <memory>
#include <optional>

namespace vantle::OperatorTransferLane {

int run(const std::vector<std::string>& arguments) {
    // Exactly the name, "--to" and the id, in that order.
    if (arguments.size() != 4 || arguments[2] != "--to") return OperatorLaneOutput::fail(usageMessage, 64);
    const std::string& name = arguments[1];
    const std::string& destinationId = arguments[3];

    const std::string caller = ParentChainCallerNamer::ofThisProcess();
    const OperatorAuditJournal journal = OperatorAuditStore().journal();

    const KeychainBackend backend = OperatorCredentialKeychain::current();
    const std::shared_ptr<CustodyBrokerRequesting> custody = OperatorCredentialKeychain::custodyClientFor(backend);
    // The reader gets the same backend value the custody client was chosen for, so the two must be
    // changed together.
    const OperatorTransferOperation operation(std::make_shared<KeychainOperatorCredentialReader>(backend, custody),
                                              std::make_shared<DefaultOperatorTransferDestinationWriter>(), journal);

    std::string receipt;
    try {
        receipt = BridgeJSON::encodeString(operation.transfer(name, destinationId, caller).toJSON());
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), maximumErrorCharacters), 1);
    } catch (...) {
        return OperatorLaneOutput::fail("The operator lane did not produce a result", 1);
    }
    (void)OperatorLaneOutput::emitLine(receipt);
    // The status speaks for the transfer: once that has succeeded it stays 0, whatever emitLine
    // answered.
    return 0;
}

}  // namespace vantle::OperatorTransferLane
