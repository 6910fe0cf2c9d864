/*
 * Reads custody capsules, possession receipts and recovery documents, each store from its own
 * folder, through the shared reader GroupCustodyStoreFiles::documents. Each store hands that
 * reader a callback that throws the store's own invalidPath error, so callers can tell which store
 * refused. Capsules and receipts are decoded into their types, while recovery documents are
 * returned as plain JSON. An exception ends the whole call, so a caller gets the full list or
 * none.
 */
#include "Vantle/Groups/GroupCustodyStore.h"

#include "Vantle/Groups/GroupCustodyStoreFiles.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantlePlatform/Files/UserFolders.h"

namespace vantle {

namespace {

// The three overloads are told apart by their Case type, so each error constructor below calls the
// same name and gets its own wording.
std::string_view sentence(GroupCustodyStoreError::Case c) {
    switch (c) {
    case GroupCustodyStoreError::Case::capsuleConflict:
        return "A different custody capsule already exists for this group epoch and device.";
    case GroupCustodyStoreError::Case::invalidPath: return "The custody capsule path is not a protected regular file.";
    }
    // Reached only by a value outside the enum. The switch has no default, which lets the compiler
    // warn when a new case has no sentence.
    return {};
}

std::string_view sentence(GroupCustodyEvidenceStoreError::Case c) {
    switch (c) {
    case GroupCustodyEvidenceStoreError::Case::conflictingReceipt:
        return "A different custody possession receipt already exists for this device and root.";
    case GroupCustodyEvidenceStoreError::Case::invalidPath: return "The custody evidence path is not a protected regular file.";
    }
    return {};
}

std::string_view sentence(GroupCustodyRecoveryStoreError::Case c) {
    switch (c) {
    case GroupCustodyRecoveryStoreError::Case::conflict: return "A different recovery artifact already exists at this immutable version.";
    case GroupCustodyRecoveryStoreError::Case::invalidPath: return "The recovery artifact path is not a protected regular file.";
    }
    return {};
}

std::filesystem::path supportFolder(std::string_view name) { return UserFolders::vantleSupport() / std::string(name) / "v1"; }

}  // namespace

// The sentence is a view on a literal; the base class is given a string made from it.
GroupCustodyStoreError::GroupCustodyStoreError(Case c) : CaseError(c, std::string(sentence(c))) {}
GroupCustodyEvidenceStoreError::GroupCustodyEvidenceStoreError(Case c) : CaseError(c, std::string(sentence(c))) {}
GroupCustodyRecoveryStoreError::GroupCustodyRecoveryStoreError(Case c) : CaseError(c, std::string(sentence(c))) {}

// Only names the folder: the constructor does not fall back to it, and a store reads just the
// folder it was given.
std::filesystem::path GroupCustodyStore::legacyHomeDirectory() { return supportFolder("Custody"); }

GroupCustodyStore::GroupCustodyStore(std::filesystem::path protectedFolder) : directory_(std::move(protectedFolder)) {}

std::vector<DeviceCustodyCapsule> GroupCustodyStore::capsules() const {
    std::vector<DeviceCustodyCapsule> found;
    // Captures nothing and never returns normally; its throw passes through the reader to the
    // caller of capsules().
    const auto refuse = [] { throw GroupCustodyStoreError(GroupCustodyStoreError::Case::invalidPath); };
    for (const nlohmann::json& document : GroupCustodyStoreFiles::documents(directory_, "", refuse)) {
        DeviceCustodyCapsule capsule = DeviceCustodyCapsule::fromJSON(document);
        // The id itself is not kept: computing it runs the capsule's own checks.
        (void)GroupCustodyCrypto::capsuleID(capsule);
        // Moved only after the id has been computed, because that check needs the capsule intact.
        // A capsule that fails it never enters the list.
        found.push_back(std::move(capsule));
    }
    return found;
}

std::filesystem::path GroupCustodyEvidenceStore::legacyHomeDirectory() { return supportFolder("CustodyEvidence"); }

GroupCustodyEvidenceStore::GroupCustodyEvidenceStore(std::filesystem::path protectedFolder) : directory_(std::move(protectedFolder)) {}

std::vector<GroupCustodyPossessionReceipt> GroupCustodyEvidenceStore::receipts(const std::optional<std::string>& groupId) const {
    std::vector<GroupCustodyPossessionReceipt> found;
    const auto refuse = [] { throw GroupCustodyEvidenceStoreError(GroupCustodyEvidenceStoreError::Case::invalidPath); };
    for (const nlohmann::json& document : GroupCustodyStoreFiles::documents(directory_, "", refuse)) {
        GroupCustodyPossessionReceipt receipt = GroupCustodyPossessionReceipt::fromJSON(document);
        // Without a group id every receipt is kept. The filter runs after decoding, so a receipt
        // that does not decode fails the call even when it belongs to another group.
        if (groupId && receipt.groupId != *groupId) continue;
        found.push_back(std::move(receipt));
    }
    return found;
}

std::filesystem::path GroupCustodyRecoveryStore::legacyHomeDirectory() { return supportFolder("Recovery"); }

GroupCustodyRecoveryStore::GroupCustodyRecoveryStore(std::filesystem::path protectedFolder) : directory_(std::move(protectedFolder)) {}

// The caller chooses the documents by prefix and has to decode them itself; no content check is
// made here.
std::vector<nlohmann::json> GroupCustodyRecoveryStore::documents(std::string_view prefix) const {
    const auto refuse = [] { throw GroupCustodyRecoveryStoreError(GroupCustodyRecoveryStoreError::Case::invalidPath); };
    return GroupCustodyStoreFiles::documents(directory_, prefix, refuse);
}

}  // namespace vantle
