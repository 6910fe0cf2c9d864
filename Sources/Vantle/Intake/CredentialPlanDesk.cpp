/*
 * Turns an approved credential plan into stored, replaced or deleted credentials and a receipt.
 * activate checks the request on the calling thread, gathers schemas and inventory in a background
 * job, then returns to the main thread to store the resolution that canApprove and submit depend
 * on. submit hands the job its own copy of that resolution, so run and the row functions are
 * static and work only from their arguments. An activation error goes to the done callback, while
 * an error inside a row becomes a failed result and the next row still runs.
 */
#include "Vantle/Intake/CredentialPlanDesk.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <map>

namespace vantle {

namespace {

using Outcome = GeneratedSecretPlacement::Outcome;

// Changes ASCII letters only. The bytes of a multi-byte UTF-8 character all lie above 'Z', so they
// pass through unchanged.
std::string lowercasedSummary(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Builds the entry for a destination that failed or was skipped. Fingerprint and evidence stay
// empty, so the receipt claims nothing about a stored value.
GeneratedSecretPlacement record(const ResolvedGeneratedPlacement& placement, Outcome outcome, std::optional<std::string> message) {
    return GeneratedSecretPlacement{placement.declared(),          outcome,      std::nullopt,      std::nullopt, std::nullopt,
                                    placementNamespace(placement), std::nullopt, std::move(message)};
}

// Keeps the placements given, so a failed row still shows the destinations that did receive the
// value before the failure.
CredentialPlanRowResult failedRow(const CredentialPlanRow& row, std::vector<GeneratedSecretPlacement> placements,
                                  std::optional<std::string> message) {
    return CredentialPlanRowResult{row.rowId,    row.op,       Outcome::failed, std::move(placements),
                                   std::nullopt, std::nullopt, std::nullopt,    std::move(message)};
}

}  // namespace

CredentialPlanDesk::CredentialPlanDesk(MintingDeskHost& host, MintingPorts ports)
    : MintedRequestDesk(host, std::move(ports), PromptKind::credentialPlan,
                        Texts{"The operator cancelled the plan in Vantle",
                              "Cancelled the credential plan; nothing was created, replaced, or deleted",
                              "Could not cancel the credential plan safely: "}) {}

// With no resolution, canApprove answers false and submit returns at once. The reset comes before
// the notification so that observers read the empty state.
void CredentialPlanDesk::clearResolution() {
    resolution_.reset();
    changed(Property::resolution);
}

std::vector<std::string> CredentialPlanDesk::schemaFetchOrder(const AgentSecretRequest& request) {
    if (!request.credentialPlan) return {};
    bool production = false;
    // One row with a production destination is enough to require schemas; a plan without one
    // returns an empty list, which activate takes to mean local only.
    for (const CredentialPlanRow& row : request.credentialPlan->rows) production = production || row.hasProductionDestination();
    if (!production) return {};
    // The set both sorts and removes duplicates: production projects "b" and "a" with the
    // request's own project "b" give "a", "b".
    std::set<std::string> projects = CredentialPlanResolver::productionProjects(*request.credentialPlan);
    projects.insert(request.project);
    return {projects.begin(), projects.end()};
}

LocalCustodyInventory CredentialPlanDesk::localCustodyInventory() const {
    return vantle::localCustodyInventory(ports_.records.value_or(ProjectKeyStore()), ports_.operatorKeychain.get());
}

// done receives null on success and the exception otherwise. If the desk is destroyed before the
// background work returns, done is not called by the resumed step.
void CredentialPlanDesk::activate(const AgentSecretRequest& request, bool presentPrompt, std::function<void(std::exception_ptr)> done) {
    std::vector<std::string> projects;
    try {
        request.validate(host_.now(), false);
        if (!request.credentialPlan) throw IntakeError::invalid("The credential plan request lost its plan");
        projects = schemaFetchOrder(request);
        // A member's computer is refused only when the plan reaches production; a plan confined to
        // local custody has no projects here and passes.
        if (!projects.empty() && host_.appRole() == AppRole::member) {
            throw IntakeError::invalid("This computer is not an operator surface and cannot place a production secret");
        }
        // The catalog counts as not current from here until every schema has been read and
        // checked. A plan that needs no schema leaves it that way.
        host_.setHasCurrentCatalog(false);
        if (!projects.empty() && !ports_.schemas) {
            throw TollhouseClientError::failed("The production tool is not available to this app, so the request cannot be resolved.");
        }
    } catch (...) {
        return done(std::current_exception());
    }
    // The job works on copies of the ports and a weak pointer, because the desk may be gone before
    // the job ends and must not be touched off the main thread.
    std::weak_ptr<CredentialPlanDesk> weak = weak_from_this();
    auto executor = ports_.executor;
    auto schemas = ports_.schemas;
    const ProjectKeyStore records = ports_.records.value_or(ProjectKeyStore());
    auto keychain = ports_.operatorKeychain;
    ports_.background([weak, executor, schemas, records, keychain, projects, request, presentPrompt, done] {
        std::map<std::string, SecretSchema> table;
        std::optional<LocalCustodyInventory> inventory;
        std::exception_ptr failure;
        try {
            // One after another, in sorted order; the first failure ends the activation.
            for (const std::string& project : projects) {
                SecretSchema schema = schemas->schema(project, std::nullopt);
                // Each answer must describe the project that was asked for, since the table is
                // keyed by that name and the rows are resolved against it.
                if (schema.project != project || schema.version != 1 || schema.plane != "host") {
                    throw TollhouseClientError::invalidResponse("Tollhouse returned a plan schema for the wrong project or plane");
                }
                table.emplace(project, std::move(schema));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Settled before the inventory is read: a failing inventory ends the activation, but the
        // schemas just read still make the catalog current.
        const bool schemasPassed = !failure && !projects.empty();
        if (!failure) {
            try {
                inventory = vantle::localCustodyInventory(records, keychain.get());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        auto resume = [weak, table = std::move(table), inventory = std::move(inventory), failure, schemasPassed, request, presentPrompt,
                       done] {
            auto desk = weak.lock();
            if (!desk) return;
            if (schemasPassed) desk->host_.setHasCurrentCatalog(true);
            // Past this check the inventory holds a value, because it stays empty only when a
            // failure was caught; the dereference below relies on that.
            if (failure) return done(failure);
            try {
                // A request that expired while the schemas were read still resolves here; the
                // intake's next tick ends it as expired.
                ResolvedCredentialPlan resolved = CredentialPlanResolver::resolve(request, table, *inventory, desk->host_.now());
                // The plan is resolved into a local first, so one that cannot be resolved throws
                // before the desk's request and resolution change. The resolution is then stored
                // before the prompt is presented.
                desk->fill(request);
                desk->resolution_ = std::move(resolved);
                desk->changed(Property::resolution);
                desk->host_.announce("Waiting for approval \u2014 " + lowercasedSummary(request.credentialPlan->promptSummary()));
                if (presentPrompt) desk->presentPrompt();
            } catch (...) {
                return done(std::current_exception());
            }
            // Called outside the try block, so an exception thrown by done itself does not lead to
            // a second call of done.
            done(nullptr);
        };
        resumeOnMain(executor, std::move(resume));
    });
}

// An operator identity made only of whitespace counts as missing when the plan touches production.
bool CredentialPlanDesk::canApprove() const {
    if (!resolution_ || host_.isBusy()) return false;
    // A plan that only touches this computer needs no operator identity.
    return !resolution_->touchesProduction() || !Unicode::trimmingWhitespaceAndNewlines(host_.operatorID()).empty();
}

// Returns without calling done when there is nothing resolved to run or the host is busy.
void CredentialPlanDesk::submit(std::function<void()> done) {
    if (!request_ || !resolution_ || !request_->credentialPlan || host_.isBusy()) return;
    // A copy, so that clearing or replacing the desk's resolution cannot change the plan while the
    // job runs it.
    const ResolvedCredentialPlan resolution = *resolution_;
    runSubmission(
        weak_from_this(), resolution.plan.promptSummary() + " in Vantle",
        [resolution](const MintingJob& job) { return run(job, resolution); }, std::move(done));
}

MintedEnding CredentialPlanDesk::run(const MintingJob& job, const ResolvedCredentialPlan& resolution) {
    // One salt serves the whole plan, so fingerprints can be compared between its rows. It is
    // wiped once the last row has used it.
    SecretBytes salt = job.salt();
    std::vector<CredentialPlanRowResult> results;
    // Every row runs whatever became of the rows before it; nothing is undone.
    for (const ResolvedCredentialRow& row : resolution.rows) {
        results.push_back(executeRow(job, row, resolution.plan.requester, resolution.request.reason, resolution.request.project, salt));
    }
    salt.wipe();
    const std::size_t t = results.size();
    std::size_t d = 0;
    std::string failedList;
    for (const CredentialPlanRowResult& result : results) {
        if (GeneratedSecretPlacement::isPlaced(result.outcome)) {
            ++d;
        } else {
            if (!failedList.empty()) failedList += ", ";
            failedList += result.rowId;
        }
    }
    // Of three rows, 3 done gives completed, 0 gives rejected, and 1 or 2 give partial. The first
    // test also makes a plan of zero rows completed.
    const auto status = d == t ? AgentRequestTerminalStatus::completed
                               : (d == 0 ? AgentRequestTerminalStatus::rejected : AgentRequestTerminalStatus::partial);
    ReceiptBuilder receipt(resolution.request, status);
    receipt.planResults(results);
    // If rows "a" and "c" of three fail, this reads "Completed 1 of 3; failed: a, c".
    if (d != t) receipt.message("Completed " + std::to_string(d) + " of " + std::to_string(t) + "; failed: " + failedList);
    MintedEnding ending{receipt.build(job.now()), "", std::nullopt};
    if (d == t) {
        ending.announcement = resolution.plan.promptSummary() + " \u2014 all " + std::to_string(t) + " done";
    } else {
        ending.announcement = std::to_string(d) + " of " + std::to_string(t) + " plan rows completed";
        ending.failure = "Completed " + std::to_string(d) + " of " + std::to_string(t) + " rows. Failed: " + failedList +
                         ". The agent receipt names every row and what it did.";
    }
    return ending;
}

CredentialPlanRowResult CredentialPlanDesk::executeRow(const MintingJob& job, const ResolvedCredentialRow& row,
                                                       const std::string& requester, const std::string& reason, const std::string& project,
                                                       const SecretBytes& salt) {
    if (row.row.op == CredentialOperation::retire) return retireRow(job, row, salt);
    if (!row.policy) return failedRow(row.row, {}, std::string("The row lost its generation policy"));
    SecretBytes value;
    try {
        value = job.mint(*row.policy);
    } catch (...) {
        // Nothing has been written yet, so the failed row carries no placements.
        return failedRow(row.row, {}, receiptText(describe(std::current_exception())));
    }
    // Taken from the minted value before any write and passed to each placement, so that all
    // destinations of the row refer to the same fingerprint.
    const std::string minted = MintingJob::fingerprint(value, salt);
    std::vector<GeneratedSecretPlacement> placements;
    bool earlierFailed = false;
    for (const ResolvedGeneratedPlacement& placement : row.placements) {
        // After the first failure the remaining destinations get no value but are still recorded:
        // if the second of three fails, the row lists placed, failed, skipped.
        if (earlierFailed) {
            placements.push_back(record(placement, Outcome::skipped, std::string("An earlier destination in this row failed")));
            continue;
        }
        try {
            if (const auto* custody = placement.custody()) {
                // A generate row never overwrites and a rotate row never creates: the two do not
                // fall back on each other.
                const auto write =
                    row.row.op == CredentialOperation::generate ? MintingJob::CustodyWrite::create : MintingJob::CustodyWrite::replace;
                placements.push_back(job.placeInCustody(value, *custody, write, requester, salt, minted).placement);
            } else if (const auto* production = placement.production()) {
                placements.push_back(job.placeInProduction(value, production->field, production->expectedKeyId,
                                                           reason.empty() ? "Credential plan" : reason, minted, production->declared,
                                                           project)
                                         .placement);
            } else {
                // Only a retire row can act on an operator credential; here it fails like any
                // other destination error.
                throw IntakeError::invalid("An operator credential is issued by its provider and cannot be minted");
            }
        } catch (...) {
            placements.push_back(record(placement, Outcome::failed, receiptText(describe(std::current_exception()))));
            earlierFailed = true;
        }
    }
    // Destination errors are caught inside the loop, so the value is wiped after a failed
    // placement as well.
    value.wipe();
    // A row without placements is not a success either: its value was minted but stored nowhere.
    if (!earlierFailed && !placements.empty()) {
        return CredentialPlanRowResult{row.row.rowId,
                                       row.row.op,
                                       Outcome::placed,
                                       std::move(placements),
                                       row.supersededKeyId,
                                       row.policy->name,
                                       row.policy->declaredEntropyBits(),
                                       std::nullopt};
    }
    // Takes the first message in placement order. The failed destination stands before the skipped
    // ones, so its cause is found ahead of their general note. The message is copied before the
    // placements are moved away.
    std::optional<std::string> message;
    for (const GeneratedSecretPlacement& placement : placements)
        if (placement.message) {
            message = placement.message;
            break;
        }
    return failedRow(row.row, std::move(placements), std::move(message));
}

// Acts on the row's first placement. Local custody and operator credentials both come down to an
// account name in the key store, so they share the removal steps.
CredentialPlanRowResult CredentialPlanDesk::retireRow(const MintingJob& job, const ResolvedCredentialRow& row, const SecretBytes& salt) {
    if (row.placements.empty()) return failedRow(row.row, {}, std::string("The row resolved to no credential"));
    const ResolvedGeneratedPlacement& placement = row.placements.front();
    try {
        std::string account;
        if (const auto* custody = placement.custody()) {
            account = ProjectKeyCatalog::account(custody->project, custody->field);
        } else if (const auto* credential = placement.operatorCredential()) {
            account = credential->credential.account;
        } else {
            throw IntakeError::invalid(
                "Tollhouse is the only production secret authority; run `tollhouse secrets remove` for a production secret.");
        }
        if (!job.keychain) throw IntakeError::io("The operator key store is not available to this app");
        std::optional<std::string> fingerprint;
        // The fingerprint has to be taken before the removal, as no value is left to read
        // afterwards.
        if (std::optional<SecretBytes> stored = job.keychain->value(account)) fingerprint = MintingJob::fingerprint(*stored, salt);
        job.keychain->remove(account);
        std::optional<std::string> note;
        // The registry row goes after the key store item, so if that removal throws, the registry
        // still lists the credential.
        if (const auto* custody = placement.custody()) {
            ProjectKeyStore registry = job.records;
            const bool hadEntry = registry.removeKey(custody->project, custody->field).has_value();
            // A note is made only when the two stores disagreed; both present or both absent
            // leaves it empty.
            if (hadEntry && !fingerprint) note = "The registry row was removed; the key store item was already absent";
            if (!hadEntry && fingerprint) note = "The key store item was removed; the registry had no row for it";
        }
        // Reads the account again, so a value that survived the removal makes the row failed
        // instead of removed.
        if (job.keychain->value(account)) throw IntakeError::io("The credential is still readable after removal");
        std::optional<std::string> message = note;
        // An absent value still ends as removed. This remark goes on the placement only, while the
        // row itself carries just the registry note.
        if (!message && !fingerprint) message = "There was no stored value to fingerprint before removal";
        GeneratedSecretPlacement removed{placement.declared(), Outcome::removed,
                                         fingerprint,          fingerprint ? std::optional<std::string>("read-back") : std::nullopt,
                                         std::nullopt,         placementNamespace(placement),
                                         std::nullopt,         message};
        return CredentialPlanRowResult{row.row.rowId, row.row.op,   Outcome::removed, {std::move(removed)},
                                       std::nullopt,  std::nullopt, std::nullopt,     note};
    } catch (...) {
        // Covers errors from each step above; the same text is given to the placement and to the
        // row.
        const std::string message = receiptText(describe(std::current_exception()));
        return failedRow(row.row, {record(placement, Outcome::failed, message)}, message);
    }
}

}  // namespace vantle
