/*
 * Puts a complete pairing ceremony together in one constructor, so a test holds a usable model as
 * soon as the object exists. The group and, if asked for, the offer are saved first; then a model
 * is built over the same registry and store and bootstrapped. Jobs run inline on the caller's
 * stack by default, so their effects are there when the call returns, with no waiting or event
 * pumping.
 */
#pragma once

// A custody pairing ceremony over real files (registry, pairing records) for the window's tests:
// two parties of one group, and with `offerToMe` the other device's offer already waiting, so the
// ceremony opens at the six words. No relay call is made; with `holdJobs` the model's work waits
// in `held` instead of running.

#include "Vantle/Groups/CustodyPairingCeremonyModel.h"
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "support/DeviceOwner.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <chrono>
#include <deque>
#include <memory>

namespace vantle::testing {

struct Ceremony {
    // Declared first, so it is set up before the registry, the store and the identities, and is
    // released after them.
    std::shared_ptr<ProtectedStateStandIn> state = sharedProtectedState();
    TemporaryFolder folder{"vt-pair-window", "/tmp"};
    GroupRegistry registry{"Groups"};
    CustodyPairingStore store{"CustodyPairing"};
    std::shared_ptr<const DeviceIdentity> me = std::make_shared<DeviceIdentity>();
    DeviceIdentity other;
    std::deque<CustodyPairingCeremonyModel::Job> held;
    // Read anew for each job, so a test can set it after construction; bootstrap has by then
    // already run its jobs inline.
    bool holdJobs = false;
    std::shared_ptr<CustodyPairingCeremonyModel> model;

    explicit Ceremony(bool offerToMe) {
        SecretGroup group;
        group.id = "payments-group";
        group.project = "payments";
        group.displayName = "Payments";
        group.formation = Formation::dualPartyEqual;
        // Avery's party carries the other device and Blake's carries this one, so the person named
        // on this side's screen is Avery.
        Party avery = custodyParty("p-avery", {unverifiedRow(other)});
        avery.displayName = "Avery";
        Party blake = custodyParty("p-blake", {unverifiedRow(*me)});
        group.parties = {avery, blake};
        group.createdAt = group.updatedAt = custodyWhen;
        registry.upsert(group);
        if (offerToMe) {
            // Made by the other device and addressed to this device's key. It is stamped with the
            // same system clock that the model's clock port reads.
            const auto offer =
                CustodyPairingCeremony::makeOffer(group.id, other, me->publicKey().keyID(), std::chrono::system_clock::now(), 900);
            store.save(offer, offer.ceremonyId);
        }
        auto owner = std::make_shared<ScriptedDeviceOwner>();
        owner->approvesAll = true;
        const LoadedDeviceIdentity identity{me, DeviceIdentityProtection::deviceOnlyFile, false};
        // The job runner captures this object, so a Ceremony must stay where it was built for as
        // long as the model can start work. The delay port drops its job, so nothing scheduled for
        // later ever runs.
        model = std::make_shared<CustodyPairingCeremonyModel>(
            "payments", CustodyPairingCeremonyModel::Ports{registry, [identity] { return identity; }, store, nullptr, owner,
                                                           [this](CustodyPairingCeremonyModel::Job job) {
                                                               if (holdJobs)
                                                                   held.push_back(std::move(job));
                                                               else
                                                                   job();
                                                           },
                                                           [](CustodyPairingCeremonyModel::Job job) { job(); },
                                                           [](std::chrono::milliseconds, CustodyPairingCeremonyModel::Job) {},
                                                           [] { return std::chrono::system_clock::now(); }});
        model->bootstrap();
    }
};

}  // namespace vantle::testing
