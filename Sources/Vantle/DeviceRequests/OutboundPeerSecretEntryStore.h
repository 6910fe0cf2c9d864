#pragma once

// The requesting device's durable record of each peer secret-entry request it sent, from the
// moment it is made until its answer is placed, declined, failed or expired: "outbound.json" of
// the protected folder "PeerSecretEntry/v1", one JSON array, guarded by the lock file
// ".outbound.lock". An entry decides which peer device's sealed reply is accepted and placed, and
// whether the pairing was verified, so no other program of the person may write it. The app, lane runs and their collectors share it; every
// read of an existing file and every read-modify-write holds the lock, and nothing is cached.
//
// It never holds a value: every write passes the production tool's value-free walk first and is
// refused whole otherwise. An entry that has ended (placed, declined, failed or expired) is removed
// once its request's reply window is over (96 h after the request): no reply can change it any
// more, and nothing acts on it. A claimed entry ("placing") is never removed: it is the only trace
// that production may hold a value the store never recorded.
//
// The compare-and-set `transition` is what lets two collectors run at once: exactly one of them
// moves an entry out of "awaiting", and only that one offers its value to production. An entry
// left in "placing" by a collector that ended stays there for good (reported "placing-stale"
// after 900 s): a crash may lose a value, but never places one twice.

#include "Vantle/Assist/AssistTrustFolder.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct PendingPeerSecretEntry {
    enum class State { awaiting, placing, placed, declined, failed, expired };

    PeerSecretEntryRequest request;
    std::string groupDisplayName;
    std::string responderDisplayName;
    std::string responderDeviceKeyId;
    bool custodyPairingVerified = false;
    std::optional<BridgeDate> submittedAt;
    State state = State::awaiting;
    std::optional<BridgeDate> decidedAt;
    std::optional<std::string> entrantKeyId;
    std::optional<BridgeDate> placingStartedAt;
    std::optional<BridgeDate> placedAt;
    std::optional<std::string> transactionId;
    std::optional<std::string> keyId;
    std::optional<std::string> message;

    // A reply may still be collected until 96 h after the request: the 48 h in which the peer may
    // answer, then as long again for the reply to wait on the relay.
    static constexpr std::chrono::seconds replyCollectionWindow{172800 + 172800};

    // The request's createdAt + 172800 s.
    BridgeDate deadline() const { return request.respondBy(); }
    bool isLive(BridgeDate now) const { return now < deadline(); }
    // Awaiting or placing: the peer's answer is not recorded yet.
    bool isOpen() const { return state == State::awaiting || state == State::placing; }
    // Open, and a reply may still arrive for it at `now`.
    bool isWorthCollecting(BridgeDate now) const { return isOpen() && now < request.createdAt + replyCollectionWindow; }
    // Ended, and its reply window is over at `now`: the store may remove it.
    bool isPrunable(BridgeDate now) const { return !isOpen() && now >= request.createdAt + replyCollectionWindow; }
    // "pending", "expired", "placing", "placing-stale", "placed", "declined" or "failed".
    std::string status(BridgeDate now) const;

    // The peer's request in its own form.
    struct RequestCodec {
        static BridgeJSONValue write(const PeerSecretEntryRequest& request) { return request.toJSON(); }
        static PeerSecretEntryRequest read(const nlohmann::json& object, std::string_view key) {
            return PeerSecretEntryRequest::decode(BridgeJSON::requiredMember(object, key));
        }
    };

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("request", &PendingPeerSecretEntry::request, RequestCodec{}),
            field("groupDisplayName", &PendingPeerSecretEntry::groupDisplayName),
            field("responderDisplayName", &PendingPeerSecretEntry::responderDisplayName),
            field("responderDeviceKeyId", &PendingPeerSecretEntry::responderDeviceKeyId),
            field("custodyPairingVerified", &PendingPeerSecretEntry::custodyPairingVerified),
            field("submittedAt", &PendingPeerSecretEntry::submittedAt), field("state", &PendingPeerSecretEntry::state),
            field("decidedAt", &PendingPeerSecretEntry::decidedAt), field("entrantKeyId", &PendingPeerSecretEntry::entrantKeyId),
            field("placingStartedAt", &PendingPeerSecretEntry::placingStartedAt), field("placedAt", &PendingPeerSecretEntry::placedAt),
            field("transactionId", &PendingPeerSecretEntry::transactionId), field("keyId", &PendingPeerSecretEntry::keyId),
            field("message", &PendingPeerSecretEntry::message));
    }
    BridgeJSONValue toJSON() const;
    // Unknown keys ignored; a missing required key or a bad value throws DocumentError.
    static PendingPeerSecretEntry decode(const nlohmann::json& object);

    friend bool operator==(const PendingPeerSecretEntry&, const PendingPeerSecretEntry&) = default;
};

