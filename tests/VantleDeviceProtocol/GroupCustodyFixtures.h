/*
 * Supplies the identities, party rows and groups that the custody tests build on, plus two random
 * sources that stand in for the real one. The row helpers feed custodyParty(), and custodyGroup()
 * joins the results into a group ready for custody. Its devices come from one shared set, so key
 * ids agree between a group and the test that uses it.
 */
#pragma once

// Devices, groups and random sources shared by the group custody tests.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupCustodyRandomSource.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

// The parse result is dereferenced unchecked while statics initialise, so the literal must stay
// parseable.
inline const BridgeDate custodyWhen = *BridgeJSON::parseDate("2026-02-01T10:00:00Z");

struct CustodyDevices {
    DeviceIdentity a;
    DeviceIdentity b;
    DeviceIdentity c;
};

// Built on the first call and kept for the whole process. The reference is mutable, so a change
// made by one test would reach the others.
inline CustodyDevices& custodyDevices() {
    static CustodyDevices shared;
    return shared;
}

// A row that has completed custody pairing with this device.
inline DeviceKeyReference verifiedRow(const DeviceIdentity& identity) {
    DeviceKeyReference row;
    row.id = identity.publicKey().keyID();
    row.publicKey = identity.publicKey();
    row.custodyVerifiedAt = custodyWhen;
    row.addedAt = custodyWhen;
    return row;
}

inline DeviceKeyReference unverifiedRow(const DeviceIdentity& identity) {
    DeviceKeyReference row = verifiedRow(identity);
    // Only the verified time goes; the key and its matching id remain.
    row.custodyVerifiedAt.reset();
    return row;
}

inline Party custodyParty(std::string id, std::vector<DeviceKeyReference> devices, PartyRole role = PartyRole::equal) {
    Party party;
    party.id = std::move(id);
    // Reads party.id because the parameter has already been moved from.
    party.displayName = "Person " + party.id;
    party.role = role;
    party.devices = std::move(devices);
    party.addedAt = custodyWhen;
    return party;
}

// Two equal parties, "p1" with device A and "p2" with device B, both custody-verified.
inline SecretGroup custodyGroup(std::string id = "family", std::string project = "family-secrets") {
    SecretGroup group;
    group.id = std::move(id);
    group.project = std::move(project);
    group.displayName = "Family";
    group.formation = Formation::dualPartyEqual;
    group.parties = {custodyParty("p1", {verifiedRow(custodyDevices().a)}), custodyParty("p2", {verifiedRow(custodyDevices().b)})};
    group.createdAt = custodyWhen;
    group.updatedAt = custodyWhen;
    return group;
}

// The system source, counting what it hands out.
class CountingRandom final : public GroupCustodyRandomSource {
public:
    void fill(std::uint8_t* data, std::size_t count) override {
        // Counts requested bytes before the fill, totalled over the object's lifetime.
        drawn += count;
        SecureRandom::fill(data, count);
    }
    std::size_t drawn = 0;
};

class FailingRandom final : public GroupCustodyRandomSource {
public:
    // Throws on every call and leaves the buffer untouched.
    void fill(std::uint8_t*, std::size_t) override { throw std::runtime_error("no entropy"); }
};

}  // namespace vantle::testing
