#pragma once

// The grants this computer holds to reach a peer: one record per approved outbound access
// request, in "outbound-grants.json" of the protected folder "Assist/v1" (AssistTrustFolder): a
// grant names the host and host key a session is sent to, so no other program may write one. The
// response processor writes them; the assist lanes, the peer status, retirement and port
// selection read them; the cut and sweep lanes remove them. Every read-modify-write holds the store lock "outbound-grants"; the
// command-line tool reads without it, so every write stays an atomic replace of the whole file.

#include "Vantle/Assist/AssistTrustFolder.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

using AssistClock = std::function<BridgeDate()>;
// The system clock.
BridgeDate assistSystemNow();

// What is known of the road of a request that ended in a grant.
struct AccessLifecycleEvidence {
    std::string targetDeviceId;
    bool locallyRecorded = false;
    std::optional<BridgeDate> relaySubmittedAt;
    std::optional<BridgeDate> peerFetchedAt;
    std::optional<BridgeDate> appPresentationEventAt;
    std::optional<BridgeDate> signedHumanDecisionAt;
    bool grantActive = false;
    std::optional<bool> connectorListening;
    std::optional<bool> strictSSHIdentityProven;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("targetDeviceId", &AccessLifecycleEvidence::targetDeviceId),
                               field("locallyRecorded", &AccessLifecycleEvidence::locallyRecorded),
                               field("relaySubmittedAt", &AccessLifecycleEvidence::relaySubmittedAt),
                               field("peerFetchedAt", &AccessLifecycleEvidence::peerFetchedAt),
                               field("appPresentationEventAt", &AccessLifecycleEvidence::appPresentationEventAt),
                               field("signedHumanDecisionAt", &AccessLifecycleEvidence::signedHumanDecisionAt),
                               field("grantActive", &AccessLifecycleEvidence::grantActive),
                               field("connectorListening", &AccessLifecycleEvidence::connectorListening),
                               field("strictSSHIdentityProven", &AccessLifecycleEvidence::strictSSHIdentityProven));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static AccessLifecycleEvidence decode(const nlohmann::json& object) { return DocumentFields::decode<AccessLifecycleEvidence>(object); }
    friend bool operator==(const AccessLifecycleEvidence&, const AccessLifecycleEvidence&) = default;
};

struct OutboundAssistGrant {
    std::string requestId;
    std::string groupDisplayName;
    std::optional<std::string> project;
    std::string responderDisplayName;
    BridgeDate expiresAt{};
    std::string sshHost;
    std::int64_t sshPort = 0;
    std::string sshUser;
    // The peer's tunnel public key line, kept only while the grant lasts.
    std::optional<std::string> tunnelPublicKey;
    std::optional<std::string> localUser;
    std::optional<std::string> hostPublicKey;
    std::optional<std::string> connect;
    BridgeDate createdAt{};
    std::optional<AccessLifecycleEvidence> lifecycle;
    std::optional<std::string> responderDeviceKeyId;
    std::optional<std::string> groupId;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("requestId", &OutboundAssistGrant::requestId), field("groupDisplayName", &OutboundAssistGrant::groupDisplayName),
            field("project", &OutboundAssistGrant::project), field("responderDisplayName", &OutboundAssistGrant::responderDisplayName),
            field("expiresAt", &OutboundAssistGrant::expiresAt), field("sshHost", &OutboundAssistGrant::sshHost),
            field("sshPort", &OutboundAssistGrant::sshPort), field("sshUser", &OutboundAssistGrant::sshUser),
            field("tunnelPublicKey", &OutboundAssistGrant::tunnelPublicKey), field("localUser", &OutboundAssistGrant::localUser),
            field("hostPublicKey", &OutboundAssistGrant::hostPublicKey), field("connect", &OutboundAssistGrant::connect),
            field("createdAt", &OutboundAssistGrant::createdAt), field("lifecycle", &OutboundAssistGrant::lifecycle),
            field("responderDeviceKeyId", &OutboundAssistGrant::responderDeviceKeyId), field("groupId", &OutboundAssistGrant::groupId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Unknown members ignored; a missing required member fails.
    static OutboundAssistGrant decode(const nlohmann::json& object) { return DocumentFields::decode<OutboundAssistGrant>(object); }
    friend bool operator==(const OutboundAssistGrant&, const OutboundAssistGrant&) = default;
};

class OutboundAssistStore {
public:
    static constexpr std::string_view fileName = "outbound-grants.json";
    static constexpr std::string_view lockName = "outbound-grants";

    // The protected folder (AssistTrustFolder::assist()), or the plain folder a test names; the
    // clock is the one upsert prunes by.
    OutboundAssistStore();
    explicit OutboundAssistStore(std::optional<std::filesystem::path> directory, AssistClock clock = assistSystemNow);

    const std::filesystem::path& directoryPath() const noexcept { return directory_; }

    // Every operation first makes sure the folder exists and is private ("Assist store path is not
    // a directory: <path>" otherwise), then loads, changes and writes under the lock. A file that
    // does not read or decode fails the operation and is never rewritten.
    std::vector<OutboundAssistGrant> grants() const;
    // expiresAt later than now.
    std::vector<OutboundAssistGrant> activeGrants(BridgeDate now) const;
    // Replaces the first record of the id in place or appends, then drops every other record
    // expired at the clock's now. Always writes.
    void upsert(const OutboundAssistGrant& grant) const;
    // Always writes (an empty array when there was no file).
    void remove(const std::string& requestId) const;
    // Clears the tunnel key of every grant expired at `now` (expiresAt not later than now) and
    // answers their ids in file order; writes only when one was cleared.
    std::vector<std::string> stripExpiredTunnelKeys(BridgeDate now) const;

private:
    AssistTrustFolder folder_;
    std::filesystem::path directory_;
    AssistClock clock_;
};

}  // namespace vantle
