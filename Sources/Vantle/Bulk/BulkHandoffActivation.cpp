#include "Vantle/Bulk/BulkHandoffActivation.h"

#include "Vantle/Bulk/BulkHandoffPlanResolver.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Bulk/BulkError.h"

namespace vantle {

std::shared_ptr<BulkHandoffModel> BulkHandoffActivation::activate(const BulkHandoffRequest& request, BridgeDate now, const Inputs& inputs) {
    request.validate(now, false);
    const std::optional<ResolvedBulkHandoffPlan> plan = inputs.store->plan(request.digest);
    if (!plan) throw BulkError::invalid("No accepted bulk plan is stored for this digest; submit the plan again");
    BulkHandoffJournal journal = inputs.store->journal(plan->digest).value_or(BulkHandoffJournal(*plan, now));
    journal.validate(*plan);

    const BulkHandoffPlanResolver resolver =
        plan->dryRun ? BulkHandoffPlanResolver::dryRun() : BulkHandoffPlanResolver::live(*inputs.client);
    const auto drifts = resolver.drift(*plan, journal.resumableRowIds());
    if (!drifts.empty()) {
        for (const auto& drift : drifts)
            journal.record(drift.rowId, BulkHandoffRowState::blocked, std::nullopt, std::nullopt, drift.message, now);
        inputs.store->saveJournal(journal);
    }
    auto destination = BulkHandoffDestinationRegistry::resolver(plan->rows.front().destinationId, inputs.client);
    const std::size_t resumable = journal.resumableRowIds().size();
    auto model = std::make_shared<BulkHandoffModel>(request, *plan, std::move(journal), inputs.store, std::move(destination),
                                                    inputs.authenticate, inputs.operatorID, inputs.announce, inputs.onFinished);
    if (resumable == 0) {
        model->end(std::nullopt, std::string(nothingLeftReason));
        return nullptr;
    }
    if (inputs.announce) inputs.announce(waitingLine(resumable));
    return model;
}

std::string BulkHandoffActivation::waitingLine(std::size_t resumableRows) {
    return "Waiting for " + std::to_string(resumableRows) + " secret(s) in a bulk handoff";
}

}  // namespace vantle
