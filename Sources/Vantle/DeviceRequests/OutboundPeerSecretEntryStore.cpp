#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"

#include "Vantle/Assist/AssistRecordFile.h"
#include "Vantle/Assist/AssistTrustFolder.h"
#include "Vantle/Production/TollhouseClient.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include <algorithm>
#include <cerrno>

namespace vantle {

namespace {

namespace J = BridgeJSON;

// Far above what a person's requests fill.
constexpr std::size_t largestStoreFile = 4 * 1024 * 1024;

AssistTrustFolder placeOf(std::optional<std::filesystem::path> directory) {
    if (!directory) return AssistTrustFolder::inProtectedState(std::filesystem::path(OutboundPeerSecretEntryStore::protectedFolder));
    std::string sentence = "Peer secret-entry store path is not a directory: " + directory->string();
    return AssistTrustFolder::plain(std::move(*directory), std::move(sentence));
}

}  // namespace

std::string cutPeerSecretEntryMessage(std::string_view text) {
    if (text.size() <= peerSecretEntryMessageLimit || !Unicode::isValidUTF8(text)) {
        if (text.size() <= peerSecretEntryMessageLimit) return std::string(text);
        return std::string(text.substr(0, peerSecretEntryMessageLimit));
    }
    std::string cut;
    std::size_t count = 0;
    for (const std::string& cluster : Unicode::graphemeClusters(text)) {
        if (count++ == peerSecretEntryMessageLimit) break;
        cut += cluster;
    }
    return cut;
}

std::string PendingPeerSecretEntry::status(BridgeDate now) const {
    switch (state) {
    case State::awaiting: return isLive(now) ? "pending" : "expired";
    case State::placing:
        if (placingStartedAt && now - *placingStartedAt > PeerSecretEntryPolicy::placingStaleAfter) return "placing-stale";
        return "placing";
    case State::placed:
    case State::declined:
    case State::failed:
    case State::expired: return std::string(rawValue(state));
    }
    return std::string(rawValue(state));
}

BridgeJSONValue PendingPeerSecretEntry::toJSON() const { return DocumentFields::encode(*this); }

PendingPeerSecretEntry PendingPeerSecretEntry::decode(const nlohmann::json& object) {
    return DocumentFields::decode<PendingPeerSecretEntry>(object);
}

std::filesystem::path OutboundPeerSecretEntryStore::homeDirectory() { return UserFolders::vantleSupport() / "PeerSecretEntry" / "v1"; }

OutboundPeerSecretEntryStore::OutboundPeerSecretEntryStore() : OutboundPeerSecretEntryStore(std::nullopt) {}
OutboundPeerSecretEntryStore::OutboundPeerSecretEntryStore(std::optional<std::filesystem::path> directory)
    : folder_(placeOf(std::move(directory))), directory_(folder_.path()) {}

void OutboundPeerSecretEntryStore::secureDirectory() const { (void)folder_.open(); }

bool OutboundPeerSecretEntryStore::fileExists() const {
    const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
    return folder && folder->entry(fileName);
}

std::vector<PendingPeerSecretEntry> OutboundPeerSecretEntryStore::loadLocked() const {
    const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
    if (!folder) return {};
    return AssistRecordFile::decode<PendingPeerSecretEntry>(folder->read(fileName, largestStoreFile));
}

Bytes OutboundPeerSecretEntryStore::valueFreeBytes(const BridgeJSONValue& list) {
    Bytes bytes = J::encode(list);
    TollhouseClient::assertValueFreeSchema(ByteView(bytes));
    return bytes;
}

void OutboundPeerSecretEntryStore::persistUnlocked(const std::vector<PendingPeerSecretEntry>& rows) const {
    const Bytes bytes = valueFreeBytes(J::documentArray(rows));
    folder_.open().write(fileName, ByteView(bytes));
}

std::vector<PendingPeerSecretEntry> OutboundPeerSecretEntryStore::entries() const {
    if (!fileExists()) return {};
    return withLock([&] { return loadLocked(); });
}

std::optional<PendingPeerSecretEntry> OutboundPeerSecretEntryStore::entry(std::string_view requestId) const {
    for (PendingPeerSecretEntry& row : entries())
        if (row.request.id == requestId) return std::move(row);
    return std::nullopt;
}

void OutboundPeerSecretEntryStore::upsert(const PendingPeerSecretEntry& entry) const {
    secureDirectory();
    withLock([&] {
        std::vector<PendingPeerSecretEntry> rows = loadLocked();
        AssistRecordFile::replaceOrAdd(rows, entry, [](const PendingPeerSecretEntry& row) { return row.request.id; });
        persistUnlocked(rows);
    });
}

bool OutboundPeerSecretEntryStore::transition(std::string_view requestId, PendingPeerSecretEntry::State from,
                                              const std::function<PendingPeerSecretEntry(PendingPeerSecretEntry)>& change) const {
    secureDirectory();
    return withLock([&] {
        std::vector<PendingPeerSecretEntry> rows = loadLocked();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.request.id == requestId; });
        if (found == rows.end() || found->state != from) return false;
        *found = change(*found);
        persistUnlocked(rows);
        return true;
    });
}

std::vector<PendingPeerSecretEntry> OutboundPeerSecretEntryStore::expireOverdue(BridgeDate now) const {
    if (!fileExists()) return {};
    return withLock([&] {
        std::vector<PendingPeerSecretEntry> rows = loadLocked();
        std::vector<PendingPeerSecretEntry> expired;
        for (PendingPeerSecretEntry& row : rows) {
            if (row.state != PendingPeerSecretEntry::State::awaiting || row.isLive(now)) continue;
            row.state = PendingPeerSecretEntry::State::expired;
            row.message = cutPeerSecretEntryMessage("The peer did not decide before the request's deadline");
            expired.push_back(row);
        }
        // Without this the file grows by every request ever sent, and every pass reads it whole.
        const std::size_t removed = std::erase_if(rows, [now](const PendingPeerSecretEntry& row) { return row.isPrunable(now); });
        if (!expired.empty() || removed > 0) persistUnlocked(rows);
        return expired;
    });
}

AssistTrustFolder::Held OutboundPeerSecretEntryStore::lock() const {
    const std::string describing(lockDescription);
    return folder_.open().lock(lockFileName, {"Could not open the " + describing + " lock", "Could not lock the " + describing});
}

std::optional<FileStatus> OutboundPeerSecretEntryStore::fileStatus() const {
    const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
    if (!folder) return std::nullopt;
    return folder->entry(fileName);
}

std::set<std::string> OutboundPeerSecretEntryStore::pendingTargetDeviceKeyIds(BridgeDate now) const {
    std::set<std::string> targets;
    for (const PendingPeerSecretEntry& row : entries())
        if (row.state == PendingPeerSecretEntry::State::awaiting && row.isLive(now)) targets.insert(row.responderDeviceKeyId);
    return targets;
}

}  // namespace vantle
