#include "VantleDeviceProtocol/SecretGroup.h"

#include "VantleDocuments/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Unicode.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

constexpr std::size_t maximumParties = 8;

std::size_t countOf(const std::vector<Party>& parties, PartyRole role) {
    return static_cast<std::size_t>(
        std::count_if(parties.begin(), parties.end(), [role](const Party& party) { return party.role == role; }));
}

void requireFormation(Formation formation, const std::vector<Party>& parties) {
    switch (formation) {
    case Formation::singleParty:
        if (parties.size() != 1 || parties.front().role != PartyRole::owner) {
            refuseAsInvalid("A single-party group must have exactly one owner");
        }
        return;
    case Formation::primarySuccessor:
        if (parties.size() < 2 || countOf(parties, PartyRole::primary) != 1 ||
            countOf(parties, PartyRole::successor) != parties.size() - 1) {
            refuseAsInvalid("A primary+successor group must have exactly one primary and at least one successor");
        }
        return;
    case Formation::dualPartyEqual:
        if (parties.size() != 2 || countOf(parties, PartyRole::equal) != 2) {
            refuseAsInvalid("A dual-party-equal group must have exactly two equal parties");
        }
        return;
    }
}

}  // namespace

void SecretGroup::validate() const {
    if (schemaVersion != schemaVersionLabel) refuseAsInvalid("Unsupported group schema");
    if (!AgentGrammar::isIdentifier(id, 64)) refuseAsInvalid("The group identity is invalid");
    if (!AgentGrammar::isIdentifier(project, 128)) refuseAsInvalid("The group identity is invalid");
    if (!AgentGrammar::isDisplayText(displayName, 100)) refuseAsInvalid("The group name is invalid");
    if (parties.empty() || parties.size() > maximumParties) refuseAsInvalid("A group must have between one and eight parties");
    // Ids are one id when they are canonically equivalent.
    std::set<std::string> partyIDs;
    for (const Party& party : parties) partyIDs.insert(Unicode::nfc(party.id));
    if (partyIDs.size() != parties.size()) refuseAsInvalid("The group has duplicate party IDs");
    for (const Party& party : parties) party.validate();
    std::set<std::string> deviceIDs;
    std::size_t deviceCount = 0;
    for (const Party& party : parties) {
        for (const DeviceKeyReference& device : party.devices) {
            deviceIDs.insert(Unicode::nfc(device.id));
            ++deviceCount;
        }
    }
    if (deviceIDs.size() != deviceCount) refuseAsInvalid("The group assigns one device to multiple parties");
    requireFormation(formation, parties);
}

BridgeJSONValue SecretGroup::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("id", id);
    object.set("project", project);
    object.set("displayName", displayName);
    object.set("formation", rawValue(formation));
    object.set("parties", BridgeJSON::documentArray(parties));
    object.set("createdAt", createdAt);
    object.set("updatedAt", updatedAt);
    object.set("schemaVersion", schemaVersion);
    return object;
}

SecretGroup SecretGroup::decode(const nlohmann::json& object) {
    SecretGroup group;
    group.id = BridgeJSON::requiredString(object, "id");
    group.project = BridgeJSON::requiredString(object, "project");
    group.displayName = BridgeJSON::requiredString(object, "displayName");
    group.formation = requiredEnum<Formation>(object, "formation");
    for (const nlohmann::json& party : BridgeJSON::requiredArray(object, "parties")) {
        group.parties.push_back(Party::decode(party));
    }
    group.createdAt = DeviceDocumentJSON::requiredDate(object, "createdAt");
    group.updatedAt = DeviceDocumentJSON::requiredDate(object, "updatedAt");
    group.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    return group;
}

bool operator==(const SecretGroup& a, const SecretGroup& b) {
    return Unicode::canonicallyEquivalent(a.id, b.id) && Unicode::canonicallyEquivalent(a.project, b.project) &&
           Unicode::canonicallyEquivalent(a.displayName, b.displayName) && a.formation == b.formation && a.parties == b.parties &&
           a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && Unicode::canonicallyEquivalent(a.schemaVersion, b.schemaVersion);
}

}  // namespace vantle
