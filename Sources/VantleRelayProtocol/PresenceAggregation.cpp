#include "VantleRelayProtocol/PresenceAggregation.h"

#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRelayProtocol/PresenceRegistry.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

namespace vantle {

PresencePartyRow PresencePartyRow::make(std::string groupId, std::string groupDisplayName, std::string project, std::string partyId,
                                        std::string displayName, PresenceStatus status, std::vector<std::string> capabilities,
                                        std::optional<BridgeDate> lastSeenAt, bool isLocal, std::int64_t deviceCount) {
    PresencePartyRow row;
    row.groupId = std::move(groupId);
    row.groupDisplayName = std::move(groupDisplayName);
    row.project = std::move(project);
    row.partyId = std::move(partyId);
    row.displayName = std::move(displayName);
    row.status = status;
    row.capabilities = std::move(capabilities);
    row.lastSeenAt = lastSeenAt;
    row.isLocal = isLocal;
    row.deviceCount = deviceCount;
    if (status == PresenceStatus::unreadable) row.statusExplanation = std::string(unreadableExplanation);
    return row;
}

std::string PresencePartyRow::statusLabel() const {
    if (isLocal) return std::string(PlatformWords::thisComputer);
    switch (status) {
    case PresenceStatus::online:
    case PresenceStatus::voiceDisabled: return "online";
    case PresenceStatus::offline: return "offline";
    case PresenceStatus::unreadable: return "unreadable";
    }
    return "offline";
}

namespace PresenceAggregation {

namespace {

const auto freshWindow = std::chrono::duration_cast<BridgeDate::duration>(std::chrono::duration<double>(PresenceHeartbeat::freshSeconds));

PresencePartyRow peerRow(const SecretGroup& group, const Party& party, const std::vector<PresenceDeviceObservation>& observations,
                         BridgeDate now) {
    auto row = [&](PresenceStatus status, std::vector<std::string> capabilities, std::optional<BridgeDate> lastSeenAt) {
        return PresencePartyRow::make(group.id, group.displayName, group.project, party.id, party.displayName, status,
                                      std::move(capabilities), lastSeenAt, false, static_cast<std::int64_t>(party.devices.size()));
    };
    const bool readable =
        std::any_of(party.devices.begin(), party.devices.end(), [](const auto& device) { return device.publicKey.has_value(); });
    if (!readable) return row(PresenceStatus::unreadable, {}, std::nullopt);

    std::optional<BridgeDate> latestOfAll;
    const PresenceDeviceObservation* latestFresh = nullptr;
    bool anyFreshOnline = false;
    std::set<std::string> tokens;  // std::string orders by code unit, which for UTF-8 is code point order
    for (const auto& observation : observations) {
        if (observation.groupId != group.id || observation.partyId != party.id) continue;
        if (!latestOfAll || observation.lastSeenAt > *latestOfAll) latestOfAll = observation.lastSeenAt;
        // A time ahead of this clock counts as fresh.
        if (now - observation.lastSeenAt > freshWindow) continue;
        if (latestFresh == nullptr || observation.lastSeenAt > latestFresh->lastSeenAt) latestFresh = &observation;
        anyFreshOnline = anyFreshOnline || observation.status == PresenceStatus::online;
        tokens.insert(observation.capabilities.begin(), observation.capabilities.end());
    }
    if (latestFresh == nullptr) return row(PresenceStatus::offline, {}, latestOfAll);
    const PresenceStatus status = anyFreshOnline ? PresenceStatus::online : normalizedPublishedStatus(latestFresh->status);
    return row(status, std::vector<std::string>(tokens.begin(), tokens.end()), latestFresh->lastSeenAt);
}

}  // namespace

std::vector<PresencePartyRow> rows(const std::vector<SecretGroup>& groups, const std::optional<std::string>& localKeyId, bool appearOnline,
                                   bool voiceReceiveEnabled, const std::vector<PresenceDeviceObservation>& observations, BridgeDate now) {
    std::vector<PresencePartyRow> result;
    for (const auto& group : groups) {
        const std::optional<Party> local = localKeyId ? PresenceRegistry::party(*localKeyId, group) : std::nullopt;
        for (const auto& party : group.parties) {
            if (local && party.id == local->id) {
                std::vector<std::string> capabilities;
                if (appearOnline && voiceReceiveEnabled) capabilities.emplace_back(rawValue(PresenceCapability::voiceReceive));
                result.push_back(PresencePartyRow::make(group.id, group.displayName, group.project, party.id, party.displayName,
                                                        appearOnline ? PresenceStatus::online : PresenceStatus::offline,
                                                        std::move(capabilities), appearOnline ? std::optional(now) : std::nullopt, true,
                                                        static_cast<std::int64_t>(party.devices.size())));
                continue;
            }
            result.push_back(peerRow(group, party, observations, now));
        }
    }
    // Group names that differ only in case compare equivalent, and then nothing after them
    // decides: such rows keep their build order. The local-first and party-name keys apply only
    // between rows of one and the same group name, so they sort each run of such rows on its own
    // (a single comparator that mixed the two would be no strict weak order).
    std::stable_sort(result.begin(), result.end(), [](const PresencePartyRow& a, const PresencePartyRow& b) {
        return Unicode::compareIgnoringCase(a.groupDisplayName, b.groupDisplayName) < 0;
    });
    for (auto run = result.begin(); run != result.end();) {
        const auto end =
            std::find_if(run, result.end(), [&](const PresencePartyRow& row) { return row.groupDisplayName != run->groupDisplayName; });
        std::stable_sort(run, end, [](const PresencePartyRow& a, const PresencePartyRow& b) {
            if (a.isLocal != b.isLocal) return a.isLocal;
            return Unicode::compareIgnoringCase(a.displayName, b.displayName) < 0;
        });
        run = end;
    }
    return result;
}

}  // namespace PresenceAggregation

}  // namespace vantle
