/*
 * Checks the rules a SecretGroup must satisfy, its JSON form and how two groups compare. Most
 * tests start from dualGroup, a small valid group, and change one thing, so the outcome can be
 * traced to that change. Validation is judged by the exact sentence it throws, which also fixes
 * the order of its checks. Decoding faults appear as DocumentError instead, and the last test
 * covers the text values of the enums.
 */
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

// One date serves for every timestamp, so groups built separately compare equal until a test
// changes something.
const BridgeDate groupDate = *BridgeJSON::parseDate("2026-02-01T10:00:00Z");

// Sets just the id and the date. Label, key and custody time stay absent, which the JSON and
// custody tests use as their starting point.
DeviceKeyReference device(std::string id) {
    DeviceKeyReference reference;
    reference.id = std::move(id);
    reference.addedAt = groupDate;
    return reference;
}

// The id is copied, not moved, because the next line reads it again for the name: "p1" becomes
// "Person p1".
Party party(std::string id, PartyRole role, std::vector<DeviceKeyReference> devices = {}) {
    Party made;
    made.id = id;
    made.displayName = "Person " + id;
    made.role = role;
    made.devices = std::move(devices);
    made.addedAt = groupDate;
    return made;
}

// This group must stay valid. The refusal table alters it row by row, and a fault in the base
// would show up in rows that expect to pass or expect a later check's sentence.
SecretGroup dualGroup() {
    SecretGroup group;
    group.id = "family";
    group.project = "family-secrets";
    group.displayName = "Family";
    group.formation = Formation::dualPartyEqual;
    group.parties = {party("p1", PartyRole::equal, {device("devkey_a")}), party("p2", PartyRole::equal, {device("devkey_b")})};
    group.createdAt = groupDate;
    group.updatedAt = groupDate;
    return group;
}

// Numbers the parties p1, p2 and so on and gives them no devices. Ids and devices thus cause no
// refusal, and the number and mix of roles decide the outcome.
std::vector<Party> partiesOf(std::initializer_list<PartyRole> roles) {
    std::vector<Party> parties;
    int n = 0;
    for (PartyRole role : roles) parties.push_back(party("p" + std::to_string(++n), role));
    return parties;
}

