#pragma once

// Stores a secret captured from a trusted browser connector's page into a built-in operator
// credential. Only Google Mail app passwords take a browser capture: the value is normalised,
// logs in once against the declared mailbox, is written under the credential's account and read
// back before the value-free receipt is given. The operation writes no audit entry of its own.

#include "Vantle/Operator/Credentials/MailAppPasswordCheck.h"
#include "Vantle/Operator/Credentials/OperatorIngest.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"

#include <memory>
#include <string_view>

namespace vantle {

class OperatorBrowserCaptureOperation {
public:
    OperatorBrowserCaptureOperation(OperatorCredentialValueValidator validator, std::shared_ptr<OperatorCredentialWriting> writer,
                                    std::shared_ptr<OperatorCredentialReading> reader)
        : validator_(std::move(validator)), writer_(std::move(writer)), reader_(std::move(reader)) {}

    // Throws OperatorIngestError: ingestNotAllowed for a credential of another kind (nothing else
    // happens), the normaliser's and the verifier's errors unchanged (nothing is stored), and
    // keychainFailure for a write or read-back that failed (a written value is left in place).
    OperatorIngestReceipt store(std::string_view value, const OperatorCredential& credential) const;

private:
    OperatorCredentialValueValidator validator_;
    std::shared_ptr<OperatorCredentialWriting> writer_;
    std::shared_ptr<OperatorCredentialReading> reader_;
};

}  // namespace vantle
