/*
 * Works in two steps: a preview call settles paths, sizes and recipients and returns them as a
 * plain value, and encrypt or decrypt then acts on that value. The object remembers nothing
 * between the steps, so encrypt reads the roster, the expectations and the receipt again instead
 * of relying on what the preview reported. Both previews delete leftovers before they choose a
 * name, so calling one can change the folder. The destination is only proposed by a preview;
 * nothing reserves it until the engine runs.
 */
#include "Vantle/ProtectedFiles/ProtectedFilesOperation.h"

#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "Vantle/Recovery/Phrase/PhraseRootReplacement.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/JoinedText.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <cctype>

namespace vantle {

namespace {

namespace fs = std::filesystem;

constexpr int maximumNameTries = 100;
constexpr std::string_view archiveExtension = ".vtarchive";

// Trimmed of whitespace at both ends and lower-cased, as custodian names are compared.
std::string comparedName(std::string_view name) {
    // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 are
    // where char is signed.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    // Only the ends are trimmed: " Ana Li " and "ana li" compare equal, while two spaces inside
    // the name still make a different name.
    std::string text(name);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The first free name of the folder: the name itself, then "<name> 2" to "<name> 100".
fs::path freeName(const fs::path& folder, const std::string& name, std::string_view extension,
                  const EncryptionSafeguardFactProviding& facts) {
    for (int k = 1; k <= maximumNameTries; ++k) {
        // The number goes before the extension: "Taxes.vtarchive" is tried first, then "Taxes
        // 2.vtarchive". With an empty extension the same loop names restored folders.
        const fs::path candidate = folder / ((k == 1 ? name : name + " " + std::to_string(k)) + std::string(extension));
        if (!facts.exists(candidate)) return candidate;
    }
    // Reached when the plain name and the numbers 2 to 100 are all taken.
    throw ProtectedFilesError::noAvailableName();
}

}  // namespace

ProtectedFilesError ProtectedFilesError::noLocalRoot(const PhraseRootDomain& domain) {
    const std::string holder = std::string(PlatformWords::thisComputerCapitalized) + " does not hold ";
    return ProtectedFilesError(Case::noLocalRoot,
                               domain.kind() == PhraseRootDomain::Kind::project
                                   ? holder + "the Recovery Phrase for " + domain.identifier() + ", so it cannot open this archive"
                                   : holder + "a personal Recovery Phrase, so it cannot open this archive");
}

ProtectedFilesError ProtectedFilesError::custodyMismatch(const std::string& project) {
    return ProtectedFilesError(Case::custodyMismatch,
                               "The Recovery Phrase on " + std::string(PlatformWords::thisComputer) + " is not the one recorded for " +
                                   project + ". Encrypting under it would produce an archive the other custodians cannot open.");
}

ProtectedFilesError ProtectedFilesError::rosterUnconfirmed(const std::string& project, const std::vector<std::string>& added,
                                                           std::size_t removed) {
    // Each part appears only when it has something to say: Ana and Ben added with one removed
    // gives " (added Ana, Ben; removed 1)". With no changes the summary is empty, and the leading
    // space goes with it, so the sentence still reads correctly. Removed recipients are given as a
    // count, not by name.
    std::vector<std::string> parts;
    if (!added.empty()) parts.push_back("added " + joined(added, ", "));
    if (removed > 0) parts.push_back("removed " + std::to_string(removed));
    const std::string summary = parts.empty() ? "" : " (" + joined(parts, "; ") + ")";
    return ProtectedFilesError(
        Case::rosterUnconfirmed,
        "Who can open " + project + " archives has changed since it was last confirmed" + summary +
            ". Review and confirm the recipients before encrypting \u2014 an archive wrapped to a set nobody agreed to "
            "fails silently, and nobody finds out until someone cannot open it.");
}

ProtectedFilesError ProtectedFilesError::rosterIncomplete(const std::string& project, const std::vector<std::string>& missing) {
    // Picks the singular or plural wording. The list is expected to hold at least one name, since
    // the sentence begins with it; requireRosterAgreement throws this only for a non-empty list.
    const bool one = missing.size() == 1;
    const std::string verb = one ? "is" : "are";
    return ProtectedFilesError(Case::rosterIncomplete, joined(missing, ", ") + " " + verb + " expected to open " + project +
                                                           " archives but " + verb + " not on " +
                                                           std::string(PlatformWords::thisComputers) + " recipient list. Add " +
                                                           (one ? "that recipient" : "those recipients") + " to " + project +
                                                           " before encrypting \u2014 an archive wrapped without them fails silently, and "
                                                           "nobody finds out until they cannot open it.");
}

ProtectedFilesError ProtectedFilesError::noAvailableName() {
    return ProtectedFilesError(Case::noAvailableName, "Vantle could not propose a free name next to that item");
}

// The engine is held by reference and not owned, so it must outlive this object; the stores are
// shared.
ProtectedFilesOperation::ProtectedFilesOperation(PhraseFolderArchive& engine, std::shared_ptr<PhraseRootLoading> rootStore,
                                                 std::shared_ptr<ProjectRootReceiptReading> receipts,
                                                 std::shared_ptr<ProjectRecipientRosterReading> rosters,
                                                 std::shared_ptr<OrganizationCustodianExpectations> expectations,
                                                 std::shared_ptr<EncryptionSafeguardFactProviding> facts)
    : engine_(engine), rootStore_(std::move(rootStore)), receipts_(std::move(receipts)), rosters_(std::move(rosters)),
      expectations_(std::move(expectations)), facts_(std::move(facts)) {}

// Returns the expected custodians that have no roster entry of the same compared name, in the
// order and spelling of the expectation, so that messages show the names as they were recorded.
// Matching is by display name, not by key.
std::vector<std::string> ProtectedFilesOperation::missingCustodians(const std::optional<CustodianExpectation>& expectation,
                                                                    const ProjectRecipientRoster& roster) {
    std::vector<std::string> missing;
    // An empty result has two meanings: everybody is present, or there is nothing to compare with.
    // previewEncryption tells the second apart through expectedUnknown when the local party was
    // not found.
    if (!expectation || !expectation->localPartyFound) return missing;
    for (const std::string& name : expectation->expectedNames) {
        const std::string wanted = comparedName(name);
        const bool present = std::any_of(roster.recipients.begin(), roster.recipients.end(),
                                         [&](const ProjectRecipient& r) { return comparedName(r.displayName) == wanted; });
        if (!present) missing.push_back(name);
    }
    return missing;
}

// Goes from cheap to costly: name, safeguards, then measuring the folder. Only the safeguard
// plan's paths are kept in the preview, and those are what encrypt later uses. Roster problems are
// reported in the preview and do not throw here; encrypt is where they stop the work.
ProtectedFilesEncryptionPreview ProtectedFilesOperation::previewEncryption(const fs::path& sourceFolder,
                                                                           const PhraseRootDomain& domain) const {
    const fs::path source = EncryptionSafeguards::standardized(sourceFolder);
    const std::string name = source.filename().string();
    // A path such as the file system root has no last component to name an archive after.
    if (name.empty() || name == "/") throw ProtectedFilesError::noAvailableName();
    // decision REC-55: what killed runs left in the folder goes before its names and room are judged.
    const std::int64_t removedLeftovers = PhraseFolderArchive::removeLeftoversOfKilledRuns(source.parent_path());
    const fs::path archive = freeName(source.parent_path(), name, archiveExtension, *facts_);
    const EncryptionSafeguardPlan plan = EncryptionSafeguards::planEncryption(sourceFolder, archive, *facts_);
    ProtectedFilesEncryptionPreview preview;
    preview.domain = domain;
    preview.source = plan.source;
    preview.destination = plan.destination;
    preview.removedLeftovers = removedLeftovers;
    preview.summary = engine_.measure(plan.source);
    // Needs the measured plaintext size, so it has to follow measure.
    EncryptionSafeguards::approveCapacity(preview.summary.plaintextBytes, plan.destination, *facts_);
    const ProjectRecipientRoster roster = rosters_->roster(domain.identifier());
    const std::optional<CustodianExpectation> expectation = expectations_->expectation(domain.identifier());
    preview.additionalRecipients = roster.recipients;
    preview.rosterConfirmed = roster.isConfirmed();
    preview.expectedMissing = missingCustodians(expectation, roster);
    // True only when an expectation exists but the local party was not found in it; a domain with
    // no expectation at all leaves this false.
    preview.expectedUnknown = expectation.has_value() && !expectation->localPartyFound;
    return preview;
}

// Throws unless every expected custodian is on the roster and the roster is confirmed. A missing
// custodian is reported first, even when the list is also unconfirmed. The roster is read here
// afresh, so a change made after the preview counts.
void ProtectedFilesOperation::requireRosterAgreement(const PhraseRootDomain& domain) const {
    const ProjectRecipientRoster roster = rosters_->roster(domain.identifier());
    const std::vector<std::string> missing = missingCustodians(expectations_->expectation(domain.identifier()), roster);
    if (!missing.empty()) throw ProtectedFilesError::rosterIncomplete(domain.identifier(), missing);
    if (!roster.isConfirmed()) {
        std::vector<std::string> added;
        for (const ProjectRecipient& recipient : roster.addedSinceConfirmation()) added.push_back(recipient.displayName);
        throw ProtectedFilesError::rosterUnconfirmed(domain.identifier(), added, roster.removedSinceConfirmation().size());
    }
}

std::string ProtectedFilesEncryptionPreview::openableByDescription() const {
    // Only the names matter to the sentence; the roster sorts the recipients by key id itself.
    const ProjectRecipientRoster roster =
        ProjectRecipientRoster::make(domain.identifier(), additionalRecipients, {}, std::nullopt, Clock::system().now());
    return roster.openableByDescription(std::string(PlatformWords::thisComputer));
}

// Fetches the root through loadForUse when forUse is set, as encrypt does, and through load
// otherwise. Only notFound becomes a noLocalRoot error; other store errors are rethrown as they
// are, so that an unreadable root is not reported as an absent one.
SecretBytes ProtectedFilesOperation::loadRoot(const PhraseRootDomain& domain, bool forUse) const {
    try {
        return forUse ? rootStore_->loadForUse(domain) : rootStore_->load(domain);
    } catch (const PhraseRootStoreError& error) {
        if (error.kind() == PhraseRootStoreError::Case::notFound) throw ProtectedFilesError::noLocalRoot(domain);
        throw;
    }
}

void ProtectedFilesOperation::requireCustodyAgreement(const PhraseRootDomain& domain, const SecretBytes& root) const {
    // Personal domains have no project receipt to compare with.
    if (domain.kind() != PhraseRootDomain::Kind::project) return;
    const std::optional<ProjectRootReceipt> receipt = receipts_->receipt(domain.identifier());
    // Without a recorded receipt there is nothing to disagree with, so encryption goes on.
    if (!receipt) return;
    // Compares key ids derived from the roots; the receipt holds an id, not the root itself.
    if (PhraseFolderCrypto::rootKeyId(root.exposedView()) != receipt->rootKeyId)
        throw ProtectedFilesError::custodyMismatch(domain.identifier());
}

PhraseFolderReceipt ProtectedFilesOperation::encrypt(const ProtectedFilesEncryptionPreview& preview,
                                                     const PhraseFolderArchive::Progress& progress) const {
    // Comes before the root is loaded, so a roster refusal neither brings the secret into memory
    // nor records a use of it.
    requireRosterAgreement(preview.domain);
    // The archive is made with the root: the use is recorded before anything is written.
    SecretBytes root = loadRoot(preview.domain, true);
    // Has to follow loadRoot, because the key id is computed from the root.
    requireCustodyAgreement(preview.domain, root);
    std::vector<RecipientPublicKey> recipients;
    // The archive is wrapped to the roster as stored now; the preview's additionalRecipients are
    // for display.
    for (const ProjectRecipient& recipient : rosters_->roster(preview.domain.identifier()).recipients) {
        // An uncompressed P-256 point takes 65 bytes: one format byte and two coordinates of 32
        // bytes. Undecodable text and bytes the key type rejects end in the same error, and one
        // bad key stops everything before the engine is called.
        const std::optional<Bytes> bytes = Base64URL::decode(recipient.publicKey, 65);
        if (!bytes) throw PhraseError::invalid("The recipient public key is not a valid P-256 point");
        try {
            recipients.emplace_back(*bytes);
        } catch (const RecipientKeyError&) {
            throw PhraseError::invalid("The recipient public key is not a valid P-256 point");
        }
    }
    return engine_.encrypt(preview.source, preview.destination, preview.domain, root.exposedView(), recipients, progress);
}

// The domain comes from the archive itself, not from the caller, and decides which root is looked
// up here and in decrypt.
ProtectedFilesDecryptionPreview ProtectedFilesOperation::previewDecryption(const fs::path& archive) const {
    ProtectedFilesDecryptionPreview preview;
    preview.domain = engine_.inspectDomain(archive);
    const fs::path standardized = EncryptionSafeguards::standardized(archive);
    std::string name = standardized.filename().string();
    const std::string extension = lowered(standardized.extension().string());
    // "Taxes.VTARCHIVE" restores to "Taxes". Another extension stays in the name, so for
    // "notes.zip" the archive itself occupies the first candidate and the proposal becomes
    // "notes.zip 2".
    if (extension == ".vtarchive" || extension == ".vtphrase") name = standardized.stem().string();
    if (name.empty() || name == "/") throw ProtectedFilesError::noAvailableName();
    preview.removedLeftovers = PhraseFolderArchive::removeLeftoversOfKilledRuns(standardized.parent_path());
    const fs::path destination = freeName(standardized.parent_path(), name, "", *facts_);
    const EncryptionSafeguardPlan plan = EncryptionSafeguards::planDecryption(archive, destination, *facts_);
    preview.archive = plan.source;
    preview.destination = plan.destination;
    preview.openingKeyIds = engine_.inspectRecipients(plan.source);
    // std::unique drops only neighbouring duplicates, so the ids are sorted first: b, a, b becomes
    // a, b.
    std::sort(preview.openingKeyIds.begin(), preview.openingKeyIds.end());
    preview.openingKeyIds.erase(std::unique(preview.openingKeyIds.begin(), preview.openingKeyIds.end()), preview.openingKeyIds.end());
    try {
        // Uses load and not loadForUse, since this only checks which ids the root matches.
        SecretBytes held = rootStore_->load(preview.domain);
        preview.heldRootOpens = PhraseRootReplacement::opens(held.exposedView(), preview.openingKeyIds);
        // Replacement is considered only for a root that does not open the archive. If this check
        // throws, heldRootOpens keeps its false and heldRootReplaceable stays false, so a failure
        // never offers a replacement.
        if (!*preview.heldRootOpens)
            preview.heldRootReplaceable =
                PhraseRootReplacement::opensNothingHere(held.exposedView(), preview.openingKeyIds, *rosters_, *receipts_, *rootStore_);
    } catch (const std::exception&) {
        // No root, or none that can be read: the restore itself says so.
    }
    return preview;
}

// Restoring checks neither roster nor receipt; it needs only the domain's root, and a missing one
// ends in noLocalRoot.
PhraseFolderReceipt ProtectedFilesOperation::decrypt(const ProtectedFilesDecryptionPreview& preview,
                                                     const PhraseFolderArchive::Progress& progress) const {
    SecretBytes root = loadRoot(preview.domain);
    return engine_.decrypt(preview.archive, preview.destination, preview.domain, root.exposedView(), progress);
}

}  // namespace vantle
