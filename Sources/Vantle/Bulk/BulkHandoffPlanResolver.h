#pragma once

// Binds every row of a value-free bulk plan to one field of its project's live production schema
// (namespace, field id, key, create or replace, in effect or not), or refuses it with a coded
// reason; and, for a stored plan, finds the rows whose field has drifted since it was accepted.
// One schema fetch per distinct project, in ascending order, one at a time. The resolver keeps
// nothing between calls.

#include "Vantle/Catalog/SecretSchema.h"
#include "VantleBulkProtocol/BulkHandoffPlan.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class TollhouseClient;

// The synthetic schema a dry run resolves against, and the key ids the dry-run sink holds.
namespace BulkHandoffDryRunFixture {
inline constexpr std::string_view project = BulkHandoffPlanRequest::dryRunProject;
const SecretSchema& schema();
const std::map<std::string, std::string>& currentKeyIds();
}  // namespace BulkHandoffDryRunFixture

class BulkHandoffPlanResolver {
public:
    // The project's live schema; throws what its source throws.
    using SchemaProvider = std::function<SecretSchema(const std::string& project)>;

    struct Outcome {
        std::string digest;
        std::optional<ResolvedBulkHandoffPlan> plan;  // present exactly when accepted
        std::vector<BulkHandoffRejection> rejections;
    };
    struct Drift {
        std::string rowId;
        std::string message;
        friend bool operator==(const Drift&, const Drift&) = default;
    };

    explicit BulkHandoffPlanResolver(SchemaProvider provider) : schemaProvider_(std::move(provider)) {}

    // Reads schemas through the production tool with its default host; the client must outlive it.
    static BulkHandoffPlanResolver live(TollhouseClient& client);
    // Answers only the reserved dry-run project, without the production tool.
    static BulkHandoffPlanResolver dryRun();

    // Throws only what the plan's digest throws; every other problem is a rejection.
    Outcome resolve(const BulkHandoffPlanRequest& plan, BridgeDate now) const;
    // The rows among rowIds whose field no longer fits the plan, in plan order. Throws the
    // provider's error, or TollhouseClientError::invalidResponse for a schema of another project,
    // version or plane.
    std::vector<Drift> drift(const ResolvedBulkHandoffPlan& plan, const std::vector<std::string>& rowIds) const;

private:
    SchemaProvider schemaProvider_;
};

}  // namespace vantle
