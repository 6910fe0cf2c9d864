/*
 * Decides whether a group's fields, parties, devices and formation fit together, and compares two
 * groups by value. validate() goes from the group's own texts to the party ids, then through
 * Party::validate() for each party, then to devices across parties, and ends with
 * requireFormation(). The first failed rule throws, so each later step can count on the earlier
 * ones having held.
 */
#include "VantleDeviceProtocol/SecretGroup.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

constexpr std::size_t maximumParties = 8;

std::size_t countOf(const std::vector<Party>& parties, PartyRole role) {
    return static_cast<std::size_t>(
        std::count_if(parties.begin(), parties.end(), [role](const Party& party) { return party.role == role; }));
}

// Counting one role and comparing it with the list's size also rules out the other roles. With
// three parties under primarySuccessor, one primary, one successor and one equal give 1 successor
// against 3 - 1 = 2, and the group is refused.
void requireFormation(Formation formation, const std::vector<Party>& parties) {
    switch (formation) {
    case Formation::singleParty:
        // The size is tested first, so front() is not reached on an empty list.
        if (parties.size() != 1 || parties.front().role != PartyRole::owner) {
            DeviceProtocolError::refuse("A single-party group must have exactly one owner");
        }
        return;
    case Formation::primarySuccessor:
        // The size test is needed on its own: a lone primary has one primary and 0 successors,
        // which equals 1 - 1, and would pass the two counts.
        if (parties.size() < 2 || countOf(parties, PartyRole::primary) != 1 ||
            countOf(parties, PartyRole::successor) != parties.size() - 1) {
            DeviceProtocolError::refuse("A primary+successor group must have exactly one primary and at least one successor");
        }
        return;
    case Formation::dualPartyEqual:
        if (parties.size() != 2 || countOf(parties, PartyRole::equal) != 2) {
            DeviceProtocolError::refuse("A dual-party-equal group must have exactly two equal parties");
        }
        return;
    }
}

}  // namespace

void SecretGroup::validate() const {
    if (schemaVersion != schemaVersionLabel) DeviceProtocolError::refuse("Unsupported group schema");
    if (!AgentGrammar::isIdentifier(id, 64)) DeviceProtocolError::refuse("The group identity is invalid");
    if (!AgentGrammar::isIdentifier(project, 128)) DeviceProtocolError::refuse("The group identity is invalid");
    if (!AgentGrammar::isDisplayText(displayName, 100)) DeviceProtocolError::refuse("The group name is invalid");
    if (parties.empty() || parties.size() > maximumParties) DeviceProtocolError::refuse("A group must have between one and eight parties");
    // Ids are one id when they are canonically equivalent.
    std::set<std::string> partyIDs;
    for (const Party& party : parties) partyIDs.insert(Unicode::nfc(party.id));
    if (partyIDs.size() != parties.size()) DeviceProtocolError::refuse("The group has duplicate party IDs");
    for (const Party& party : parties) party.validate();
    std::set<std::string> deviceIDs;
    std::size_t deviceCount = 0;
    for (const Party& party : parties) {
        for (const DeviceKeyReference& device : party.devices) {
            deviceIDs.insert(Unicode::nfc(device.id));
            ++deviceCount;
        }
    }
    // Party::validate() has already refused repeats within one party, so a smaller set means two
    // parties share a device: parties with 2 and 1 devices count 3, and a set of 2 shows the
    // overlap.
    if (deviceIDs.size() != deviceCount) DeviceProtocolError::refuse("The group assigns one device to multiple parties");
    requireFormation(formation, parties);
}

bool operator==(const SecretGroup& a, const SecretGroup& b) {
    // Parties are compared in list order and both times count, so the same members in another
    // order, or with a later updatedAt, make an unequal group.
    return Unicode::canonicallyEquivalent(a.id, b.id) && Unicode::canonicallyEquivalent(a.project, b.project) &&
           Unicode::canonicallyEquivalent(a.displayName, b.displayName) && a.formation == b.formation && a.parties == b.parties &&
           a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && Unicode::canonicallyEquivalent(a.schemaVersion, b.schemaVersion);
}

}  // namespace vantle
