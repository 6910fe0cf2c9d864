#include "Vantle/Bulk/BulkHandoffPlanLane.h"

#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <optional>

namespace vantle::BulkHandoffPlanLane {

namespace {

// Standard input to its end, or one byte past the plan's limit: the parser refuses a document
// that large by its size, and nothing more of it is worth holding.
std::optional<Bytes> readPlan() {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = Descriptors::readSome(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (bytes.size() > BulkHandoffPlanRequest::maximumDocumentBytes) break;
    }
    return bytes;
}

int fail(std::string_view message, int status) { return OperatorLaneOutput::fail(message, status); }

void write(const BridgeJSONValue& document) {
    if (!LaneResultOutput::write(document))
        // A reader that went away is also answered here; the caller's status stands either way.
        (void)OperatorLaneOutput::emitLine(R"({"message":"Could not encode the bulk plan receipt","status":"error"})");
}

}  // namespace

// Hand-written: an accepted plan and a rejected request fill the same members from different sources.
BridgeJSONValue receipt(const BulkHandoffPlanResolver::Outcome& outcome, const BulkHandoffPlanRequest& request) {
    BridgeJSONValue document = BridgeJSONValue::object();
    auto rows = BridgeJSONValue::array();
    auto rejections = BridgeJSONValue::array();
    for (const auto& rejection : outcome.rejections) rejections.append(rejection.toJSON());
    document.set("digest", outcome.digest);
    document.set("requester", request.requester);
    if (outcome.plan) {
        const ResolvedBulkHandoffPlan& plan = *outcome.plan;
        for (const auto& row : plan.rows) rows.append(row.toJSON());
        const std::int64_t notInEffect = plan.notInEffectCount();
        document.set("status", "accepted");
        document.set("dryRun", plan.dryRun);
        document.set("requester", plan.requester);
        document.set("rowCount", static_cast<std::int64_t>(plan.rows.size()));
        document.set("notInEffectCount", notInEffect);
        document.set("note", notInEffect > 0 ? "Destinations are now fixed for this digest. " + std::to_string(notInEffect) +
                                                   " row(s) will be delivered but NOT in effect: the consumer still reads that key from "
                                                   "its per-app settings table. Do not revoke the old credential on the strength of this "
                                                   "batch."
                                             : std::string(acceptedNote));
    } else {
        document.set("status", "rejected");
        document.set("dryRun", request.dryRun);
        document.set("rowCount", std::int64_t{0});
        document.set("notInEffectCount", std::int64_t{0});
        document.set("note", std::string(rejectedNote));
    }
    document.set("rows", std::move(rows));
    document.set("rejections", std::move(rejections));
    return document;
}

int emit(const BulkHandoffPlanResolver::Outcome& outcome, const BulkHandoffPlanRequest& request, const BulkHandoffStore& store) {
    if (!outcome.plan) {
        write(receipt(outcome, request));
        return LaneExit::refused;
    }
    try {
        store.savePlan(*outcome.plan, Clock::system().now());
    } catch (const std::exception& error) {
        return fail("The accepted bulk plan could not be stored: " + ProjectKeyText::prefix(error.what(), 300), LaneExit::failure);
    }
    write(receipt(outcome, request));
    return LaneExit::success;
}

int run(const std::vector<std::string>&) {
    const std::optional<Bytes> bytes = readPlan();
    if (!bytes) return fail("The bulk plan could not be read from stdin", LaneExit::failure);
    if (bytes->empty()) return fail("The bulk plan document is empty", LaneExit::usage);
    BulkHandoffPlanRequest request;
    try {
        request = BulkHandoffPlanRequest::parse(*bytes);
    } catch (const std::exception& error) {
        return fail(ProjectKeyText::prefix(error.what(), 500), LaneExit::usage);
    }
    std::optional<BulkHandoffPlanResolver::Outcome> outcome;
    try {
        // The production tool is the install's own (root's, in root's folders), never a file in
        // the home that an agent running as this user could replace.
        std::optional<TollhouseClient> client;
        std::optional<BulkHandoffPlanResolver> resolver;
        if (request.dryRun) {
            resolver.emplace(BulkHandoffPlanResolver::dryRun());
        } else {
            // decision BLK-06: the install's own tool, never one under the home.
            client.emplace(TollhouseRunner::forCurrentAccount());
            resolver.emplace(BulkHandoffPlanResolver::live(*client));
        }
        outcome = resolver->resolve(request, Clock::system().now());
    } catch (const std::exception& error) {
        return fail(ProjectKeyText::prefix(error.what(), 500), LaneExit::failure);
    }
    return emit(*outcome, request, BulkHandoffStore());
}

}  // namespace vantle::BulkHandoffPlanLane
