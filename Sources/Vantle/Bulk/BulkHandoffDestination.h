#pragma once

// Where one row of a bulk handoff is stored. A destination takes one row with its value and
// answers a value-free receipt (key id, transaction id) or a classified failure: rejected (the
// row may be tried again), blocked (it cannot go through as planned), indeterminate (production
// may or may not have changed) or unavailable (no row can be taken: the run stops). A
// destination keeps no reference to the value after it returns.

#include "VantleBulkProtocol/BulkHandoffPlan.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {

class TollhouseClient;
class TollhouseClientError;

struct BulkHandoffDelivery {
    const ResolvedBulkHandoffRow& row;
    const SecretBytes& value;
    const std::string& operatorID;
    const std::string& reason;
};

struct BulkHandoffDeliveryReceipt {
    std::optional<std::string> keyId;
    std::string transactionId;
};

enum class BulkHandoffDeliveryFailureCase { rejected, blocked, indeterminate, unavailable };

class BulkHandoffDeliveryFailure : public CaseError<BulkHandoffDeliveryFailureCase> {
public:
    BulkHandoffDeliveryFailure(Case c, const std::string& message) : CaseError(c, message) {}
};

class BulkHandoffDestinationResolving {
public:
    virtual ~BulkHandoffDestinationResolving() = default;
    virtual const std::string& id() const noexcept = 0;
    // Throws only BulkHandoffDeliveryFailure.
    virtual BulkHandoffDeliveryReceipt deliver(const BulkHandoffDelivery& delivery) = 0;
};

// The governed plane through the production tool: intake for a create row, compare-and-swap
// replace for a replacement, the reply bound to the row.
class TollhouseIntakeBulkDestination final : public BulkHandoffDestinationResolving {
public:
    TollhouseIntakeBulkDestination(std::string id, std::shared_ptr<TollhouseClient> client)
        : id_(std::move(id)), client_(std::move(client)) {}
    const std::string& id() const noexcept override { return id_; }
    BulkHandoffDeliveryReceipt deliver(const BulkHandoffDelivery& delivery) override;
    static BulkHandoffDeliveryFailure failure(const TollhouseClientError& error, BulkHandoffRowAction action);

private:
    std::string id_;
    std::shared_ptr<TollhouseClient> client_;
};

// The configuration service's next version: not live, so every delivery is unavailable.
class CairnholdV2BulkDestination final : public BulkHandoffDestinationResolving {
public:
    explicit CairnholdV2BulkDestination(std::string id) : id_(std::move(id)) {}
    const std::string& id() const noexcept override { return id_; }
    BulkHandoffDeliveryReceipt deliver(const BulkHandoffDelivery& delivery) override;

private:
    std::string id_;
};

// The synthetic sink of a dry run: a compare-and-swap store of key ids in memory.
class DryRunBulkDestination final : public BulkHandoffDestinationResolving {
public:
    DryRunBulkDestination(std::map<std::string, std::string> currentKeyIds, std::set<std::string> failOnce);
    const std::string& id() const noexcept override { return id_; }
    BulkHandoffDeliveryReceipt deliver(const BulkHandoffDelivery& delivery) override;
    std::vector<std::string> deliveredRowIds() const;
    std::map<std::string, std::string> currentKeyIds() const;
    // Twelve lowercase hex characters from six random bytes.
    static std::string randomKeyId();

private:
    std::string id_;
    mutable std::mutex lock_;
    std::map<std::string, std::string> currentKeyIds_;
    std::set<std::string> failOnce_;
    std::vector<std::string> deliveredRowIds_;
};

namespace BulkHandoffDestinationRegistry {
// A new destination for the catalog id (compared exactly); throws BulkError::invalid
// "The bulk plan names an undeclared destination '<id>'" for any other.
std::unique_ptr<BulkHandoffDestinationResolving> resolver(const std::string& destinationId, std::shared_ptr<TollhouseClient> client);
}  // namespace BulkHandoffDestinationRegistry

}  // namespace vantle