constexpr auto enumNames(PendingPeerSecretEntry::State) {
    using S = PendingPeerSecretEntry::State;
    return std::to_array<EnumName<S>>({
        {S::awaiting, "awaiting"},
        {S::placing, "placing"},
        {S::placed, "placed"},
        {S::declined, "declined"},
        {S::failed, "failed"},
        {S::expired, "expired"},
    });
}

// Stored messages, and messages of lower layers that a lane prints, are cut to this many
// characters (user-perceived).
inline constexpr std::size_t peerSecretEntryMessageLimit = 500;
std::string cutPeerSecretEntryMessage(std::string_view text);

class OutboundPeerSecretEntryStore {
public:
    static constexpr std::string_view fileName = "outbound.json";
    static constexpr std::string_view lockFileName = ".outbound.lock";
    static constexpr std::string_view lockDescription = "peer secret-entry store";
    static constexpr std::string_view protectedFolder = "PeerSecretEntry/v1";

    // Where earlier versions kept the store, ~/.local/share/Vantle/PeerSecretEntry/v1: read only
    // by the one-time adoption at the app's start. Throws UserFoldersError without a home.
    static std::filesystem::path homeDirectory();

    // The protected folder "PeerSecretEntry/v1" (AssistTrustFolder), or the plain folder a test
    // names. No file is touched here.
    OutboundPeerSecretEntryStore();
    explicit OutboundPeerSecretEntryStore(std::optional<std::filesystem::path> directory);

    const std::filesystem::path& directory() const noexcept { return directory_; }

    // Every entry in file order; empty, with no lock taken and nothing created, when the file
    // does not exist. Read and decode errors pass through.
    std::vector<PendingPeerSecretEntry> entries() const;
    std::optional<PendingPeerSecretEntry> entry(std::string_view requestId) const;
    // Secures the folder, then under the lock replaces the entry of the same request id whole, in
    // place, or appends it.
    void upsert(const PendingPeerSecretEntry& entry) const;
    // Compare-and-set on the state: under the lock, replaces the entry with change(entry) only
    // when it exists and is in `from`. False, having written nothing, otherwise.
    bool transition(std::string_view requestId, PendingPeerSecretEntry::State from,
                    const std::function<PendingPeerSecretEntry(PendingPeerSecretEntry)>& change) const;
    // Moves every awaiting entry whose deadline has come to "expired" and answers them in file
    // order; removes the entries whose reply window is over (isPrunable); writes only when one
    // moved or went. Without the file: nothing, and nothing created.
    std::vector<PendingPeerSecretEntry> expireOverdue(BridgeDate now) const;
    // The file's entry as the store folder's descriptor sees it (a link described, never
    // followed): its identity, size and times, which every write changes (a write replaces the
    // file whole). Nothing when the file or its folder is missing. Takes no lock, reads nothing.
    std::optional<FileStatus> fileStatus() const;
    // The responder devices of live awaiting entries.
    std::set<std::string> pendingTargetDeviceKeyIds(BridgeDate now) const;

    // Creates the folder 0700 or sets it back to 0700. Something other than a folder of this
    // user there throws AssistError::io "Peer secret-entry store path is not a directory:
    // <path>" (a plain folder) or the protected folder's refusal.
    void secureDirectory() const;

    // The bytes a write stores for a list: the bridge encoder's, after the production tool's
    // value-free walk, which throws TollhouseClientError (invalidResponse) for any object key
    // that names a value, in any mix of case, at any depth. Nothing is written when it throws.
    static Bytes valueFreeBytes(const BridgeJSONValue& list);

private:
    std::vector<PendingPeerSecretEntry> loadLocked() const;
    // Value-free walk, then atomic replace and mode 0600; the caller holds the lock.
    void persistUnlocked(const std::vector<PendingPeerSecretEntry>& entries) const;
    bool fileExists() const;
    // The lock file ".outbound.lock" of the folder: "Could not open the peer secret-entry store
    // lock" / "Could not lock the peer secret-entry store" when it cannot be had.
    AssistTrustFolder::Held lock() const;
    template <class Body>
    decltype(auto) withLock(Body&& body) const {
        const AssistTrustFolder::Held held = lock();
        return std::forward<Body>(body)();
    }

    AssistTrustFolder folder_;
    std::filesystem::path directory_;
};

}  // namespace vantle