// Walks through validation's limits from both sides where there is a boundary: 64 characters pass
// and 65 fail for a group id, 128 pass and 129 fail for a project, and eight parties pass where
// nine fail. Rows with more than one fault fix which sentence comes first.
TEST(SecretGroup, RefusalsAndTheirSentences) {
    const DeviceIdentity identity;
    const struct {
        const char* situation;
        std::function<void(SecretGroup&)> alter;
        const char* sentence;  // nullptr: the group passes
    } rows[] = {
        {"another schema label, all else broken too",
         [](SecretGroup& g) {
             // The id and the parties are spoiled too, so the sentence proves that the schema
             // label is checked before them.
             g.schemaVersion = "quillmark.group.v2";
             g.id = "";
             g.parties.clear();
         },
         "Unsupported group schema"},
        {"a 65-character group id", [](SecretGroup& g) { g.id = std::string(65, 'a'); }, "The group identity is invalid"},
        {"a 64-character group id", [](SecretGroup& g) { g.id = std::string(64, 'a'); }, nullptr},
        {"a group id beginning with a dash", [](SecretGroup& g) { g.id = "-family"; }, "The group identity is invalid"},
        {"a 128-character project", [](SecretGroup& g) { g.project = std::string(128, 'p'); }, nullptr},
        {"a 129-character project", [](SecretGroup& g) { g.project = std::string(129, 'p'); }, "The group identity is invalid"},
        {"a display name with a trailing space", [](SecretGroup& g) { g.displayName = "Family "; }, "The group name is invalid"},
        {"a display name with a control character", [](SecretGroup& g) { g.displayName = "Fam\x01ly"; }, "The group name is invalid"},
        {"no parties", [](SecretGroup& g) { g.parties.clear(); }, "A group must have between one and eight parties"},
        {"nine parties",
         [](SecretGroup& g) {
             // One primary and eight successors is a mix of roles that the formation allows, so
             // the count of nine is the fault. The next row drops one successor and passes.
             g.formation = Formation::primarySuccessor;
             g.parties =
                 partiesOf({PartyRole::primary, PartyRole::successor, PartyRole::successor, PartyRole::successor, PartyRole::successor,
                            PartyRole::successor, PartyRole::successor, PartyRole::successor, PartyRole::successor});
         },
         "A group must have between one and eight parties"},
        {"eight parties",
         [](SecretGroup& g) {
             g.formation = Formation::primarySuccessor;
             g.parties = partiesOf({PartyRole::primary, PartyRole::successor, PartyRole::successor, PartyRole::successor,
                                    PartyRole::successor, PartyRole::successor, PartyRole::successor, PartyRole::successor});
         },
         nullptr},
        {"duplicate party ids before a party's own fault",
         [](SecretGroup& g) {
             // The empty name alone would give "A party display name is invalid". Seeing the
             // duplicate sentence shows that ids are compared across the group before each party
             // is examined.
             g.parties[1].id = "p1";
             g.parties[1].displayName = "";
         },
         "The group has duplicate party IDs"},
        {"canonically equivalent party ids",
         [](SecretGroup& g) {
             // The first id ends in a single precomposed letter and the second in "e" with a
             // combining accent. Their bytes differ but the texts are canonically equivalent, so
             // comparing bytes would miss this duplicate.
             g.parties[0].id = "caf\xc3\xa9";
             g.parties[1].id = "cafe\xcc\x81";
         },
         "The group has duplicate party IDs"},
        {"a party id with a space", [](SecretGroup& g) { g.parties[0].id = "p 1"; }, "A party ID is invalid"},
        {"a 65-character party id", [](SecretGroup& g) { g.parties[0].id = std::string(65, 'q'); }, "A party ID is invalid"},
        {"an empty party name", [](SecretGroup& g) { g.parties[0].displayName = ""; }, "A party display name is invalid"},
        {"one device twice in a party", [](SecretGroup& g) { g.parties[0].devices.push_back(device("devkey_a")); },
         "A party has too many or duplicate devices"},
        {"nine devices in a party",
         [](SecretGroup& g) {
             // The existing device is cleared and nine different ids are added, devkey_0 to
             // devkey_8, so the number is at fault and not a repeated id.
             g.parties[0].devices.clear();
             for (int i = 0; i < 9; ++i) g.parties[0].devices.push_back(device("devkey_" + std::to_string(i)));
         },
         "A party has too many or duplicate devices"},
        {"a party without devices", [](SecretGroup& g) { g.parties[0].devices.clear(); }, nullptr},
        {"a device id that is not an identifier", [](SecretGroup& g) { g.parties[0].devices[0].id = "devkey a"; },
         "A device key ID is invalid"},
        {"a device id of another form but an identifier", [](SecretGroup& g) { g.parties[0].devices[0].id = "laptop.1"; }, nullptr},
        {"a retained key of another device", [&](SecretGroup& g) { g.parties[0].devices[0].publicKey = identity.publicKey(); },
         "A device public key does not match its key ID"},
        {"a retained key of this device",
         [&](SecretGroup& g) {
             // The id has to come from the same key. Storing the key under "devkey_a", as the row
             // before does, is refused. Without a key, any well-formed identifier such as
             // "laptop.1" will do.
             g.parties[0].devices[0].id = identity.publicKey().keyID();
             g.parties[0].devices[0].publicKey = identity.publicKey();
         },
         nullptr},
        {"an empty device label", [](SecretGroup& g) { g.parties[0].devices[0].label = ""; }, "A device label is invalid"},
        {"a device label with a leading space", [](SecretGroup& g) { g.parties[0].devices[0].label = " Laptop"; },
         "A device label is invalid"},
        {"one device in two parties", [](SecretGroup& g) { g.parties[1].devices[0].id = "devkey_a"; },
         "The group assigns one device to multiple parties"},
        {"dual-party-equal with an owner", [](SecretGroup& g) { g.parties[1].role = PartyRole::owner; },
         "A dual-party-equal group must have exactly two equal parties"},
        {"dual-party-equal with one party", [](SecretGroup& g) { g.parties.pop_back(); },
         "A dual-party-equal group must have exactly two equal parties"},
        {"single-party with an equal party",
         [](SecretGroup& g) {
             // From here on the rows test the roles each formation requires. The formation is set
             // together with the parties, since the base group is dual-party-equal and would
             // otherwise be refused by that formation's rule.
             g.formation = Formation::singleParty;
             g.parties = partiesOf({PartyRole::equal});
         },
         "A single-party group must have exactly one owner"},
        {"single-party with two owners",
         [](SecretGroup& g) {
             g.formation = Formation::singleParty;
             g.parties = partiesOf({PartyRole::owner, PartyRole::owner});
         },
         "A single-party group must have exactly one owner"},
        {"single-party with one owner",
         [](SecretGroup& g) {
             g.formation = Formation::singleParty;
             g.parties = partiesOf({PartyRole::owner});
         },
         nullptr},
        {"primary with two successors",
         [](SecretGroup& g) {
             g.formation = Formation::primarySuccessor;
             g.parties = partiesOf({PartyRole::primary, PartyRole::successor, PartyRole::successor});
         },
         nullptr},
        {"a primary alone",
         [](SecretGroup& g) {
             g.formation = Formation::primarySuccessor;
             g.parties = partiesOf({PartyRole::primary});
         },
         "A primary+successor group must have exactly one primary and at least one successor"},
        {"a primary and an owner",
         [](SecretGroup& g) {
             g.formation = Formation::primarySuccessor;
             g.parties = partiesOf({PartyRole::primary, PartyRole::owner});
         },
         "A primary+successor group must have exactly one primary and at least one successor"},
        {"two primaries and a successor",
         [](SecretGroup& g) {
             g.formation = Formation::primarySuccessor;
             g.parties = partiesOf({PartyRole::primary, PartyRole::primary, PartyRole::successor});
         },
         "A primary+successor group must have exactly one primary and at least one successor"},
    };
    for (const auto& row : rows) {
        SecretGroup group = dualGroup();
        row.alter(group);
        // Copied after the alteration, so that the later comparison shows whether validate itself
        // changed the group, for instance by trimming a name.
        const SecretGroup before = group;
        if (row.sentence == nullptr) {
            EXPECT_NO_THROW(group.validate()) << row.situation;
            continue;
        }
        // An exception of another type is not caught here and fails the test. For the expected
        // type, both the kind and the sentence must match.
        try {
            group.validate();
            ADD_FAILURE() << row.situation << " passed";
        } catch (const DeviceProtocolError& error) {
            EXPECT_EQ(error.kind(), DeviceProtocolError::Case::invalid) << row.situation;
            EXPECT_STREQ(error.what(), row.sentence) << row.situation;
        }
        EXPECT_EQ(group, before) << "validation only reads";
    }
}

