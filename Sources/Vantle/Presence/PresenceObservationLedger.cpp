#include "Vantle/Presence/PresenceObservationLedger.h"

#include "Vantle/Assist/AssistStoreFileLock.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace vantle {

namespace {

// At most one entry per peer device per group, each a few hundred bytes: a file beyond this was
// not written by a ledger.
constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

std::vector<PresenceDeviceObservation> decoded(const std::optional<Bytes>& bytes) {
    std::vector<PresenceDeviceObservation> stored;
    if (!bytes) return stored;
    try {
        const nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
        if (!document.is_array()) return {};
        for (const auto& element : document) stored.push_back(PresenceDeviceObservation::decode(element));
    } catch (const std::exception&) {
        // A file that does not decode is no memory worth keeping: the merge replaces it.
        return {};
    }
    return stored;
}

}  // namespace

PresenceObservationLedger::PresenceObservationLedger(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(*directory) : defaultDirectory()) {}

std::filesystem::path PresenceObservationLedger::defaultDirectory() { return UserFolders::vantleSupport() / "Presence" / "v1"; }

std::vector<PresenceDeviceObservation> PresenceObservationLedger::merged(const std::vector<PresenceDeviceObservation>& observations,
                                                                         BridgeDate now) {
    std::vector<PresenceDeviceObservation> kept;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (const auto& observation : observations) {
        if (now - observation.lastSeenAt > retention) continue;
        const auto key = std::make_pair(observation.groupId, observation.deviceKeyId);
        if (const auto found = index.find(key); found != index.end()) {
            if (observation.lastSeenAt > kept[found->second].lastSeenAt) kept[found->second] = observation;
            continue;
        }
        index.emplace(key, kept.size());
        kept.push_back(observation);
    }
    // std::string compares by unsigned code units, which for UTF-8 is code point order.
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return std::tie(a.groupId, a.deviceKeyId) < std::tie(b.groupId, b.deviceKeyId); });
    return kept;
}

std::vector<PresenceDeviceObservation> PresenceObservationLedger::merge(const std::vector<PresenceDeviceObservation>& observations,
                                                                        BridgeDate now) const {
    // The folder is made and checked (a real folder of this user, 0700, no link followed)
    // before its lock file is opened in it.
    PrivateFiles::ensureDirectory(directory_);
    return AssistStoreFileLock::withExclusiveLock(directory_, lockName, [&] {
        const std::optional<Bytes> stored = PrivateFiles::readIfExists(file(), maximumFileBytes);
        std::vector<PresenceDeviceObservation> all = decoded(stored);
        all.insert(all.end(), observations.begin(), observations.end());
        std::vector<PresenceDeviceObservation> result = merged(all, now);
        const Bytes encoded = BridgeJSON::encode(BridgeJSON::documentArray(result));
        if (stored && *stored == encoded) return result;
        PrivateFiles::writeAtomically(file(), encoded, PrivateFiles::fileMode);
        PrivateFiles::setFileMode(file(), PrivateFiles::fileMode);
        return result;
    });
}

}  // namespace vantle
