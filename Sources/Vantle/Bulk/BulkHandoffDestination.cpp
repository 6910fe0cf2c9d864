#include "Vantle/Bulk/BulkHandoffDestination.h"

#include "Vantle/Bulk/BulkHandoffPlanResolver.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Bulk/BulkError.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vantle {

namespace {

using Failure = BulkHandoffDeliveryFailure;

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

BulkHandoffDeliveryFailure TollhouseIntakeBulkDestination::failure(const TollhouseClientError& error, BulkHandoffRowAction action) {
    std::string text = error.what();
    if (text.empty()) text = "Tollhouse refused the transaction";
    const std::string message = ProjectKeyText::prefix(text, 400);
    switch (error.kind()) {
    case TollhouseClientError::Case::failed: {
        const std::string lower = lowercased(text);
        static constexpr std::array<std::string_view, 9> blockingPhrases{"expected-key-id",  "key id",           "key identity",
                                                                         "compare-and-swap", "already present",  "is absent",
                                                                         "undeclared field", "missing required", "managed by"};
        for (const auto phrase : blockingPhrases) {
            if (lower.find(phrase) != std::string::npos) return Failure(Failure::Case::blocked, message);
        }
        if (action == BulkHandoffRowAction::replace &&
            (lower.find("stale") != std::string::npos || lower.find("mismatch") != std::string::npos))
            return Failure(Failure::Case::blocked, message);
        return Failure(Failure::Case::rejected, message);
    }
    case TollhouseClientError::Case::invalidResponse: return Failure(Failure::Case::indeterminate, message);
    case TollhouseClientError::Case::unknownProject: return Failure(Failure::Case::blocked, message);
    }
    return Failure(Failure::Case::indeterminate, message);
}

BulkHandoffDeliveryReceipt TollhouseIntakeBulkDestination::deliver(const BulkHandoffDelivery& delivery) {
    const ResolvedBulkHandoffRow& row = delivery.row;
    try {
        IntakeReceipt receipt;
        if (row.action == BulkHandoffRowAction::create) {
            std::map<std::string, SecretBytes> values;
            values.emplace(row.fieldId, SecretBytes(delivery.value.exposedView()));
            receipt = client_->intake(row.project, values, delivery.operatorID, delivery.reason);
        } else {
            if (!row.expectedKeyId) throw Failure(Failure::Case::blocked, "The replacement row lost its key-identity binding");
            receipt = client_->replace(row.project, row.fieldId, delivery.value, *row.expectedKeyId, delivery.operatorID, delivery.reason);
        }
        if (receipt.items.size() != 1 || receipt.items.front().key != row.key || receipt.items.front().namespaceName != row.namespace_)
            throw Failure(Failure::Case::indeterminate,
                          "Tollhouse accepted the transaction but its receipt could not be bound to this row");
        return {receipt.items.front().keyId, receipt.transactionId};
    } catch (const Failure&) {
        throw;
    } catch (const TollhouseClientError& error) {
        throw failure(error, row.action);
    } catch (const std::exception& error) {
        throw Failure(Failure::Case::indeterminate,
                      "The protected transaction ended in an unknown state: " + ProjectKeyText::prefix(error.what(), 200));
    }
}

BulkHandoffDeliveryReceipt CairnholdV2BulkDestination::deliver(const BulkHandoffDelivery&) {
    throw Failure(Failure::Case::unavailable,
                  "Host-native Cairnhold v2 is not the resolved authority yet: it is undeployed and does not hold port 3130. Nothing was "
                  "delivered. Remediation runs against the live v1 authority; this ceremony is not coupled to the runtime cutover.");
}

DryRunBulkDestination::DryRunBulkDestination(std::map<std::string, std::string> currentKeyIds, std::set<std::string> failOnce)
    : id_(BulkHandoffDestinationCatalog::dryRunDestinationId), currentKeyIds_(std::move(currentKeyIds)), failOnce_(std::move(failOnce)) {}

std::string DryRunBulkDestination::randomKeyId() { return Hex::encode(SecureRandom::bytes(6)); }

BulkHandoffDeliveryReceipt DryRunBulkDestination::deliver(const BulkHandoffDelivery& delivery) {
    const ResolvedBulkHandoffRow& row = delivery.row;
    if (delivery.value.size() == 0) throw Failure(Failure::Case::rejected, "The dry-run destination received an empty value");
    const std::lock_guard guard(lock_);
    if (failOnce_.erase(row.rowId) > 0)
        throw Failure(Failure::Case::rejected, "Dry-run destination refused row " + row.rowId + " once, before any mutation");
    const auto current = currentKeyIds_.find(row.fieldId);
    if (row.action == BulkHandoffRowAction::replace) {
        if (current == currentKeyIds_.end())
            throw Failure(Failure::Case::blocked, "Dry-run field " + row.key + " is absent; use initial intake");
        if (!row.expectedKeyId || *row.expectedKeyId != current->second)
            throw Failure(Failure::Case::blocked,
                          "Dry-run compare-and-swap failed closed: the stored identity is no longer the one this plan reviewed");
    } else if (current != currentKeyIds_.end()) {
        throw Failure(Failure::Case::blocked, "Dry-run field " + row.key + " is already present; intake is create-only");
    }
    std::string keyId = randomKeyId();
    currentKeyIds_[row.fieldId] = keyId;
    deliveredRowIds_.push_back(row.rowId);
    return {std::move(keyId), "dry-run:" + Uuid::random()};
}

std::vector<std::string> DryRunBulkDestination::deliveredRowIds() const {
    const std::lock_guard guard(lock_);
    return deliveredRowIds_;
}

std::map<std::string, std::string> DryRunBulkDestination::currentKeyIds() const {
    const std::lock_guard guard(lock_);
    return currentKeyIds_;
}

std::unique_ptr<BulkHandoffDestinationResolving> BulkHandoffDestinationRegistry::resolver(const std::string& destinationId,
                                                                                          std::shared_ptr<TollhouseClient> client) {
    if (destinationId == BulkHandoffDestinationCatalog::governedPlaneDestinationId)
        return std::make_unique<TollhouseIntakeBulkDestination>(destinationId, std::move(client));
    if (destinationId == BulkHandoffDestinationCatalog::cairnholdV2DestinationId)
        return std::make_unique<CairnholdV2BulkDestination>(destinationId);
    if (destinationId == BulkHandoffDestinationCatalog::dryRunDestinationId)
        return std::make_unique<DryRunBulkDestination>(BulkHandoffDryRunFixture::currentKeyIds(), std::set<std::string>{});
    throw BulkError::invalid("The bulk plan names an undeclared destination '" + destinationId + "'");
}

}  // namespace vantle