// Verified custody needs three things at once: a stored key, a key that fits the row's id, and a
// time. Each step supplies or removes one of them, and the answer is true at just one point.
TEST(SecretGroup, CustodyPairingNeedsTheMatchingKeyAndATime) {
    const DeviceIdentity identity;
    DeviceKeyReference reference = device(identity.publicKey().keyID());
    reference.custodyVerifiedAt = groupDate;
    EXPECT_FALSE(reference.custodyPairingVerified()) << "no retained key";
    reference.publicKey = DeviceIdentity().publicKey();
    EXPECT_FALSE(reference.custodyPairingVerified()) << "another device's key";
    reference.publicKey = identity.publicKey();
    EXPECT_TRUE(reference.custodyPairingVerified());
    reference.custodyVerifiedAt.reset();
    EXPECT_FALSE(reference.custodyPairingVerified()) << "no verification time";
}

TEST(SecretGroup, JSONFormRoundTripsAndLeavesAbsentOptionalsOut) {
    const DeviceIdentity identity;
    SecretGroup group = dualGroup();
    // The first party's device gets every optional field and the second's keeps none, so one
    // document covers both forms. The id is taken from the key so that the two agree.
    group.parties[0].devices[0] = device(identity.publicKey().keyID());
    group.parties[0].devices[0].label = "Work laptop";
    group.parties[0].devices[0].publicKey = identity.publicKey();
    group.parties[0].devices[0].custodyVerifiedAt = groupDate;
    const std::string text = BridgeJSON::encodeString(group.toJSON());
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix. It fixes the order of the leading keys, the timestamp form and the formation's text
    // value.
    EXPECT_EQ(text.rfind("{\"createdAt\":\"2026-02-01T10:00:00Z\",\"displayName\":\"Family\",\"formation\":\"dual-party-equal\"", 0), 0u)
        << text;
    // The search starts at the second device's id because the first device does have a label,
    // which appears earlier in the text.
    EXPECT_EQ(text.find("\"label\"", text.find("\"devkey_b\"")), std::string::npos) << "absent optionals are left out";
    EXPECT_EQ(SecretGroup::decode(BridgeJSON::decode(text)), group);

    nlohmann::json extra = nlohmann::json::parse(text);
    // Reading is lenient in two ways: an unknown key is ignored, and a null label counts as
    // absent. The result must therefore equal the original group.
    extra["color"] = "blue";
    extra["parties"][1]["devices"][0]["label"] = nullptr;
    EXPECT_EQ(SecretGroup::decode(extra), group);

    // Reading is strict about values. Enum texts must match in full, including case, and times
    // must be whole seconds in UTC written with "Z". The offset row names the same instant, 11:00
    // at +01:00 being 10:00Z, and is still refused.
    const struct {
        const char* situation;
        std::function<void(nlohmann::json&)> alter;
    } broken[] = {
        {"an unknown formation", [](nlohmann::json& j) { j["formation"] = "single"; }},
        {"an unknown role", [](nlohmann::json& j) { j["parties"][0]["role"] = "Owner"; }},
        {"no updatedAt", [](nlohmann::json& j) { j.erase("updatedAt"); }},
        {"a fractional timestamp", [](nlohmann::json& j) { j["createdAt"] = "2026-02-01T10:00:00.5Z"; }},
        {"an offset timestamp", [](nlohmann::json& j) { j["createdAt"] = "2026-02-01T11:00:00+01:00"; }},
        {"a public key that is not base64", [](nlohmann::json& j) { j["parties"][0]["devices"][0]["publicKey"]["x963"] = "%%"; }},
    };
    // The document is parsed anew for each row, so a row's damage does not reach the next.
    for (const auto& row : broken) {
        nlohmann::json document = nlohmann::json::parse(text);
        row.alter(document);
        EXPECT_THROW(SecretGroup::decode(document), DocumentError) << row.situation;
    }
}

