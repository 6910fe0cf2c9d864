/*
 * Checks, searches, compares and converts root descriptors. Construction and decoding accept any
 * values, so a descriptor can be trusted to keep the rules only after validate() has returned.
 * Ordering and duplicate checks use NFC scalar order, and contains() and equality use sameText, so
 * canonically equivalent spellings count as one id throughout. The JSON conversions both work from
 * the fields() list in the header.
 */
#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"

#include "VantleDeviceProtocol/Formation.h"
#include "VantleDeviceProtocol/GroupCustodyError.h"
#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/PartyRole.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

constexpr std::string_view rootKeyIdPrefix = "gcr_";

// Every broken rule raises this same case, so a caller learns that the descriptor is refused but
// not which rule refused it.
[[noreturn]] void invalid() { throw GroupCustodyError(GroupCustodyError::Case::invalidDescriptor); }

// Accepts the prefix and 64 hex digits, 4 + 64 = 68 characters in all. The length is tested first,
// which also keeps the iterator past the prefix within the text. Only the form is checked, not
// that the id belongs to some root.
bool isRootKeyId(std::string_view text) {
    if (text.size() != rootKeyIdPrefix.size() + 64 || !text.starts_with(rootKeyIdPrefix)) return false;
    return std::all_of(text.begin() + rootKeyIdPrefix.size(), text.end(), [](char c) { return Hex::digitValue(c) >= 0; });
}

// Makes a set treat canonically equivalent ids as one entry: a precomposed é and e with a
// combining accent take a single place, where the default byte order would keep two.
struct NFCLess {
    bool operator()(const std::string& a, const std::string& b) const { return Unicode::nfcScalarsLess(a, b); }
};

bool isAscending(const std::vector<std::string>& texts) { return std::is_sorted(texts.begin(), texts.end(), Unicode::nfcScalarsLess); }

// Checks one party alone; a device key shared between two parties is found later, in validate().
void validateBinding(const GroupCustodyPartyBinding& binding) {
    if (!AgentGrammar::isIdentifier(binding.id, 64)) invalid();
    if (!fromRawValue<PartyRole>(binding.role)) invalid();
    if (binding.deviceKeyIds.empty()) invalid();
    // Has to come before the loop below, which compares neighbours only and would miss a repeat in
    // an unsorted list such as a, b, a.
    if (!isAscending(binding.deviceKeyIds)) invalid();
    // Sorted already, so a repeat (canonical equivalence included) stands next to its twin.
    for (std::size_t i = 1; i < binding.deviceKeyIds.size(); ++i) {
        if (GroupCustodyJSON::sameText(binding.deviceKeyIds[i - 1], binding.deviceKeyIds[i])) invalid();
    }
    for (const std::string& key : binding.deviceKeyIds) {
        if (!AgentGrammar::isIdentifier(key, 128)) invalid();
    }
}

}  // namespace

GroupCustodyRootDescriptor::GroupCustodyRootDescriptor(std::string project_, std::string groupId_, std::int64_t epoch_,
                                                       std::string rootKeyId_, std::string formation_,
                                                       std::vector<GroupCustodyPartyBinding> parties_, GroupCustodyDate createdAt_)
    : project(std::move(project_)), groupId(std::move(groupId_)), epoch(epoch_), rootKeyId(std::move(rootKeyId_)),
      formation(std::move(formation_)), parties(std::move(parties_)), createdAt(createdAt_) {}

void GroupCustodyRootDescriptor::validate() const {
    if (schemaVersion != schemaVersionLabel) invalid();
    if (!AgentGrammar::isIdentifier(project, 128)) invalid();
    if (!AgentGrammar::isIdentifier(groupId, 128)) invalid();
    if (epoch < 1) invalid();
    if (!isRootKeyId(rootKeyId)) invalid();
    if (!fromRawValue<Formation>(formation)) invalid();
    if (parties.empty()) invalid();
    // Sorted here means not descending, so equal ids pass this test and are left to the set below.
    if (!std::is_sorted(parties.begin(), parties.end(), [](const GroupCustodyPartyBinding& a, const GroupCustodyPartyBinding& b) {
            return Unicode::nfcScalarsLess(a.id, b.id);
        })) {
        invalid();
    }
    std::set<std::string, NFCLess> partyIds;
    for (const GroupCustodyPartyBinding& binding : parties) partyIds.insert(binding.id);
    // A repeated id is not inserted again: three parties of which two share an id give 2 against
    // 3, and the descriptor is refused.
    if (partyIds.size() != parties.size()) invalid();
    for (const GroupCustodyPartyBinding& binding : parties) validateBinding(binding);
    std::set<std::string, NFCLess> deviceKeyIds;
    // Counts each listed key, repeats included, to set against the number of distinct ones. If one
    // party lists k1 and k2 and another lists k2, listed is 3 and the set holds 2.
    std::size_t listed = 0;
    for (const GroupCustodyPartyBinding& binding : parties) {
        for (const std::string& key : binding.deviceKeyIds) {
            if (key.empty()) invalid();
            deviceKeyIds.insert(key);
            ++listed;
        }
    }
    if (deviceKeyIds.size() != listed) invalid();
}

// Searches the parties as they stand and relies on neither order nor validity, so it also answers
// for a descriptor that was never validated. With no parties the answer is false.
bool GroupCustodyRootDescriptor::contains(std::string_view deviceKeyId) const {
    for (const GroupCustodyPartyBinding& binding : parties) {
        for (const std::string& key : binding.deviceKeyIds) {
            if (GroupCustodyJSON::sameText(key, deviceKeyId)) return true;
        }
    }
    return false;
}

nlohmann::json GroupCustodyRootDescriptor::toJSON() const { return GroupCustodyJSON::tree(*this); }

GroupCustodyRootDescriptor GroupCustodyRootDescriptor::fromJSON(const nlohmann::json& object) {
    return DocumentFields::decode<GroupCustodyRootDescriptor>(object);
}

// Texts match by canonical equivalence, but parties must match in order as well, since the vectors
// are compared element by element.
bool operator==(const GroupCustodyRootDescriptor& a, const GroupCustodyRootDescriptor& b) {
    using GroupCustodyJSON::sameText;
    return sameText(a.schemaVersion, b.schemaVersion) && sameText(a.project, b.project) && sameText(a.groupId, b.groupId) &&
           a.epoch == b.epoch && sameText(a.rootKeyId, b.rootKeyId) && sameText(a.formation, b.formation) && a.parties == b.parties &&
           a.createdAt == b.createdAt;
}

}  // namespace vantle
