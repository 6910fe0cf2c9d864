#pragma once

// The rendezvous connector's list of admitted tunnel keys, as every assist operation reaches it.
// The production tool's client is the one implementation; tests give a recording one.

#include "Vantle/Production/IntakeReceipt.h"
#include "Vantle/Production/TollhouseClient.h"
#include "VantlePlatform/Base/Bytes.h"

#include <string>
#include <vector>

namespace vantle {

class AssistConnectorClient {
public:
    virtual ~AssistConnectorClient() = default;
    virtual std::vector<AssistConnectorKey> assistTunnelKeys() = 0;
    // The tool's reply; callers only rely on success.
    virtual Bytes addAssistTunnelKey(const std::string& grantId, const std::string& tunnelPublicKey) = 0;
    virtual Bytes removeAssistTunnelKey(const std::string& grantId) = 0;
};

// The connector through the production tool: each call is one run of the tool.
class TollhouseAssistConnectorClient final : public AssistConnectorClient {
public:
    explicit TollhouseAssistConnectorClient(TollhouseClient client) : client_(std::move(client)) {}
    std::vector<AssistConnectorKey> assistTunnelKeys() override { return client_.assistTunnelKeys(); }
    Bytes addAssistTunnelKey(const std::string& grantId, const std::string& tunnelPublicKey) override {
        return client_.addAssistTunnelKey(grantId, tunnelPublicKey);
    }
    Bytes removeAssistTunnelKey(const std::string& grantId) override { return client_.removeAssistTunnelKey(grantId); }

private:
    TollhouseClient client_;
};

}  // namespace vantle