// The same text in another normalisation form ("Ren\u00E9e" precomposed or as "e" and a combining
// acute) is the same group, party and device; a different text, or another case, is not.
TEST(SecretGroup, EqualityTreatsCanonicallyEquivalentTextsAsEqual) {
    const std::string composed = "Ren\u00E9e";
    const std::string decomposed = "Rene\u0301e";
    // Each case writes a text into one field, so a single loop can try the same four spellings on
    // every field listed.
    struct Case {
        const char* situation;
        std::function<void(SecretGroup&, const std::string&)> set;
    };
    const std::vector<Case> cases = {
        {"group id", [](SecretGroup& g, const std::string& t) { g.id = t; }},
        {"group project", [](SecretGroup& g, const std::string& t) { g.project = t; }},
        {"group display name", [](SecretGroup& g, const std::string& t) { g.displayName = t; }},
        {"party id", [](SecretGroup& g, const std::string& t) { g.parties[0].id = t; }},
        {"party display name", [](SecretGroup& g, const std::string& t) { g.parties[1].displayName = t; }},
        {"device id", [](SecretGroup& g, const std::string& t) { g.parties[0].devices[0].id = t; }},
        {"device label", [](SecretGroup& g, const std::string& t) { g.parties[1].devices[0].label = t; }},
    };
    for (const Case& c : cases) {
        // The first two groups differ just in normalisation form and must be equal. The third
        // lacks the accent and the fourth is in capitals, and both must differ. Validation is not
        // called, so the texts need not be acceptable ids.
        SecretGroup a = dualGroup(), b = dualGroup(), other = dualGroup(), upper = dualGroup();
        c.set(a, composed);
        c.set(b, decomposed);
        c.set(other, "Renee");
        c.set(upper, "REN\u00C9E");
        EXPECT_EQ(a, b) << c.situation;
        EXPECT_NE(a, other) << c.situation;
        EXPECT_NE(a, upper) << c.situation;
    }
    // Parts compare the same way on their own.
    EXPECT_EQ(party("Ren\u00E9e", PartyRole::equal), party("Rene\u0301e", PartyRole::equal));
    EXPECT_EQ(device("dev\u00E9"), device("deve\u0301"));
    // A present label and an absent one are different, so a row that gains a label no longer
    // equals its former self.
    DeviceKeyReference labelled = device("devkey_a");
    labelled.label = "x";
    EXPECT_NE(labelled, device("devkey_a"));
    SecretGroup later = dualGroup();
    // Timestamps take part in equality: one second on updatedAt is enough to make two otherwise
    // identical groups differ.
    later.updatedAt = groupDate + std::chrono::seconds(1);
    EXPECT_NE(later, dualGroup());
}

// The text values are what the JSON form stores, so changing one would stop existing documents
// from being read. Parsing is case-sensitive and gives an empty result for an unknown text instead
// of throwing.
TEST(Formation, RawValuesAndOnboardingTexts) {
    EXPECT_EQ(rawValue(Formation::primarySuccessor), "primary-successor");
    EXPECT_EQ(fromRawValue<Formation>("dual-party-equal"), Formation::dualPartyEqual);
    EXPECT_FALSE(fromRawValue<Formation>("Single-party"));
    EXPECT_EQ(onboardingLabel(Formation::singleParty), "Just me");
    EXPECT_EQ(onboardingDetail(Formation::primarySuccessor), "I run things; they take over if I can't.");
    EXPECT_EQ(fromRawValue<PartyRole>("successor"), PartyRole::successor);
    EXPECT_FALSE(fromRawValue<PartyRole>("Equal"));
}

}  // namespace
}  // namespace vantle
