/*
 * Starts a relay, trusts its certificate, and builds two sides that begin with the same group and
 * each keep their own copy of it. Tests drive the sides' runtimes or post through their
 * transports, and read the relay back with posted and onRelay to see what was really sent.
 * Everything hangs on the order in SetUp: the sides need the relay's address, and the group needs
 * both sides' keys.
 */
#pragma once

// Two devices of one group, each with its own folders (group registry and pairing records, below
// one protected state stand-in) and its
// own runtime, talking through the stand-in relay (real HTTPS on a loopback port).

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Groups/CustodyPairingRuntime.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "standins/RelayStandIn.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vantle::testing {

struct PairingSide {
    // Members are initialized in the order they are declared, whatever the order of this list: the
    // protected state comes first, ahead of the registry and the store kept below it, and the
    // runtime last, because it is built from transport, store and registry.
    PairingSide(std::string name, std::shared_ptr<const DeviceIdentity> device, const std::string& relayURL)
        : folder("vt-pair-" + name, "/tmp"), registry(std::filesystem::path("pair-" + name) / "Groups"),
          store(std::filesystem::path("pair-" + name) / "CustodyPairing"), identity{std::move(device),
                                                                                    DeviceIdentityProtection::deviceOnlyFile, false},
          transport(std::make_shared<RelayCustodyPairingTransport>(std::make_shared<const HTTPRelayMailbox>(relayURL))),
          runtime(transport, store, registry) {}

    std::string keyId() const { return identity.identity->publicKey().keyID(); }
    // Dereferences without a check, so the group must have been put in the registry first, as
    // SetUp does.
    SecretGroup group() const { return *registry.group("payments-group"); }

    std::shared_ptr<ProtectedStateStandIn> state = sharedProtectedState();
    TemporaryFolder folder;
    GroupRegistry registry;
    CustodyPairingStore store;
    LoadedDeviceIdentity identity;
    std::shared_ptr<RelayCustodyPairingTransport> transport;
    CustodyPairingRuntime runtime;
};

// Two equal parties "Avery" (device A) and "Blake" (device B), neither custody-verified yet.
inline SecretGroup paymentsGroup(const DeviceIdentity& a, const DeviceIdentity& b) {
    SecretGroup group;
    group.id = "payments-group";
    group.project = "payments";
    group.displayName = "Payments";
    group.formation = Formation::dualPartyEqual;
    Party avery = custodyParty("p-avery", {unverifiedRow(a)});
    avery.displayName = "Avery";
    Party blake = custodyParty("p-blake", {unverifiedRow(b)});
    blake.displayName = "Blake";
    // Tests that index the parties rely on this order: Avery is parties[0], Blake parties[1], with
    // one device each.
    group.parties = {avery, blake};
    group.createdAt = custodyWhen;
    group.updatedAt = custodyWhen;
    return group;
}

// True only for a registry copy in which no device is left unverified; a group with no devices
// also counts as true.
inline bool bothVerified(const SecretGroup& group) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (!device.custodyPairingVerified()) return false;
    return true;
}

class CustodyPairingRelayTest : public ::testing::Test {
protected:
    // When skipped, relay_, a_ and b_ stay empty; the test body does not run, and TearDown copes
    // because resetting an empty pointer does nothing.
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        relay_ = std::make_unique<standins::RelayStandIn>(relayFolder_.path());
        TestHooks::setHTTPSTrustAnchorsOverride(relay_->certificate());
        a_.emplace("a", std::make_shared<DeviceIdentity>(), relay_->baseURL());
        b_.emplace("b", std::make_shared<DeviceIdentity>(), relay_->baseURL());
        const SecretGroup group = paymentsGroup(*a_->identity.identity, *b_->identity.identity);
        a_->registry.upsert(group);
        b_->registry.upsert(group);
#endif
    }
    void TearDown() override {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
#endif
        relay_.reset();
    }

    // The envelopes the relay holds (acknowledged ones are gone), as posted.
    std::vector<RelayEnvelope> posted() const {
        std::vector<RelayEnvelope> envelopes;
        for (const std::string& body : relay_->storedBodies()) envelopes.push_back(RelayEnvelope::decode(viewOf(body)));
        return envelopes;
    }
    // The envelopes of one tag still on the relay, in the order they were posted.
    std::vector<RelayEnvelope> onRelay(std::string_view tag) const {
        // The document's tag travels in the envelope's nonce field. posted() decodes afresh on
        // each call, so its elements can be moved out freely.
        std::vector<RelayEnvelope> envelopes;
        for (RelayEnvelope& envelope : posted())
            if (envelope.nonce == tag) envelopes.push_back(std::move(envelope));
        return envelopes;
    }
    static nlohmann::json payloadOf(const RelayEnvelope& envelope) {
        // The ciphertext field holds plain JSON in Base64 for these documents, so a test can
        // compare it with a stored record.
        return nlohmann::json::parse(stringOf(*Base64::decode(envelope.ciphertext)));
    }

    TemporaryFolder relayFolder_{"vt-pair-relay", "/tmp"};
    std::unique_ptr<standins::RelayStandIn> relay_;
    std::optional<PairingSide> a_;
    std::optional<PairingSide> b_;
};

}  // namespace vantle::testing
