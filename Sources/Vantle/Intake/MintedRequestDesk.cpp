/*
 * A request whose value the app generates goes from approval to a recorded receipt here. The main
 * thread owns the slot; a run gets a MintingJob, a copy of what it needs, and mints and places
 * values in the background without touching the desk. Its ending returns to the main thread, where
 * `land` records the receipt and clears the slot. If recording fails, the ending is kept, and
 * approving, cancelling or ending the request from outside then delivers that ending instead of
 * starting over or claiming that nothing happened.
 */
#include "Vantle/Intake/MintedRequestDesk.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

// Limits the text to 500 grapheme clusters, not bytes, so a cut never splits a character. A
// cluster takes at least one byte, so up to 500 bytes need no counting. 300 two-byte letters (600
// bytes) come back whole; 600 ASCII letters are cut to 500.
std::string receiptText(const std::string& text) {
    if (text.size() <= 500) return text;
    const auto clusters = Unicode::graphemeClusters(text);
    if (clusters.size() <= 500) return text;
    std::string cut;
    for (std::size_t i = 0; i < 500; ++i) cut += clusters[i];
    return cut;
}

std::string placementNamespace(const ResolvedGeneratedPlacement& placement) {
    if (placement.custody()) return std::string(ProjectKeyCatalog::namespaceName);
    if (placement.operatorCredential()) return std::string(OperatorCredentialCatalog::namespaceName);
    // Reached when the placement is neither custody nor an operator credential, so it must be a
    // production one: the pointer is not tested.
    return placement.production()->field.namespaceName;
}

SecretBytes MintingJob::salt() const {
    if (!registerKeychain) throw IntakeError::io("The register fingerprint salt could not be read: its key store is not available");
    return FingerprintSalt::read(*registerKeychain);
}

// Each call makes its own random source: from the job's factory when there is one, otherwise the
// system source.
SecretBytes MintingJob::mint(const SecretGenerationPolicy& policy) const {
    std::unique_ptr<SecretRandomSource> source = randomSource ? randomSource() : std::make_unique<SystemSecretRandomSource>();
    return SecretGenerator::generate(policy, *source);
}

std::string MintingJob::fingerprint(const SecretBytes& value, const SecretBytes& salt) {
    return FingerprintSalt::fingerprint(value.exposedView(), salt);
}

// Stores the value under the project key account, reads it back, and only then records the key in
// the registry, so a failed write or an unreadable value leaves no registry entry. Throws on
// failure; the returned receipt item names the field and account, never the value.
MintingJob::Placed MintingJob::placeInCustody(const SecretBytes& value, const ResolvedGeneratedPlacement::Custody& custody,
                                              CustodyWrite write, const std::string& requester, const SecretBytes& salt,
                                              const std::string& mintedFingerprint) const {
    if (!keychain) throw IntakeError::io("The operator key store is not available to this app");
    // The normalized form is what gets stored and what the read-back must equal, byte for byte.
    SecretBytes normalized = ProjectKeyCatalog::normalizeForStorage(exposedText(value));
    const std::string account = ProjectKeyCatalog::account(custody.project, custody.field);
    switch (write) {
    case CustodyWrite::set: keychain->set(exposedText(normalized), account); break;
    case CustodyWrite::create: keychain->create(exposedText(normalized), account); break;
    case CustodyWrite::replace: keychain->replace(exposedText(normalized), account); break;
    }
    std::optional<SecretBytes> back = keychain->value(account);
    if (!back || !back->equals(normalized)) throw IntakeError::io("The " + custody.field + " key could not be read back after storing");
    // A local copy to record through, since the job itself is const here.
    ProjectKeyStore registry = records;
    const ProjectKeyEntry entry = registry.recordKeySet(custody.project, custody.field, requester, now());
    const std::string readBack = fingerprint(*back, salt);
    // The minted fingerprint was taken before normalization, so this also catches a value that
    // normalizing changed, which the byte comparison above cannot see.
    if (readBack != mintedFingerprint) throw IntakeError::io("The value read back from custody does not match what was generated");
    GeneratedSecretPlacement placement{
        custody.declared, GeneratedSecretPlacement::Outcome::placed,     readBack,     std::string("read-back"),
        std::nullopt,     std::string(ProjectKeyCatalog::namespaceName), std::nullopt, std::nullopt};
    return Placed{std::move(placement),
                  AgentSecretReceipt::Item{custody.field, entry.account, std::nullopt, std::string(ProjectKeyCatalog::namespaceName)}};
}

