/*
 * Holds the rules for a project's recipient roster and the store that changes it. Each change
 * follows one path: roster() reads the file and picks the project's roster or a new empty one, the
 * change is made on that copy, and save() validates it and writes the document with all rosters.
 * Adding or removing clears the confirmation date but keeps the confirmed ids, so the roster can
 * still tell what changed since. A later confirm() sets both again. Key ids are ordered by one
 * comparison throughout, because confirmation and the check code compare or join sorted lists.
 */
#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"

#include "Vantle/Recovery/Phrase/RecoveryRegistryFile.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "Vantle/Recovery/Window/RecoveryCheckCode.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/RecipientKey.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

constexpr std::size_t maximumNameBytes = 128;
constexpr std::int64_t maximumProjectLength = 128;
// Part of the text the check code is made from: changing it changes the code of every roster, and
// two parties on different labels would no longer see matching codes.
constexpr std::string_view setCheckLabel = "vantle.recipient-set-check.v1|";

bool keyIdLess(const ProjectRecipient& a, const ProjectRecipient& b) { return Unicode::nfcScalarsLess(a.recipientKeyId, b.recipientKeyId); }

std::vector<std::string> sortedTexts(std::vector<std::string> texts) {
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) { return Unicode::nfcScalarsLess(a, b); });
    return texts;
}

// The limit counts UTF-8 bytes, not characters: 64 two-byte letters fill it. Format characters,
// such as a zero-width joiner, are refused with the control ones because they don't show, so two
// names could look alike yet differ.
bool plainName(std::string_view name) {
    if (name.empty() || name.size() > maximumNameBytes) return false;
    const std::optional<std::u32string> scalars = Unicode::decodeUTF8(name);
    if (!scalars) return false;
    return std::none_of(scalars->begin(), scalars->end(), [](char32_t s) { return Unicode::isControl(s) || Unicode::isFormat(s); });
}

ProjectRecipient recipientOf(const nlohmann::json& object) {
    return {BridgeJSON::requiredString(object, "displayName"), BridgeJSON::requiredString(object, "publicKey"),
            BridgeJSON::requiredString(object, "recipientKeyId"), BridgeJSON::requiredDate(object, "addedAt")};
}

// Takes the lists in the order the file has them, without sorting or calling validate(); save()
// validates the roster it is given.
ProjectRecipientRoster rosterOf(const nlohmann::json& object) {
    ProjectRecipientRoster roster;
    roster.project = BridgeJSON::requiredString(object, "project");
    for (const nlohmann::json& item : BridgeJSON::requiredArray(object, "recipients")) roster.recipients.push_back(recipientOf(item));
    for (const nlohmann::json& item : BridgeJSON::requiredArray(object, "confirmedKeyIds"))
        roster.confirmedKeyIds.push_back(BridgeJSON::stringValue(item));
    roster.confirmedAt = BridgeJSON::optionalDate(object, "confirmedAt");
    roster.updatedAt = BridgeJSON::requiredDate(object, "updatedAt");
    return roster;
}

}  // namespace

void ProjectRecipient::validate() const {
    if (!plainName(displayName)) throw PhraseError::invalid("A recipient needs a short plain name");
    const std::optional<RecipientPublicKey> key = RecipientPublicKey::fromBase64URL(publicKey);
    if (!key) throw PhraseError::invalid("The recipient public key is not a valid P-256 point");
    // The id is worked out again from the key, so an entry can't carry one key under the id of
    // another.
    if (recipientKeyId != key->keyId()) throw PhraseError::invalid("The recipient key ID does not match the public key it claims to name");
}

ProjectRecipientRoster ProjectRecipientRoster::make(std::string project, std::vector<ProjectRecipient> recipients,
                                                    std::vector<std::string> confirmedKeyIds, std::optional<BridgeDate> confirmedAt,
                                                    BridgeDate updatedAt) {
    std::stable_sort(recipients.begin(), recipients.end(), keyIdLess);
    return {std::move(project), std::move(recipients), sortedTexts(std::move(confirmedKeyIds)), confirmedAt, updatedAt};
}

void ProjectRecipientRoster::validate() const {
    if (!AgentGrammar::isIdentifier(project, maximumProjectLength)) throw PhraseError::invalid("The project identifier is invalid");
    // Repeats are looked for before the single recipients are checked, so a roster with both
    // faults reports the repeat.
    std::set<std::string> seen;
    for (const ProjectRecipient& recipient : recipients)
        if (!seen.insert(recipient.recipientKeyId).second) throw PhraseError::invalid("A recipient appears twice in this roster");
    for (const ProjectRecipient& recipient : recipients) recipient.validate();
}

std::vector<std::string> ProjectRecipientRoster::recipientKeyIds() const {
    std::vector<std::string> ids;
    for (const ProjectRecipient& recipient : recipients) ids.push_back(recipient.recipientKeyId);
    return ids;
}

// For project atlas with ids k2 and k1 the text is the label followed by "atlas|k1|k2". Sorting
// makes the code independent of the order of adding. Display names are not part of it, so two
// people who named the recipients differently still get the same code.
std::optional<std::string> ProjectRecipientRoster::setCheckCode() const {
    if (recipients.empty()) return std::nullopt;
    std::string text = std::string(setCheckLabel) + project + "|";
    const std::vector<std::string> ids = sortedTexts(recipientKeyIds());
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : "|") + ids[i];
    return RecoveryCheckCode::ofLabelledText(text);
}

bool ProjectRecipientRoster::isConfirmed() const {
    // With no recipients there is nothing to confirm, so no date is needed.
    if (recipients.empty()) return true;
    if (!confirmedAt) return false;
    // The confirmed ids are compared as they stand, so they must already be in sortedTexts()
    // order, as make() and confirm() leave them.
    return confirmedKeyIds == sortedTexts(recipientKeyIds());
}

