#pragma once

// The activation of a claimed bulk request: the accepted plan and its journal, the drift check of
// the rows still to deliver against the live schema (drifted rows are journaled blocked before
// anything is shown), the destination, and the model of the bulk prompt. A plan with no row left
// to deliver ends at once with its receipt and shows no prompt (the result is then empty).

#include "Vantle/Bulk/BulkHandoffModel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class TollhouseClient;

namespace BulkHandoffActivation {

struct Inputs {
    std::shared_ptr<const BulkHandoffStore> store;
    std::shared_ptr<TollhouseClient> client;
    BulkHandoffModel::Authenticate authenticate;
    std::string operatorID;
    std::function<void(const std::string&)> announce;
    std::function<void()> onFinished;
};

inline constexpr std::string_view nothingLeftReason = "Every row in this plan already reached a terminal state";

// Throws what the request's validation, the store, the journal, the drift check or the registry
// throws; the caller answers the request with a rejected receipt then. Nothing is saved before
// the drift check has answered.
std::shared_ptr<BulkHandoffModel> activate(const BulkHandoffRequest& request, BridgeDate now, const Inputs& inputs);

// "Waiting for <n> secret(s) in a bulk handoff".
std::string waitingLine(std::size_t resumableRows);

}  // namespace BulkHandoffActivation

}  // namespace vantle