MintingJob::Placed MintingJob::placeInProduction(const SecretBytes& value, const SecretField& field,
                                                 const std::optional<std::string>& expectedKeyId, const std::string& reason,
                                                 const std::string& mintedFingerprint, const GeneratedSecretDestination& declared,
                                                 const std::string& activeProject) const {
    if (!production) throw TollhouseClientError::failed("The production tool is not available to this app");
    std::optional<std::string> host;
    // The first declared field means different things by kind: the host for a service on a host,
    // the project for plain production. The other kinds carry no project here, so the active one
    // is used.
    if (declared.kind() == GeneratedSecretDestination::Case::productionServiceOnHost) host = declared.fields()[0];
    const std::string project = declared.kind() == GeneratedSecretDestination::Case::production ? declared.fields()[0] : activeProject;
    IntakeReceipt receipt;
    // An expected key id selects a replacement, and the id goes along with the call; without one
    // the value is a first intake.
    if (expectedKeyId) {
        receipt = production->replace(project, field.id, value, *expectedKeyId, operatorID, reason, host);
    } else {
        std::map<std::string, SecretBytes> values;
        // The map needs a value of its own; the caller keeps the original, which other
        // destinations may still need.
        values.emplace(field.id, value.clone());
        receipt = production->intake(project, values, operatorID, reason, host);
    }
    const IntakeReceipt::Item* bound = nullptr;
    std::size_t matches = 0;
    // Key and namespace must both agree, and exactly one item may fit. With none or two the key id
    // cannot be told for certain, so this throws although production has answered; `bound` is read
    // only when the count is one.
    for (const IntakeReceipt::Item& item : receipt.items) {
        if (item.key == field.key && item.namespaceName == field.namespaceName) {
            bound = &item;
            ++matches;
        }
    }
    if (matches != 1)
        throw TollhouseClientError::invalidResponse("Production saved the value, but its receipt could not be bound to " + field.key);
    // Nothing is read back from production, so the placement carries the fingerprint of the minted
    // value and says "submitted", where custody says "read-back".
    GeneratedSecretPlacement placement{declared,
                                       GeneratedSecretPlacement::Outcome::placed,
                                       mintedFingerprint,
                                       std::string("submitted"),
                                       bound->keyId,
                                       bound->namespaceName,
                                       receipt.transactionId,
                                       std::nullopt};
    return Placed{std::move(placement), AgentSecretReceipt::Item{field.id, bound->key, bound->keyId, bound->namespaceName}};
}

LocalCustodyInventory localCustodyInventory(const ProjectKeyStore& records, KeychainStore* operatorKeychain) {
    LocalCustodyInventory inventory;
    for (const ProjectKeyRecord& record : records.projects()) {
        inventory.authorizedProjects.insert(record.id);
        for (const ProjectKeyEntry& entry : record.keys) inventory.projectKeyAccounts.insert(entry.account);
    }
    std::set<std::string> accounts;
    if (operatorKeychain) {
        try {
            accounts = operatorKeychain->accounts();
        } catch (...) {
            // A store that cannot list counts as holding no operator credential.
        }
    }
    // Turns stored accounts into credential names; accounts that the catalog does not know are
    // left out.
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all())
        if (accounts.contains(credential.account)) inventory.storedOperatorCredentials.insert(credential.name);
    return inventory;
}

// ---- The slot ------------------------------------------------------------------------------------

MintedRequestDesk::MintedRequestDesk(MintingDeskHost& host, MintingPorts ports, PromptKind kind, Texts texts)
    : host_(host), ports_(std::move(ports)), kind_(kind), texts_(std::move(texts)) {
    // Missing ports get their defaults once, here, so the rest of the desk calls them without
    // testing. The default clock is cut to the resolution of BridgeDate.
    if (!ports_.schemas) ports_.schemas = ports_.production;
    if (!ports_.background) ports_.background = defaultBackgroundRunner(ports_.executor);
    if (!ports_.now) ports_.now = [] { return std::chrono::time_point_cast<BridgeDate::duration>(Clock::system().now()); };
}

// Taken while the desk is at hand: the operator id is read from the host now, so a background run
// never needs the host. Without a records port the job uses a default ProjectKeyStore.
MintingJob MintedRequestDesk::job() const {
    return MintingJob{ports_.operatorKeychain, ports_.registerKeychain, ports_.records.value_or(ProjectKeyStore()),
                      ports_.production,       host_.operatorID(),      ports_.now,
                      ports_.randomSource};
}

void MintedRequestDesk::fill(const AgentSecretRequest& request) {
    request_ = request;
    // A kept ending belongs to the request that was in the slot before, and must not be recorded
    // for the new one.
    kept_.reset();
    changed(Property::request);
}

void MintedRequestDesk::presentPrompt() {
    if (request_) host_.showPrompt(kind_);
}

void MintedRequestDesk::finish(const AgentSecretReceipt& receipt) {
    // Recording comes first because it may throw: the prompt, the request and any kept ending are
    // then still as they were, and the caller can try again.
    recordTerminalReceipt(ports_.agentStore.get(), receipt);
    host_.closePrompt(kind_);
    request_.reset();
    kept_.reset();
    changed(Property::request);
    clearResolution();
}

