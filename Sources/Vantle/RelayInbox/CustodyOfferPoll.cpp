#include "Vantle/RelayInbox/CustodyOfferPoll.h"

#include "Vantle/Keychain/DeviceIdentityProtection.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>
#include <utility>

namespace vantle {

namespace {

bool groupListsDevice(const SecretGroup& group, const std::string& keyId) {
    for (const Party& party : group.parties) {
        for (const DeviceKeyReference& device : party.devices) {
            if (device.id == keyId) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> CustodyOfferPoll::projectToOpen(const Ports& ports, const std::set<std::string>& snoozedProjects,
                                                           const std::set<std::string>& snoozedCeremonies) {
    LoadedDeviceIdentity loaded;
    std::vector<SecretGroup> registry;
    std::string myKeyId;
    try {
        if (!ports.identity) return std::nullopt;
        loaded = ports.identity();
        // A key kept only in the file fallback never takes part in custody pairing.
        if (!loaded.identity || !DeviceIdentityProtections::custodyEligible(loaded.protection)) return std::nullopt;
        myKeyId = loaded.identity->publicKey().keyID();
        registry = ports.groups ? ports.groups() : std::vector<SecretGroup>{};
    } catch (...) {
        return std::nullopt;
    }
    const BridgeDate now = ports.now ? ports.now() : BridgeDate(Clock::system().now());
    for (const SecretGroup& group : registry) {
        if (!groupListsDevice(group, myKeyId)) continue;
        const bool ready = ports.custodyReady ? ports.custodyReady(group) : GroupCustodyCrypto::eligibility(group).ready;
        if (ready || snoozedProjects.contains(group.project)) continue;
        std::vector<CustodyPairingOffer> stored;
        try {
            if (ports.storedOffers) stored = ports.storedOffers();
        } catch (...) {
            stored.clear();  // an unreadable store counts as none: the relay is asked
        }
        const CustodyPairingOffer* match = nullptr;
        for (const CustodyPairingOffer& offer : stored) {
            // An offer that ran out is over: kept on file, it would stand for the group for good
            // and keep the relay from being asked for a new one.
            if (offer.groupId == group.id && offer.recipientKeyId == myKeyId && now < offer.expiresAt) {
                match = &offer;
                break;
            }
        }
        if (match) {
            if (!snoozedCeremonies.contains(match->ceremonyId)) return group.project;
            continue;  // put off: this group's relay is not asked in this run
        }
        std::vector<CustodyPairingOffer> received;
        try {
            if (ports.receiveOffers) received = ports.receiveOffers(group, loaded, now);
        } catch (...) {
            received.clear();
        }
        // Only the first offer received decides; one put off does not let a later one open the window.
        if (!received.empty() && !snoozedCeremonies.contains(received.front().ceremonyId)) return group.project;
    }
    return std::nullopt;
}

void CustodyOfferPoll::poll(std::function<void()> done) {
    if (desk_->hasWindow() || polling_ || (ports_.mayHaveGroups && !ports_.mayHaveGroups())) return done();
    runOnce<std::optional<std::string>>(
        ports_.background, ports_.executor,
        [ports = ports_, projects = desk_->snoozedProjects(), ceremonies = desk_->snoozedCeremonyIds()] {
            return projectToOpen(ports, projects, ceremonies);
        },
        [done = std::move(done)](CustodyOfferPoll& poll, std::optional<std::string> project) {
            if (project && !poll.desk_->hasWindow()) poll.desk_->present(*project, false);
            done();
        });
}

}  // namespace vantle
