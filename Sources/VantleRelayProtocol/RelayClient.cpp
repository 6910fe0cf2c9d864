#include "VantleRelayProtocol/RelayClient.h"

#include <stdexcept>

namespace vantle {

RelayClient::RelayClient(std::shared_ptr<const RelayTransporting> transport) : transport_(std::move(transport)) {
    if (!transport_) throw std::invalid_argument("RelayClient needs a transport");
}

std::string RelayClient::submit(const RelayEnvelope& envelope) const { return transport_->submit(envelope); }

std::vector<StoredRelayEnvelope> RelayClient::fetch(std::string_view groupId, std::string_view recipientKeyId) const {
    return transport_->fetch(groupId, recipientKeyId);
}

void RelayClient::acknowledge(std::string_view id) const { transport_->acknowledge(id); }

}  // namespace vantle
