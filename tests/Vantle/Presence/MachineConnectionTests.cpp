/*
 * Checks how a device's connection state follows from the device lists of secret groups, and how
 * the initial state is seeded from a stored default. A helper builds groups with numbered parties,
 * and each table row is put to both the connected flag and the name list. The seed test then
 * changes one stored default step by step against three registries, so the order of its steps
 * matters.
 */
#include "Vantle/Presence/MachineConnection.h"
#include "VantleRelayProtocol/PresenceRegistry.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "support/DiagnosticsFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::TemporaryHome;

const std::string thisMac = "devkey_0123456789abcdef0123456789abcdef";

// Each inner list holds the device keys of one party, and parties are numbered from zero:
// {{"devkey_other"}, {"devkey_x", thisMac}} gives party-0 with one device and party-1 with two.
// Project and display name get different texts, so returning the wrong one fails the name checks.
SecretGroup group(std::string id, std::string displayName, std::vector<std::vector<std::string>> devicesOfParties) {
    SecretGroup made;
    made.id = id;
    made.project = id + "-project";
    made.displayName = std::move(displayName);
    int n = 0;
    for (const auto& devices : devicesOfParties) {
        Party party;
        party.id = "party-" + std::to_string(n++);
        party.displayName = party.id;
        for (const auto& device : devices) {
            DeviceKeyReference reference;
            reference.id = device;
            party.devices.push_back(reference);
        }
        made.parties.push_back(std::move(party));
    }
    return made;
}

// A match needs the exact key id, under whichever party it stands. Names come once per matching
// group in input order: {again, work, family} yields Family twice, because work does not list this
// device.
TEST(MachineConnection, ConnectedWhenAPartyListsThisDevice) {
    const SecretGroup family = group("family", "Family", {{"devkey_other"}, {"devkey_x", thisMac}});
    const SecretGroup work = group("work", "Work", {{"devkey_y"}});
    const SecretGroup again = group("family-2", "Family", {{thisMac}});
    const struct {
        const char* situation;
        std::vector<SecretGroup> groups;
        bool connected;
        std::vector<std::string> names;
    } rows[] = {
        {"no group", {}, false, {}},
        {"groups in none of which this device is listed", {work, group("empty", "Empty", {{}})}, false, {}},
        {"listed under a second party", {work, family}, true, {"Family"}},
        {"display names, duplicates kept, in order", {again, work, family}, true, {"Family", "Family"}},
        {"a key id differing only in case is another device",
         {group("upper", "Upper", {{"DEVKEY_0123456789ABCDEF0123456789ABCDEF"}})},
         false,
         {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MachineConnection::isConnected(row.groups, thisMac), row.connected) << row.situation;
        EXPECT_EQ(MachineConnection::projectNames(row.groups, thisMac), row.names) << row.situation;
    }
    // Stops the test when no party is found, since the next line dereferences the result. This
    // device sits in the second party, hence party-1.
    ASSERT_TRUE(PresenceRegistry::party(thisMac, family));
    EXPECT_EQ(PresenceRegistry::party(thisMac, family)->id, "party-1");
}

// Shares no base class with a real registry; a groups() method is what seedIsConnected needs from
// it. The member order matters, because the tests fill it by position.
struct FakeRegistry {
    std::vector<SecretGroup> stored;
    bool unreadable = false;
    std::vector<SecretGroup> groups() const {
        // Thrown even when groups are stored, so the seed has to turn a failed read into "not
        // connected" instead of passing the exception on.
        if (unreadable) throw std::runtime_error("The group registry could not be read");
        return stored;
    }
};

TEST(MachineConnection, SeedTakesTheStoredStateOnlyWhileAGroupExists) {
    TemporaryHome home;
    UserDefaults defaults = UserDefaults::standard();
    const FakeRegistry withGroup{{group("work", "Work", {{thisMac}})}};
    const FakeRegistry noGroup{};
    // Holds a group that lists this device, so a false result can come only from the failed read.
    const FakeRegistry unreadable{{group("work", "Work", {{thisMac}})}, true};

    EXPECT_TRUE(MachineConnection::seedIsConnected(withGroup, defaults)) << "no stored default";
    defaults.setBoolean(MachineConnection::isConnectedDefaultsKey, false);
    EXPECT_FALSE(MachineConnection::seedIsConnected(withGroup, defaults)) << "stored false";
    // Replaces the stored false under the same key. The text is not read as a boolean, so the seed
    // falls back to true, as with no stored value.
    defaults.setString(MachineConnection::isConnectedDefaultsKey, "false");
    EXPECT_TRUE(MachineConnection::seedIsConnected(withGroup, defaults)) << "stored as text: not a boolean";
    // Stored true before the last two checks, to show that it does not outweigh a missing group or
    // an unreadable registry.
    defaults.setBoolean(MachineConnection::isConnectedDefaultsKey, true);
    EXPECT_FALSE(MachineConnection::seedIsConnected(noGroup, defaults)) << "no group, stored true";
    EXPECT_FALSE(MachineConnection::seedIsConnected(unreadable, defaults)) << "unreadable registry";
}

}  // namespace
}  // namespace vantle
