#pragma once

// The inbound grants of this computer: one row per access its owner approved for a peer, in
// "grants.json" of the protected folder "Assist/v1" (AssistTrustFolder): a grant decides whose
// key the embedded server admits, so no other program of the person may write one. The approval adds rows; the tunnel daemon's sweep and
// cuts, the Access window's revoke, the revoke-all lane and the vault model remove them, each in
// its own process, so every load, change and write holds the store lock "grants".

#include "Vantle/Assist/AssistTrustFolder.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct StoredAssistGrant {
    std::string requestId;
    std::string requesterName;
    BridgeDate expiresAt{};
    std::string host;
    std::int64_t port = 0;
    std::string user;
    BridgeDate createdAt{};
    std::optional<std::string> groupId;
    std::optional<std::string> requesterKeyId;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("requestId", &StoredAssistGrant::requestId), field("requesterName", &StoredAssistGrant::requesterName),
                               field("expiresAt", &StoredAssistGrant::expiresAt), field("host", &StoredAssistGrant::host),
                               field("port", &StoredAssistGrant::port), field("user", &StoredAssistGrant::user),
                               field("createdAt", &StoredAssistGrant::createdAt), field("groupId", &StoredAssistGrant::groupId),
                               field("requesterKeyId", &StoredAssistGrant::requesterKeyId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The seven plain members required with their types; null or missing optionals read as absent;
    // other members ignored; a date with a fraction of a second does not read.
    static StoredAssistGrant decode(const nlohmann::json& object) { return DocumentFields::decode<StoredAssistGrant>(object); }
    friend bool operator==(const StoredAssistGrant&, const StoredAssistGrant&) = default;
};

// One requester as the Access window lists it: the latest expiry among its grants and their ids in
// stored order.
struct AssistGrantSummary {
    std::string requesterName;
    BridgeDate expiresAt{};
    std::vector<std::string> requestIds;
    friend bool operator==(const AssistGrantSummary&, const AssistGrantSummary&) = default;
};

class AssistGrantStore {
public:
    static constexpr std::string_view fileName = "grants.json";
    static constexpr std::string_view lockName = "grants";

    // The protected folder (AssistTrustFolder::assist()), or a plain folder a test names.
    // Creates and reads nothing; without a home the default one throws UserFoldersError.
    AssistGrantStore();
    explicit AssistGrantStore(std::filesystem::path directory);

    // The folder of grants.json, for reports.
    const std::filesystem::path& directoryPath() const noexcept { return directory_; }
    // The folder of the assist files kept beside the grants that decide nothing (the receipts, the
    // peer facts, the key offer ledger): the plain folder a test names, else the home's
    // assistStoreDefaultDirectory(), found when the store is made.
    const std::filesystem::path& companionDirectory() const noexcept { return companion_; }

    // The rows in stored order; none when there is no file (no plain folder is made then). Holds the
    // lock when the folder exists, so a read never sees a writer's half-done change. Throws the
    // read or decoding error.
    std::vector<StoredAssistGrant> load() const;
    // As load, without the lock, for a reader that may see the file just before or just after a
    // write (each write replaces it whole by rename, so never half of one).
    std::vector<StoredAssistGrant> loadWithoutLock() const;
    // Replaces the first row of the same request id in place, else appends.
    void upsert(const StoredAssistGrant& grant) const;
    // Drops every row of the id; writes in every case (an empty array when there was no file).
    void remove(const std::string& requestId) const;

private:
    AssistTrustFolder folder_;
    std::filesystem::path directory_;
    std::filesystem::path companion_;
};

}  // namespace vantle
