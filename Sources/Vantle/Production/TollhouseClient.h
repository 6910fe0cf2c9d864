#pragma once

// The client of the production tool `tollhouse`: each operation is one supervised run
// (TollhouseRunner). Values travel only inside the standard-input envelope of intake and
// replace, never in an argument; no reply is used before it has passed the value-free test,
// decoded, and (for writes) matched the transaction that was sent. Nothing is retried or cached
// here. Every call blocks while the tool runs: the vault model makes them off the main thread.
//
// Errors are TollhouseClientError; a platform error of a launch passes through unchanged.

#include "Vantle/Production/IntakeReceipt.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "Vantle/Catalog/ProductionCatalogSource.h"
#include "Vantle/Catalog/ProductionSchemaSource.h"
#include "Vantle/Catalog/SecretSchema.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class TollhouseClient : public ProductionCatalogSource, public ProductionSchemaSource {
public:
    explicit TollhouseClient(TollhouseRunner runner);
    const TollhouseRunner& runner() const noexcept { return runner_; }

    // Writes every value (field id -> value) as one protected transaction "secret-intake:<project>:<uuid>";
    // the receipt must answer that transaction and name exactly the submitted destinations.
    // Overridable so that tests can hand the vault model receipts this client would never pass.
    virtual IntakeReceipt intake(const std::string& project, const std::map<std::string, SecretBytes>& values,
                                 const std::string& operatorID, const std::string& reason,
                                 const std::optional<std::string>& host = std::nullopt) const;
    // Replaces one value under compare-and-swap on its current key id ("secret-replace:<project>:<uuid>").
    IntakeReceipt replace(const std::string& project, const std::string& fieldId, const SecretBytes& value,
                          const std::string& expectedKeyId, const std::string& operatorID, const std::string& reason,
                          const std::optional<std::string>& host = std::nullopt) const;
    // The project's live schema; `unknownProject` when the tool names the project unknown.
    SecretSchema schema(const std::string& project, const std::optional<std::string>& host = std::nullopt) override;
    // Version 1, at least one project, no project twice ("Tollhouse returned an invalid project catalog").
    SecretCatalog catalog() override;

    std::vector<AssistConnectorKey> assistTunnelKeys() const;
    // Refuses, before any run, a key that is not one well-formed ssh-ed25519 line.
    Bytes addAssistTunnelKey(const std::string& grantId, const std::string& tunnelPublicKey) const;
    Bytes removeAssistTunnelKey(const std::string& grantId) const;

    // The value-free test of every reply: JSON object or array, and no key that, lower-cased,
    // names a value. Throws `invalidResponse`.
    static void assertValueFreeSchema(ByteView reply);
    // A fresh "<prefix><project>:<lower-case random UUID>".
    static std::string transactionID(const std::string& prefix, const std::string& project);

private:
    TollhouseRunner runner_;
};

}  // namespace vantle
