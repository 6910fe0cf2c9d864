#pragma once

// The stores that group custody leaves on this machine, read here only (their writer lies
// outside this system), each a folder of JSON documents under the app's data folder:
//   - GroupCustodyStore, Custody/v1: this machine's custody capsules, a root sealed to one device;
//   - GroupCustodyEvidenceStore, CustodyEvidence/v1: possession receipts, a device's signed
//     statement that it holds a root;
//   - GroupCustodyRecoveryStore, Recovery/v1: recovery bundles ("bundle--…") and the devices'
//     proofs over them ("proof--…").
// Plain state: capsules are sealed to their device, receipts signed and bundles encrypted under
// the root, so no key or secret lies there in clear. Readers never trust what they find more than
// its own checks allow (the status report counts a receipt only when its signature holds).

#include "VantleDeviceProtocol/DeviceCustodyCapsule.h"
#include "VantleDeviceProtocol/GroupCustodyPossessionReceipt.h"
#include "VantleDeviceProtocol/GroupCustodyRecoveryBundle.h"
#include "VantlePlatform/Base/Error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class GroupCustodyStoreErrorCase {
    capsuleConflict,  // "A different custody capsule already exists for this group epoch and device."
    invalidPath,      // "The custody capsule path is not a protected regular file."
};

class GroupCustodyStoreError : public CaseError<GroupCustodyStoreErrorCase> {
public:
    explicit GroupCustodyStoreError(Case c);
};

enum class GroupCustodyEvidenceStoreErrorCase {
    conflictingReceipt,  // "A different custody possession receipt already exists for this device and root."
    invalidPath,         // "The custody evidence path is not a protected regular file."
};

class GroupCustodyEvidenceStoreError : public CaseError<GroupCustodyEvidenceStoreErrorCase> {
public:
    explicit GroupCustodyEvidenceStoreError(Case c);
};

enum class GroupCustodyRecoveryStoreErrorCase {
    conflict,     // "A different recovery artifact already exists at this immutable version."
    invalidPath,  // "The recovery artifact path is not a protected regular file."
};

class GroupCustodyRecoveryStoreError : public CaseError<GroupCustodyRecoveryStoreErrorCase> {
public:
    explicit GroupCustodyRecoveryStoreError(Case c);
};

// Each store is a folder of the user's protected state folder, named as ProtectedFolder::open
// takes it (tests name their own); legacyHomeDirectory() is its old place in the home, read only
// by the one-time adoption of its records.
// Listing a store: an empty folder is an empty store; entries whose names end in ".json"
// exactly (hidden ones passed over) are read in ascending order of name; a link, or anything but
// a regular file, there or at the folder, fails the whole listing with the store's invalidPath;
// so does the first file that cannot be read or decoded (its error passes through).

class GroupCustodyStore {
public:
    static constexpr std::string_view defaultFolder = "Custody/v1";
    // ~/.local/share/Vantle/Custody/v1 (the test build's home override included).
    static std::filesystem::path legacyHomeDirectory();
    explicit GroupCustodyStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));
    const std::filesystem::path& folder() const noexcept { return directory_; }
    // Every capsule, each checked by computing its capsule id (GroupCustodyError for one that
    // fails), in file-name order.
    std::vector<DeviceCustodyCapsule> capsules() const;

private:
    std::filesystem::path directory_;
};

class GroupCustodyEvidenceStore {
public:
    static constexpr std::string_view defaultFolder = "CustodyEvidence/v1";
    // ~/.local/share/Vantle/CustodyEvidence/v1.
    static std::filesystem::path legacyHomeDirectory();
    explicit GroupCustodyEvidenceStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));
    const std::filesystem::path& folder() const noexcept { return directory_; }
    // The stored receipts, all of them or those whose groupId is exactly the given one.
    std::vector<GroupCustodyPossessionReceipt> receipts(const std::optional<std::string>& groupId = std::nullopt) const;

private:
    std::filesystem::path directory_;
};

class GroupCustodyRecoveryStore {
public:
    static constexpr std::string_view defaultFolder = "Recovery/v1";
    // ~/.local/share/Vantle/Recovery/v1.
    static std::filesystem::path legacyHomeDirectory();
    explicit GroupCustodyRecoveryStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));
    const std::filesystem::path& folder() const noexcept { return directory_; }
    // Every document whose file name begins with `prefix`, decoded as Record, in file-name order:
    // GroupCustodyRecoveryBundle for "bundle--", GroupCustodyRecoveryProof for "proof--".
    template <class Record>
    std::vector<Record> records(std::string_view prefix) const {
        std::vector<Record> found;
        for (const nlohmann::json& document : documents(prefix)) found.push_back(Record::fromJSON(document));
        return found;
    }

private:
    std::vector<nlohmann::json> documents(std::string_view prefix) const;
    std::filesystem::path directory_;
};

}  // namespace vantle
