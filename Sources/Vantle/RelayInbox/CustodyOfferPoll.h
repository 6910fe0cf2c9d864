#pragma once

// The relay poll that opens the custody pairing ceremony window on the responding device: when
// another device of one of the person's groups offers a pairing to this one, the window opens for
// the offer's project so the two people can compare their words.
//
// One run (in the relay rotation of the runtime loop) does nothing while a ceremony window is open, or when
// this device's key is kept in the file fallback (such a key never takes part in custody). Then it
// goes through the groups that list this device in registry order: a group whose custody is ready
// or whose project the person put off is passed over; a stored offer to this device that has not
// run out (an expired one is passed over as if it were not there) opens the
// window unless its ceremony was put off, which ends the search in that group without asking the
// relay; otherwise the relay's offers are received (checked, stored and acknowledged by the
// pairing runtime) and the first one alone decides. The first group that opens the window ends
// the run. Every failure ends silently: a store that cannot be read counts as no stored offer, a
// relay failure as no offer.
//
// The walk runs through the background runner and resumes on the main thread; a poll that is
// gone receives nothing.

#include "Vantle/Intake/CustodyPairingDesk.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Keychain/LoadedDeviceIdentity.h"
#include "Vantle/RelayInbox/RelayInboxPoll.h"
#include "VantleDeviceProtocol/CustodyPairingDocuments.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {

class CustodyOfferPoll : public RelayInboxPoll<CustodyOfferPoll> {
public:
    struct Ports {
        // This device's identity with where its key is kept; throws when it cannot be had.
        std::function<LoadedDeviceIdentity()> identity;
        // The groups of the registry, in registry order; throws when it cannot be read.
        std::function<std::vector<SecretGroup>()> groups;
        // A cheap look whether the registry holds anything; absent: always look.
        std::function<bool()> mayHaveGroups;
        // Whether the group's custody needs no further pairing; the group custody eligibility when absent.
        std::function<bool(const SecretGroup&)> custodyReady;
        // Every stored offer; throws on a read failure.
        std::function<std::vector<CustodyPairingOffer>()> storedOffers;
        // The valid offers to this device in the group, stored and acknowledged; throws on a relay failure.
        std::function<std::vector<CustodyPairingOffer>(const SecretGroup&, const LoadedDeviceIdentity&, BridgeDate)> receiveOffers;
        std::function<BridgeDate()> now;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
    };

    CustodyOfferPoll(std::shared_ptr<CustodyPairingDesk> desk, Ports ports) : desk_(std::move(desk)), ports_(std::move(ports)) {}

    // One run; `done` runs on the main thread when it is over. Never fails.
    void poll(std::function<void()> done);

    // The project whose window a run opens, or none: the walk itself, on the calling thread.
    static std::optional<std::string> projectToOpen(const Ports& ports, const std::set<std::string>& snoozedProjects,
                                                    const std::set<std::string>& snoozedCeremonies);

private:
    std::shared_ptr<CustodyPairingDesk> desk_;
    Ports ports_;
};

}  // namespace vantle