// With {a, b} confirmed and {b, c} on the roster, this gives c and removedSinceConfirmation()
// gives a. Neither looks at confirmedAt, so both still answer after a change has cleared it.
std::vector<ProjectRecipient> ProjectRecipientRoster::addedSinceConfirmation() const {
    std::vector<ProjectRecipient> added;
    for (const ProjectRecipient& recipient : recipients)
        if (std::find(confirmedKeyIds.begin(), confirmedKeyIds.end(), recipient.recipientKeyId) == confirmedKeyIds.end())
            added.push_back(recipient);
    return added;
}

std::vector<std::string> ProjectRecipientRoster::removedSinceConfirmation() const {
    std::vector<std::string> removed;
    const std::vector<std::string> current = recipientKeyIds();
    for (const std::string& id : confirmedKeyIds)
        if (std::find(current.begin(), current.end(), id) == current.end()) removed.push_back(id);
    return removed;
}

std::string ProjectRecipientRoster::openableByDescription(std::string_view thisMachine) const {
    std::vector<std::string> names{std::string(thisMachine)};
    for (const ProjectRecipient& recipient : recipients) names.push_back(recipient.displayName);
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " and " + names[1];
    std::string text;
    // Stops one short of the end, since the last name is joined by ", and " below. This point is
    // reached only with three names or more.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
    return text + ", and " + names.back();
}

ProjectRecipientRosterStoreError::ProjectRecipientRosterStoreError(Case c)
    : CaseError(c, c == Case::unreadable ? "The project recipient rosters could not be read"
                                         : "The project recipient roster could not be saved") {}

ProjectRecipientRoster ProjectRecipientRosterReading::roster(std::string_view project) const {
    // Compared by canonical equivalence, so a project name with é as one code point finds a roster
    // that spells it as e plus a combining accent.
    for (ProjectRecipientRoster& roster : rosters())
        if (Unicode::canonicallyEquivalent(roster.project, project)) return roster;
    return ProjectRecipientRoster::make(std::string(project), {}, {}, std::nullopt, Clock::system().now());
}

ProjectRecipientRosterStore::ProjectRecipientRosterStore(std::optional<std::filesystem::path> folder)
    : folder_(folder ? std::move(*folder) : std::filesystem::path(RecoveryRegistryFile::defaultFolder)) {}

std::filesystem::path ProjectRecipientRosterStore::filePath() const { return ProtectedFolder::pathOf(folder_) / std::string(fileName); }

std::vector<ProjectRecipientRoster> ProjectRecipientRosterStore::rosters() const {
    try {
        return RecoveryRegistryFile::entries<ProjectRecipientRoster>(folder_, fileName, schema, "rosters", rosterOf);
    } catch (...) {
        throw ProjectRecipientRosterStoreError(ProjectRecipientRosterStoreError::Case::unreadable);
    }
}

ProjectRecipientRoster ProjectRecipientRosterStore::save(const ProjectRecipientRoster& roster) const {
    roster.validate();
    // rosters() is read outside the try block, so a file that can't be read keeps its unreadable
    // error and the write is never reached.
    const BridgeJSONValue document = RecoveryRegistryFile::documentReplacing(schema, "rosters", rosters(), roster);
    try {
        RecoveryRegistryFile::write(folder_, fileName, document);
    } catch (...) {
        throw ProjectRecipientRosterStoreError(ProjectRecipientRosterStoreError::Case::unwritable);
    }
    return roster;
}

ProjectRecipientRoster ProjectRecipientRosterStore::add(const ProjectRecipient& recipient, std::string_view project, BridgeDate now) const {
    ProjectRecipientRoster roster = this->roster(project);
    // An entry with the same key id is dropped first, so adding a known key again updates its name
    // and date. Otherwise validate() would refuse the roster for the repeat.
    std::erase_if(roster.recipients, [&](const ProjectRecipient& r) { return r.recipientKeyId == recipient.recipientKeyId; });
    roster.recipients.push_back(recipient);
    std::stable_sort(roster.recipients.begin(), roster.recipients.end(), keyIdLess);
    // Cleared even when the same key is added again; confirmedKeyIds stays for
    // addedSinceConfirmation().
    roster.confirmedAt.reset();
    roster.updatedAt = now;
    return save(roster);
}

ProjectRecipientRoster ProjectRecipientRosterStore::remove(std::string_view recipientKeyId, std::string_view project,
                                                           BridgeDate now) const {
    ProjectRecipientRoster roster = this->roster(project);
    std::erase_if(roster.recipients, [&](const ProjectRecipient& r) { return r.recipientKeyId == recipientKeyId; });
    // Cleared even when no recipient had that id. Once the last recipient is gone, isConfirmed()
    // is true again without a date.
    roster.confirmedAt.reset();
    roster.updatedAt = now;
    return save(roster);
}

ProjectRecipientRoster ProjectRecipientRosterStore::confirm(const std::vector<std::string>& keyIds, std::string_view project,
                                                            BridgeDate now) const {
    ProjectRecipientRoster roster = this->roster(project);
    const std::vector<std::string> shown = sortedTexts(keyIds);
    // Both sides are sorted, so the order shown doesn't matter, but repeats do: {a, a} does not
    // match {a}. The roster was read just above, so a recipient added or removed since the person
    // looked is caught here and nothing is saved.
    if (shown != sortedTexts(roster.recipientKeyIds()))
        throw PhraseError::invalid("The recipients changed since they were shown; review them again before confirming");
    // Stored in sorted form because isConfirmed() compares it directly with the sorted roster ids.
    roster.confirmedKeyIds = shown;
    roster.confirmedAt = now;
    roster.updatedAt = now;
    return save(roster);
}

}  // namespace vantle