// Throws in two cases that callers tell apart by `kept_`. If it is set, the receipt was not
// recorded and the request is still open. If it is empty, the request has ended and the error only
// reports a failure of the run itself.
void MintedRequestDesk::land(MintedEnding ending) {
    try {
        finish(ending.receipt);
    } catch (...) {
        const std::string failure = describe(std::current_exception());
        kept_ = std::move(ending);
        throw IntakeError::io(failure);
    }
    // The registry may have gained or lost keys; the main window's list follows.
    host_.reloadProjectRegistryReportingIssues();
    host_.announce(ending.announcement);
    if (ending.failure) throw IntakeError::io(*ending.failure);
}

bool MintedRequestDesk::retryKeptReceipt() {
    if (!kept_) return false;
    // Copied, because `finish` resets `kept_` while the ending is still in use.
    MintedEnding ending = *kept_;
    try {
        land(std::move(ending));
    } catch (...) {
        host_.setErrorMessage(describe(std::current_exception()));
    }
    // True means that there was an ending to deliver, not that it was recorded; the caller must do
    // nothing more with the request either way.
    return true;
}

void MintedRequestDesk::beginSubmission() {
    isSubmitting_ = true;
    host_.busyChanged();
    host_.setErrorMessage(std::nullopt);
}

void MintedRequestDesk::endSubmission(std::optional<std::string> failure) {
    isSubmitting_ = false;
    host_.busyChanged();
    if (failure) host_.setErrorMessage(std::move(failure));
}

// Asks the owner, runs the job in the background, then lands the ending on the main thread. Each
// stage holds the desk weakly and locks it again; once the desk is gone the chain stops and `done`
// is not called. While it lives, every path ends the busy state and calls `done`.
void MintedRequestDesk::runSubmission(std::weak_ptr<MintedRequestDesk> self, const std::string& reason,
                                      std::function<MintedEnding(const MintingJob&)> run, std::function<void()> done) {
    if (kept_) {
        // The run already placed its values; only its receipt is still to be recorded.
        host_.setErrorMessage(std::nullopt);
        retryKeptReceipt();
        if (done) done();
        return;
    }
    beginSubmission();
    // Remembered so that consent counts only for the request it was asked for: if another one
    // fills the slot meanwhile, the ids differ and nothing is minted.
    const std::string asked = request_ ? request_->id : std::string();
    ports_.askDeviceOwner(reason, [self, asked, run = std::move(run), done = std::move(done)](std::exception_ptr refused) mutable {
        auto desk = self.lock();
        if (!desk) return;
        // The request ended while the owner was asked (it expired, or its requester went): nothing runs.
        if (!desk->request_ || desk->request_->id != asked) {
            desk->endSubmission(std::nullopt);
            if (done) done();
            return;
        }
        // Tested after the slot, so a refusal for a request that has already ended shows no error.
        if (refused) {
            desk->endSubmission(describe(refused));
            if (done) done();
            return;
        }
        const MintingJob job = desk->job();
        auto executor = desk->ports_.executor;
        desk->ports_.background([self, executor, job, run = std::move(run), done = std::move(done)]() mutable {
            std::optional<MintedEnding> ending;
            std::optional<std::string> failure;
            try {
                ending = run(job);
            } catch (...) {
                failure = describe(std::current_exception());
            }
            auto resume = [self, ending = std::move(ending), failure = std::move(failure), done = std::move(done)]() mutable {
                auto current = self.lock();
                if (!current) return;
                // Without an ending the run threw, and the request stays in the slot to be
                // approved again. With one, an error from landing takes the place of the failure
                // to show.
                if (ending) {
                    try {
                        current->land(std::move(*ending));
                    } catch (...) {
                        failure = describe(std::current_exception());
                    }
                }
                // The busy state drops only after landing, so `cancel` is refused until the
                // receipt is either recorded or kept.
                current->endSubmission(std::move(failure));
                if (done) done();
            };
            resumeOnMain(executor, std::move(resume));
        });
    });
}

void MintedRequestDesk::cancel() {
    // While a submission runs, values may already sit in custody or production: a receipt saying
    // nothing changed could be false. The person may cancel once the run has answered.
    if (!request_ || isSubmitting_) return;
    // A kept ending means that the run has already answered, so its own receipt is delivered
    // instead of a cancelled one.
    if (retryKeptReceipt()) return;
    try {
        finish(ReceiptBuilder(*request_, AgentRequestTerminalStatus::cancelled).message(texts_.cancelledMessage).build(host_.now()));
    } catch (...) {
        host_.setErrorMessage(texts_.cancelFailure + describe(std::current_exception()));
        return;
    }
    host_.announce(texts_.cancelledAnnouncement);
}

// Ends the request with the caller's receipt, unless a kept ending exists: that one tells what
// really happened and is recorded in its place.
void MintedRequestDesk::endFromIntake(const AgentSecretReceipt& receipt) {
    if (!kept_) return finish(receipt);
    MintedEnding ending = *kept_;
    try {
        land(std::move(ending));
    } catch (const IntakeError& failure) {
        // Set again by `land`, so the receipt is still unrecorded and the caller must hear of it.
        if (kept_) throw;
        // Recorded, with a failure to show: the run was partial or placed nothing.
        host_.setErrorMessage(std::string(failure.what()));
    }
}

}  // namespace vantle
