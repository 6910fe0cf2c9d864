/*
 * Resolves where a generated secret is to go, then on approval mints one value and places it in
 * each destination in turn. activate() checks the request on the main thread, reads the schema and
 * the project registry off it, and hands both to land(), which stores the result in resolution_
 * and may open the prompt. submit() needs both the request and resolution_, and passes a copy of
 * the latter to run(). run() uses no desk state, just the job and that copy, and returns the
 * receipt with the lines to show.
 */
#include "Vantle/Intake/GeneratedSecretDesk.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

namespace vantle {

namespace {

std::string joinedRendered(const std::vector<GeneratedSecretPlacement>& placements) {
    std::string text;
    for (const GeneratedSecretPlacement& placement : placements) {
        if (!text.empty()) text += ", ";
        text += placement.destination.rendered();
    }
    return text;
}

// The record of a destination that did not take the value: besides its declaration, outcome and
// namespace it carries just the message saying why.
GeneratedSecretPlacement unplacedRecord(const ResolvedGeneratedPlacement& placement, GeneratedSecretPlacement::Outcome outcome,
                                        std::string message) {
    return GeneratedSecretPlacement{placement.declared(),          outcome,      std::nullopt,      std::nullopt, std::nullopt,
                                    placementNamespace(placement), std::nullopt, std::move(message)};
}

}  // namespace

GeneratedSecretDesk::GeneratedSecretDesk(MintingDeskHost& host, MintingPorts ports)
    : MintedRequestDesk(host, std::move(ports), PromptKind::generatedSecret,
                        Texts{"The operator cancelled the request in Vantle",
                              "Cancelled the generation request; nothing was generated or placed",
                              "Could not cancel the generation request safely: "}) {}

void GeneratedSecretDesk::clearResolution() {
    resolution_.reset();
    changed(Property::resolution);
}

// done gets the failure, or null once the request is resolved and held. A failure in the first
// checks calls it before activate() returns; a desk gone by the time the background reads finish
// never calls it.
void GeneratedSecretDesk::activate(const AgentSecretRequest& request, bool presentPrompt, std::function<void(std::exception_ptr)> done) {
    std::set<std::string> hosts;
    bool production = false;
    try {
        request.validate(host_.now(), false);
        if (!request.generation) throw IntakeError::invalid("The generated credential request lost its plan");
        production = request.generation->hasProductionDestination();
        // The role matters just for production: a member can still activate a request whose
        // destinations all lie elsewhere.
        if (production && host_.appRole() == AppRole::member) {
            throw IntakeError::invalid("This computer is not an operator surface and cannot place a production secret");
        }
        // Stays false until a schema has been read and has passed its checks; a request without a
        // production destination reads none, so it leaves the flag false.
        host_.setHasCurrentCatalog(false);
        // The request's validation allows one production destination at most, so one host.
        for (const GeneratedSecretDestination& destination : request.generation->destinations)
            if (destination.kind() == GeneratedSecretDestination::Case::productionServiceOnHost) hosts.insert(destination.fields()[0]);
        if (production && !ports_.schemas) {
            throw TollhouseClientError::failed("The production tool is not available to this app, so the request cannot be resolved.");
        }
    } catch (...) {
        return done(std::current_exception());
    }
    std::optional<std::string> host;
    if (!hosts.empty()) host = *hosts.begin();
    std::weak_ptr<GeneratedSecretDesk> weak = weak_from_this();
    auto executor = ports_.executor;
    // A null pointer here also tells the background job that no schema is needed, and land() then
    // receives none.
    auto schemas = production ? ports_.schemas : nullptr;
    // Copied into the job with the other values, so the background thread reads nothing from the
    // desk.
    const ProjectKeyStore records = ports_.records.value_or(ProjectKeyStore());
    // The tool and the registry are read off the main thread; the resolution is applied on it.
    ports_.background([weak, executor, schemas, records, host, request, presentPrompt, done]() {
        std::optional<SecretSchema> schema;
        std::set<std::string> authorized;
        std::exception_ptr failure;
        bool schemaRead = false;
        try {
            if (schemas) {
                schema = schemas->schema(request.project, host);
                // Set before the checks below, and reset in the handler if one of them throws, so
                // a schema for the wrong project does not count as read.
                schemaRead = true;
                if (schema->project != request.project || schema->version != 1 || schema->plane != "host") {
                    throw TollhouseClientError::invalidResponse("Tollhouse returned a generation schema for the wrong project or plane");
                }
            }
        } catch (...) {
            failure = std::current_exception();
            schemaRead = false;
        }
        // The registry is not read after a schema failure, so the first error is the one reported.
        if (!failure) {
            try {
                for (const ProjectKeyRecord& record : records.projects()) authorized.insert(record.id);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        auto resume = [weak, schema = std::move(schema), authorized = std::move(authorized), failure, schemaRead, request, presentPrompt,
                       done] {
            auto desk = weak.lock();
            if (!desk) return;
            // Comes before the failure test: when the schema was good but the registry could not
            // be read, the catalog counts as current although the activation fails.
            if (schemaRead) desk->host_.setHasCurrentCatalog(true);
            if (failure) return done(failure);
            desk->land(request, schema, presentPrompt, done, authorized);
        };
        resumeOnMain(executor, std::move(resume));
    });
}

void GeneratedSecretDesk::land(const AgentSecretRequest& request, std::optional<SecretSchema> schema, bool presentPrompt,
                               const std::function<void(std::exception_ptr)>& done, std::set<std::string> authorized) {
    try {
        // Resolved before the desk is touched: if this throws, the earlier request and resolution
        // stay as they were and done gets the error.
        ResolvedGeneratedSecret resolved = GeneratedSecretResolver::resolve(request, schema, authorized, host_.now());
        fill(request);
        // In place before the prompt opens, since canApprove() and submit() depend on it.
        resolution_ = std::move(resolved);
        changed(Property::resolution);
        const std::size_t count = resolution_->placements.size();
        host_.announce("Waiting for approval to generate " + request.fields.front() + " for " + std::to_string(count) + " destination" +
                       (count == 1 ? "" : "s"));
        if (presentPrompt) this->presentPrompt();
    } catch (...) {
        return done(std::current_exception());
    }
    // Outside the try block, so an exception thrown by done itself is not caught and reported to
    // done a second time.
    done(nullptr);
}

// An operator ID made up of white space counts as missing.
bool GeneratedSecretDesk::canApprove() const {
    return resolution_.has_value() && !host_.isBusy() && !Unicode::trimmingWhitespaceAndNewlines(host_.operatorID()).empty();
}

// The text the device owner sees names each destination as declared, so two of them read as
// "Generate KEY and place it in A, B".
std::string GeneratedSecretDesk::authenticationReason(const ResolvedGeneratedSecret& resolution) {
    std::string destinations;
    for (const ResolvedGeneratedPlacement& placement : resolution.placements) {
        if (!destinations.empty()) destinations += ", ";
        destinations += placement.declared().rendered();
    }
    return "Generate " + resolution.request.fields.front() + " and place it in " + destinations;
}

// When there is nothing to submit or the host is busy, this returns without calling done.
void GeneratedSecretDesk::submit(std::function<void()> done) {
    if (!request_ || !resolution_ || host_.isBusy()) return;
    // The submission works on this copy, so clearing or replacing resolution_ meanwhile does not
    // change what was approved.
    const ResolvedGeneratedSecret resolution = *resolution_;
    runSubmission(
        weak_from_this(), authenticationReason(resolution), [resolution](const MintingJob& job) { return run(job, resolution); },
        std::move(done));
}

// Destinations are tried in the order of the resolution, and the first failure stops the rest.
// With three destinations of which the second throws, the records read placed, failed, skipped; p
// is 1 and n is 3, so the status is partial and the receipt says "Placed 1 of 3".
MintedEnding GeneratedSecretDesk::run(const MintingJob& job, const ResolvedGeneratedSecret& resolution) {
    const AgentSecretRequest& request = resolution.request;
    const std::string& field = request.fields.front();
    // Nothing is written until the value and its fingerprint exist: a failure here leaves the
    // request open for another Approve.
    SecretBytes salt = job.salt();
    SecretBytes value = job.mint(resolution.policy);
    // Taken once, before the first write, and handed to each placement, so that all of them refer
    // to the same minted value.
    const std::string minted = MintingJob::fingerprint(value, salt);

    std::vector<GeneratedSecretPlacement> placements;
    std::vector<AgentSecretReceipt::Item> items;
    std::optional<std::string> transactionId;
    bool earlierFailed = false;
    for (const ResolvedGeneratedPlacement& placement : resolution.placements) {
        if (earlierFailed) {
            placements.push_back(unplacedRecord(placement, GeneratedSecretPlacement::Outcome::skipped,
                                                "An earlier destination failed, so this one was not attempted"));
            continue;
        }
        try {
            if (const auto* custody = placement.custody()) {
                auto placed = job.placeInCustody(value, *custody, MintingJob::CustodyWrite::set, request.requester, salt, minted);
                placements.push_back(std::move(placed.placement));
                items.push_back(std::move(placed.item));
            } else if (const auto* production = placement.production()) {
                auto placed = job.placeInProduction(value, production->field, production->expectedKeyId, request.reason, minted,
                                                    production->declared, request.project);
                // Read before the next line moves the placement away. It stays empty when no
                // production write succeeded.
                transactionId = placed.placement.transactionId;
                placements.push_back(std::move(placed.placement));
                items.push_back(std::move(placed.item));
                // Production holds the value, and nothing records that yet but this run.
                VANTLE_CRASH_POINT("generated-secret.after-production-write");
            } else {
                // Thrown inside the try block, so an unsupported kind of destination becomes a
                // failed record like any other and stops those after it.
                throw IntakeError::invalid("An operator credential is issued by its provider and cannot be minted");
            }
        } catch (...) {
            // The error is turned into receipt text and kept in the record; it does not leave the
            // loop, because earlier destinations may already hold the value and the receipt has to
            // name them.
            placements.push_back(
                unplacedRecord(placement, GeneratedSecretPlacement::Outcome::failed, receiptText(describe(std::current_exception()))));
            earlierFailed = true;
        }
    }
    // Placement errors are caught above, so a run with a failed destination still wipes the value
    // and the salt before the receipt is built.
    value.wipe();
    salt.wipe();

    const GeneratedSecretOutcome outcome{resolution.policy.name, resolution.policy.declaredEntropyBits(),
                                         std::string(rawValue(resolution.policy.alphabet)), placements, resolution.supersededKeyId};
    const std::size_t p = outcome.placed().size();
    const std::size_t n = placements.size();
    const std::string unplaced = joinedRendered(outcome.unplaced());
    // The full count is tested first; otherwise zero placed means rejected, and anything between
    // is partial.
    const auto status = p == n ? AgentRequestTerminalStatus::completed
                               : (p == 0 ? AgentRequestTerminalStatus::rejected : AgentRequestTerminalStatus::partial);
    ReceiptBuilder receipt(request, status);
    // A receipt with nothing placed carries no items, transaction or generation details, just the
    // message below.
    if (p > 0) receipt.items(items).transactionId(transactionId).generation(outcome);
    if (p != n) receipt.message("Placed " + std::to_string(p) + " of " + std::to_string(n) + "; not placed: " + unplaced);

    MintedEnding ending{receipt.build(job.now()), "", std::nullopt};
    switch (status) {
    case AgentRequestTerminalStatus::completed:
        // A completed run leaves ending.failure empty; the other two endings set both an
        // announcement and a failure text.
        ending.announcement = "Generated " + field + " (" + resolution.policy.name + ", " +
                              std::to_string(resolution.policy.declaredEntropyBits()) + " bits) into " + std::to_string(p) +
                              " destination" + (p == 1 ? "" : "s");
        break;
    case AgentRequestTerminalStatus::partial:
        ending.announcement = "Partly placed " + field + "; " + unplaced + " did not take it";
        ending.failure = field + " was placed in " + std::to_string(p) + " of " + std::to_string(n) +
                         " destinations. Not placed: " + unplaced + ". The agent receipt names every destination.";
        break;
    default: {
        ending.announcement = "Generated " + field + " was not placed anywhere";
        // With nothing placed, the first record is the destination that failed and those after it
        // were skipped, so the front one's message holds the actual cause.
        const auto rest = outcome.unplaced();
        ending.failure = "No destination accepted the generated value; nothing was changed. " +
                         (rest.empty() ? std::string() : rest.front().message.value_or(""));
        break;
    }
    }
    return ending;
}

}  // namespace vantle
