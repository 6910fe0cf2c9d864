// `vantle bulk`: the tool's side of a bulk handoff. A plan is parsed and checked here, refused
// whole with its rejections (65) without waking the app, or handed to the app's plan lane, which
// resolves it against the live production schema and stores it under its digest. Submit files a
// request for that digest in the bulk store, wakes the app and waits for the one value-free
// receipt; status and cancel read and retire the stored plan with its journal, which lies in the
// protected state, through the app's journal lane.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <chrono>
#include <thread>

namespace vantle::VantleAgentCommand {

namespace {

constexpr std::int32_t exitPartialEffect = 4;
constexpr std::int32_t exitRefused = 65;
constexpr std::string_view bulkExpiryMessage = "Vantle did not complete the bulk handoff before the agent timeout";

BulkHandoffStore bulkStore() { return BulkHandoffStore(bridgeRootPath() / "bulk"); }

void print(const BridgeJSONValue& document) { (void)LaneResultOutput::write(document); }

// What a plan refused here prints: its digest and every finding.
struct RejectionOutput {
    std::string digest;
    std::vector<BulkHandoffRejection> rejections;
    std::string status = "rejected";
    std::string note = "No plan was stored. A bulk plan is accepted whole or not at all.";

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("digest", &RejectionOutput::digest),
                               field("rejections", &RejectionOutput::rejections, DocumentFields::OneWayList<BulkHandoffRejection>{}),
                               field("status", &RejectionOutput::status), field("note", &RejectionOutput::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

std::int32_t runBulkPlan(const std::string& path) {
    const Bytes document = readPlanDocument(path);
    const BulkHandoffPlanRequest plan = BulkHandoffPlanRequest::parse(document);
    if (const std::vector<BulkHandoffRejection> rejections = plan.staticRejections(); !rejections.empty()) {
        print(RejectionOutput{plan.digest(), rejections}.toJSON());
        return exitRefused;
    }
    AppLane lane;
    lane.arguments = {"--bulk-plan"};
    lane.notInstalledMessage = "Vantle is not installed; cannot register the bulk plan";
    lane.launchFailureMessage = "Could not launch Vantle to register the bulk plan";
    lane.stdinData = document;
    // The lane asks no one: it resolves the plan and prints its receipt.
    lane.mayWaitForApproval = false;
    return runAppLane(lane);
}

std::optional<ResolvedBulkHandoffPlan> storedPlan(const BulkHandoffStore& store, const std::string& digest, std::string_view missing) {
    std::optional<ResolvedBulkHandoffPlan> plan = store.plan(digest);
    if (!plan) writeJSON(CommandErrorOutput(std::string(missing)));
    return plan;
}

// The journal lies behind the protected group, written only by the app: status and cancel are
// the app's journal lane, which asks nobody and prints the documents these commands give.
std::int32_t runJournalLane(std::string_view word, const std::string& digest, std::string_view purpose) {
    AppLane lane;
    lane.arguments = {"--bulk-journal", std::string(word), "--digest", digest};
    lane.notInstalledMessage = "Vantle is not installed; cannot " + std::string(purpose);
    lane.launchFailureMessage = "Could not launch Vantle to " + std::string(purpose);
    lane.mayWaitForApproval = false;
    return runAppLane(lane);
}

std::int32_t receiptExitStatus(const BulkHandoffReceipt& receipt) {
    if (receipt.counts.deliveredNotInEffect > 0) return exitPartialEffect;
    switch (receipt.status) {
    case BulkHandoffStatus::completed:
    case BulkHandoffStatus::partial: return exitSuccess;
    case BulkHandoffStatus::unresolved: return exitNotCompleted;
    case BulkHandoffStatus::cancelled:
    case BulkHandoffStatus::expired: return exitExpired;
    case BulkHandoffStatus::rejected: return exitRefused;
    }
    return exitFailure;
}

}  // namespace

std::int32_t runBulkSubmit(const std::string& digest, double timeout) {
    const BulkHandoffStore store = bulkStore();
    const auto plan = storedPlan(store, digest, "No accepted bulk plan is stored for this digest; run `bulk plan` first");
    if (!plan) return exitRefused;

    const BridgeDate createdAt = Clock::system().now();
    const auto lifetime = std::chrono::duration_cast<BridgeDate::duration>(std::chrono::duration<double>(timeout));
    const BulkHandoffRequest request(Uuid::random(), digest, createdAt, createdAt + lifetime);
    store.enqueue(request, createdAt);
    launchAppOrWithdraw([&] { store.requestCancellation(request.id); });

    // No signal is caught while the tool waits: an interrupt ends it at once and leaves the
    // request in the store, where the app answers it as cancelled or expired.
    const std::optional<BulkHandoffReceipt> receipt = awaitReceipt(
        request.expiresAt, [&] { return store.receipt(request.id); }, [&] { store.requestCancellation(request.id); },
        [](std::chrono::milliseconds interval) {
            std::this_thread::sleep_for(interval);
            return true;
        },
        [] {});
    if (!receipt) {
        // Made here and only printed: the store keeps the cancellation for the app to answer.
        print(BulkHandoffReceipt(request, *plan, BulkHandoffStatus::expired, {}, std::string(bulkExpiryMessage), Clock::system().now())
                  .toJSON());
        return exitExpired;
    }
    // Acknowledged first: a receipt that cannot be taken is not printed.
    store.acknowledgeReceipt(request.id);
    print(receipt->toJSON());
    return receiptExitStatus(*receipt);
}

std::int32_t runBulk(const BulkCommand& command) {
    switch (command.kind) {
    case BulkCommand::Case::plan: return runBulkPlan(command.path);
    case BulkCommand::Case::submit: return runBulkSubmit(command.digest, command.timeout);
    case BulkCommand::Case::status: return runJournalLane("status", command.digest, "read the bulk journal");
    case BulkCommand::Case::cancel: return runJournalLane("cancel", command.digest, "retire the bulk plan");
    }
    throw AgentBridgeError::invalid(BulkCommandParser::usage());
}

}  // namespace vantle::VantleAgentCommand
