#include "Vantle/Assist/AssistTunnelKeyOfferIntake.h"

#include "VantleDocuments/EnumNames.h"

#include <algorithm>
#include <map>

namespace vantle::AssistTunnelKeyOfferIntake {

std::optional<std::string> grantGroupId(const OutboundAssistGrant& grant, const std::vector<SecretGroup>& groups) {
    if (grant.groupId) return grant.groupId;
    for (const SecretGroup& group : groups) {
        if (group.displayName == grant.groupDisplayName || (grant.project && group.project == *grant.project)) return group.id;
    }
    return std::nullopt;
}

std::set<std::string> grantingDeviceKeyIds(const OutboundAssistGrant& grant, const std::vector<SecretGroup>& groups) {
    if (grant.responderDeviceKeyId) return {*grant.responderDeviceKeyId};
    const std::optional<std::string> groupId = grantGroupId(grant, groups);
    if (!groupId) return {};
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const SecretGroup& g) { return g.id == *groupId; });
    if (group == groups.end()) return {};
    const auto party = std::find_if(group->parties.begin(), group->parties.end(),
                                    [&](const Party& p) { return p.displayName == grant.responderDisplayName; });
    if (party == group->parties.end()) return {};
    std::set<std::string> ids;
    for (const DeviceKeyReference& device : party->devices) ids.insert(device.id);
    return ids;
}

Outcome apply(const std::vector<OutboundAssistGrant>& grants, const std::vector<AssistTunnelKeyOffer>& offers,
              const std::vector<SecretGroup>& groups, bool adoptRotations, BridgeDate now) {
    using AssistTunnelKeyOfferCeremony::OfferRefusal;
    std::vector<const AssistTunnelKeyOffer*> sorted;
    for (const AssistTunnelKeyOffer& offer : offers) sorted.push_back(&offer);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AssistTunnelKeyOffer* a, const AssistTunnelKeyOffer* b) { return a->issuedAt > b->issuedAt; });
    // std::map visits the grant ids in ascending order, each with its offers newest first.
    std::map<std::string, std::vector<const AssistTunnelKeyOffer*>> byGrant;
    for (const AssistTunnelKeyOffer* offer : sorted) byGrant[offer->requestId].push_back(offer);

    Outcome outcome{grants, {}, {}, {}};
    auto refuse = [&](const std::string& grantId, OfferRefusal reason) {
        outcome.refusedOffers.push_back(
            {grantId, std::string(rawValue(reason)), std::string(AssistTunnelKeyOfferCeremony::summary(reason))});
    };
    for (const auto& [grantId, candidates] : byGrant) {
        const std::string& wanted = grantId;
        const auto grant =
            std::find_if(outcome.grants.begin(), outcome.grants.end(), [&](const OutboundAssistGrant& g) { return g.requestId == wanted; });
        if (grant == outcome.grants.end()) {
            refuse(grantId, OfferRefusal::noLiveGrant);
            continue;
        }
        const std::string groupId = grantGroupId(*grant, groups).value_or("");
        const std::set<std::string> granting = grantingDeviceKeyIds(*grant, groups);
        const bool live = now < grant->expiresAt;
        const AssistTunnelKeyOffer* accepted = nullptr;
        std::optional<OfferRefusal> firstRefusal;
        for (const AssistTunnelKeyOffer* offer : candidates) {
            const std::optional<OfferRefusal> refusal = AssistTunnelKeyOfferCeremony::refusal(*offer, groupId, granting, live, now);
            if (!refusal) {
                accepted = offer;
                break;
            }
            if (!firstRefusal) firstRefusal = refusal;
        }
        if (accepted == nullptr) {
            refuse(grantId, *firstRefusal);
            continue;
        }
        if (!grant->tunnelPublicKey) {
            grant->tunnelPublicKey = accepted->tunnelPublicKey;
            outcome.offeredGrantIds.push_back(grantId);
            continue;
        }
        const std::optional<std::string> retained = AssistTunnelKeyOffer::connectorKeyDigest(*grant->tunnelPublicKey);
        const std::optional<std::string> offered = AssistTunnelKeyOffer::connectorKeyDigest(accepted->tunnelPublicKey);
        if (retained && offered && *retained == *offered) continue;
        outcome.rotatedGrantIds.push_back(grantId);
        if (adoptRotations) grant->tunnelPublicKey = accepted->tunnelPublicKey;
    }
    return outcome;
}

}  // namespace vantle::AssistTunnelKeyOfferIntake
