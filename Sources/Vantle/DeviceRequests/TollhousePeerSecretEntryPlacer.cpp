#include "Vantle/DeviceRequests/TollhousePeerSecretEntryPlacer.h"

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/Production/TollhouseClientError.h"

#include <map>

namespace vantle {

TollhousePeerSecretEntryPlacer::TollhousePeerSecretEntryPlacer(std::shared_ptr<const TollhouseClient> client, std::string operatorID)
    : client_(std::move(client)), operatorID_(std::move(operatorID)) {}

std::string TollhousePeerSecretEntryPlacer::attributedReason(const PeerSecretEntryRequest& request,
                                                             const PeerSecretEntryDecision& decision) {
    return cutPeerSecretEntryMessage("Entered by " + decision.entrantDisplayName + " (" + decision.entrantKeyId +
                                     ") via peer secret entry " + request.id + ": " + request.reason);
}

PeerSecretEntryPlacing::Placement TollhousePeerSecretEntryPlacer::place(const PeerSecretEntryRequest& request, const SecretBytes& value,
                                                                        const PeerSecretEntryDecision& decision) const {
    const std::string reason = attributedReason(request, decision);
    IntakeReceipt receipt;
    if (!request.expectedKeyId) {
        std::map<std::string, SecretBytes> values;
        values.emplace(request.fieldId, value.clone());
        receipt = client_->intake(request.project, values, operatorID_, reason);
    } else {
        receipt = client_->replace(request.project, request.fieldId, value, *request.expectedKeyId, operatorID_, reason);
    }
    const IntakeReceipt::Item* bound = nullptr;
    std::size_t matches = 0;
    for (const IntakeReceipt::Item& item : receipt.items) {
        if (item.key != request.fieldKey) continue;
        ++matches;
        bound = &item;
    }
    if (matches != 1)
        throw TollhouseClientError::invalidResponse(
            "Production saved the request, but its receipt could not be bound to the requested field");
    return Placement{receipt.transactionId, bound->keyId};
}

}  // namespace vantle
