#include "VantleBulkProtocol/CustomSyncState.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <bit>

namespace vantle {

namespace {

std::int64_t nanosecondsOf(const FileTime& time) noexcept { return time.seconds * 1'000'000'000 + time.nanoseconds; }

}  // namespace

SyncObjectState SyncObjectState::of(std::string key, std::string contentHash, const FileStatus& status, std::int64_t settledBefore) {
    return SyncObjectState{std::move(key),
                           std::move(contentHash),
                           status.size,
                           std::bit_cast<std::int64_t>(status.device),
                           std::bit_cast<std::int64_t>(status.inode),
                           nanosecondsOf(status.modified),
                           nanosecondsOf(status.changed),
                           settledBefore};
}

bool SyncObjectState::describes(const FileStatus& now) const noexcept {
    return changed < settledBefore && now.isRegular() && std::bit_cast<std::int64_t>(now.device) == device &&
           std::bit_cast<std::int64_t>(now.inode) == inode && now.size == size && nanosecondsOf(now.modified) == modified &&
           nanosecondsOf(now.changed) == changed;
}

std::string CustomSyncStateStore::fileNameFor(const SyncDestination& destination) {
    std::string identity = destination.id;
    identity.push_back('\0');
    identity += destination.kind.localDirectoryPath;
    const Sha256Digest digest = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()));
    return Hex::encode(ByteView(digest.data(), digest.size())) + ".json";
}

std::optional<SyncDestinationState> CustomSyncStateStore::load(const SyncDestination& destination) {
    try {
        const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
        if (!folder) return std::nullopt;
        const std::optional<Bytes> bytes = folder->readOwnPrivateIfExists(fileNameFor(destination), maximumBytes);
        if (!bytes) return std::nullopt;
        SyncDestinationState state = SyncDestinationState::decode(BridgeJSON::decode(ByteView(*bytes)));
        if (state.schemaVersion != SyncDestinationState::schemaVersionLabel || state.destination != destination.id ||
            state.root != destination.kind.localDirectoryPath)
            return std::nullopt;
        return state;
    } catch (...) {
        return std::nullopt;
    }
}

void CustomSyncStateStore::save(const SyncDestination& destination, const SyncDestinationState& state) {
    ProtectedFolder::open(folder_).writeAtomically(fileNameFor(destination), BridgeJSON::encode(state.toJSON()));
}

}  // namespace vantle
