#pragma once

// This computer's pending access requests to peers, in "outbound-requests.json" of the
// protected folder "Assist/v1" (AssistTrustFolder), which no other program of the person writes:
// the signed request as sent and what is needed to follow it up. Every read-modify-write holds the store lock "outbound-requests",
// independent of "outbound-grants".

#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// What the peer's app has reported, in signed observations, about one request.
struct AccessObservationState {
    std::string appInstanceId;
    std::string appVersion;
    std::optional<BridgeDate> peerFetchedAt;
    std::optional<BridgeDate> appPresentationEventAt;
    // The accepted documents, byte for byte; padded standard base64 in the file, a text that does
    // not decode refused naming the list.
    std::vector<Bytes> canonicalDocuments;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("appInstanceId", &AccessObservationState::appInstanceId),
                               field("appVersion", &AccessObservationState::appVersion),
                               field("peerFetchedAt", &AccessObservationState::peerFetchedAt),
                               field("appPresentationEventAt", &AccessObservationState::appPresentationEventAt),
                               field("canonicalDocuments", &AccessObservationState::canonicalDocuments));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static AccessObservationState decode(const nlohmann::json& object) { return DocumentFields::decode<AccessObservationState>(object); }
    friend bool operator==(const AccessObservationState&, const AccessObservationState&) = default;
};

struct PendingOutboundAccessRequest {
    AccessRequest request;
    std::string groupDisplayName;
    std::string project;
    std::string responderDisplayName;
    // devkey_ id of the peer device that must answer.
    std::string responderDeviceKeyId;
    // The rendezvous jump user of the connect command; "root" when absent.
    std::optional<std::string> jumpUser;
    std::optional<BridgeDate> submittedAt;
    std::optional<BridgeDate> canonicalSubmittedAt;
    std::optional<AccessObservationState> observationState;

    // The request may be answered while now is before createdAt + 48 h...
    bool isActive(BridgeDate now) const noexcept;
    // ...and its answer collected while now is before createdAt + 96 h.
    bool isCollectible(BridgeDate now) const noexcept;
    // What this computer knows of the request's way to the peer: recorded here, its relay
    // submission, and what the peer's app reported; the decision and the grant are the caller's.
    AccessLifecycleEvidence lifecycleEvidence() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("request", &PendingOutboundAccessRequest::request),
                               field("groupDisplayName", &PendingOutboundAccessRequest::groupDisplayName),
                               field("project", &PendingOutboundAccessRequest::project),
                               field("responderDisplayName", &PendingOutboundAccessRequest::responderDisplayName),
                               field("responderDeviceKeyId", &PendingOutboundAccessRequest::responderDeviceKeyId),
                               field("jumpUser", &PendingOutboundAccessRequest::jumpUser),
                               field("submittedAt", &PendingOutboundAccessRequest::submittedAt),
                               field("canonicalSubmittedAt", &PendingOutboundAccessRequest::canonicalSubmittedAt),
                               field("observationState", &PendingOutboundAccessRequest::observationState));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static PendingOutboundAccessRequest decode(const nlohmann::json& object) {
        return DocumentFields::decode<PendingOutboundAccessRequest>(object);
    }
    friend bool operator==(const PendingOutboundAccessRequest&, const PendingOutboundAccessRequest&) = default;
};

class OutboundAccessRequestStore {
public:
    static constexpr std::string_view fileName = "outbound-requests.json";
    static constexpr std::string_view lockName = "outbound-requests";
    static constexpr std::chrono::seconds activeWindow{172800};
    static constexpr std::chrono::seconds collectibleWindow{172800 + 172800};

    OutboundAccessRequestStore();
    explicit OutboundAccessRequestStore(std::optional<std::filesystem::path> directory, AssistClock clock = assistSystemNow);

    const std::filesystem::path& directoryPath() const noexcept { return directory_; }

    // Whether the store's file is there; reads nothing and takes no lock. False when the folder
    // cannot be opened (no plain folder is made).
    bool hasFile() const noexcept;
    // As OutboundAssistStore: folder secured first, then the locked load, change and write.
    std::vector<PendingOutboundAccessRequest> requests() const;
    std::vector<PendingOutboundAccessRequest> activeRequests(BridgeDate now) const;
    std::vector<PendingOutboundAccessRequest> collectibleRequests(BridgeDate now) const;
    // Replaces the first record of the request id in place or appends, then drops every other
    // record past its collectible window at the clock's now. Always writes.
    void upsert(const PendingOutboundAccessRequest& request) const;
    // Always writes (an empty array when there was no file).
    void remove(const std::string& requestId) const;
    // Drops the records past their collectible window; writes only when one was dropped.
    void removeExpired(BridgeDate now) const;

private:
    AssistTrustFolder folder_;
    std::filesystem::path directory_;
    AssistClock clock_;
};

}  // namespace vantle
