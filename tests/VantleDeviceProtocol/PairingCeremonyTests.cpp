/*
 * Checks the joining of a device to a secret group, from the signed request an invitee builds,
 * through the owner's acceptance, to the confirmation of custody. A JoinFixture supplies two
 * device identities, an unsaved group, a ticket and a request made from that ticket, and the tests
 * feed these to PairingCeremony. Results are compared field by field, while refusals are compared
 * by their exact sentence, because the sentence is what shows which check fired first. Groups go
 * in as const values and come back as new ones, so several tests also look at the input
 * afterwards. Nothing here touches a network or the clock: every time that matters is passed in.
 */
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

// Two distinct times let a result show where its timestamps came from. A field equal to
// ceremonyCreated was kept from the input, and a field equal to joined was stamped by the call.
// The five minutes between them fall inside the fifteen minutes the fixture's ticket is given.
const BridgeDate ceremonyCreated = *BridgeJSON::parseDate("2026-02-01T10:00:00Z");
const BridgeDate joined = *BridgeJSON::parseDate("2026-02-01T10:05:00Z");

// The sentence of the DeviceProtocolError::invalid the call throws; a call that succeeds or throws
// anything else fails the test.
std::string ceremonyRefusalOf(const std::function<void()>& call) {
    // Only DeviceProtocolError is caught, so an exception of another type leaves the helper and
    // GoogleTest reports it as a failure of the running test. When the call returns normally, the
    // failure is recorded and an empty string goes back, so the caller's comparison with a
    // sentence fails as well.
    try {
        call();
    } catch (const DeviceProtocolError& error) {
        EXPECT_EQ(error.kind(), DeviceProtocolError::Case::invalid);
        return error.message();
    }
    ADD_FAILURE() << "no refusal";
    return {};
}

// Takes the row's id from the key itself, so id and key agree as SecretGroup::validate demands. A
// test that needs a disagreement has to overwrite one of the two afterwards.
DeviceKeyReference deviceRow(const DevicePublicKey& key, std::optional<std::string> label = std::nullopt) {
    DeviceKeyReference row;
    row.id = key.keyID();
    row.label = std::move(label);
    row.publicKey = key;
    row.addedAt = ceremonyCreated;
    return row;
}

// Builds a row that knows a device by id but holds no public key. Such rows let a test invent any
// id, for example "devkey_bob", since there is no key for the id to be checked against.
DeviceKeyReference keylessRow(std::string id, std::optional<std::string> label = std::nullopt) {
    DeviceKeyReference row;
    row.id = std::move(id);
    row.label = std::move(label);
    row.addedAt = ceremonyCreated;
    return row;
}

// Nothing is checked here, so a test can build a party with a repeated name, too many devices or
// none at all and leave the judgement to the code under test.
Party makeParty(std::string id, std::string name, PartyRole role, std::vector<DeviceKeyReference> devices) {
    Party party;
    party.id = std::move(id);
    party.displayName = std::move(name);
    party.role = role;
    party.devices = std::move(devices);
    party.addedAt = ceremonyCreated;
    return party;
}

// Holds the two identities that a test's group, ticket and request share, so that all three refer
// to the same keys. The tests rely on each default-built DeviceIdentity having a key of its own:
// the owner, the invitee and any extra "stranger" must not coincide.
struct JoinFixture {
    DeviceIdentity owner;
    DeviceIdentity invitee;

    // Assembles the group without calling validate, which lets the refusal tests start from groups
    // that break a rule. Id, project and display name equal those in ticket(), and
    // inviteeLocalGroup refuses a local copy where any of the three differs, so change them
    // together.
    SecretGroup group(Formation formation, std::vector<Party> parties) const {
        SecretGroup made;
        made.id = "family";
        made.project = "family-secrets";
        made.displayName = "Family";
        made.formation = formation;
        made.parties = std::move(parties);
        made.createdAt = ceremonyCreated;
        made.updatedAt = ceremonyCreated;
        return made;
    }
    SecretGroup singleParty() const {
        return group(Formation::singleParty, {makeParty("p-owner", "Olivia", PartyRole::owner, {deviceRow(owner.publicKey())})});
    }

    // The role is free text, not a PartyRole, because the tests also need tickets with words such
    // as "Equal" or "guardian" that are no role. The group, project and creator fields repeat what
    // group() and singleParty() use, so ticket and group match unless a test alters one.
    EnrollmentTicket ticket(std::string role, std::string inviteeName = "Ann") const {
        EnrollmentTicket made;
        made.id = std::string(64, 'a');
        made.groupId = "family";
        made.groupDisplayName = "Family";
        made.project = "family-secrets";
        made.inviteeDisplayName = std::move(inviteeName);
        made.inviteeRole = std::move(role);
        made.creatorDisplayName = "Olivia";
        made.creatorPublicKey = owner.publicKey();
        made.pairingNonceCommitment = EnrollmentTicket::commitment(Bytes(32, 7));
        made.createdAt = ceremonyCreated;
        made.expiresAt = ceremonyCreated + std::chrono::minutes(15);
        return made;
    }
    // Goes through buildJoin, so the request carries a real signature by the invitee. A test that
    // changes a signed field afterwards therefore breaks the signature too, unless it signs again.
    JoinRequest request(std::string role, std::optional<std::string> label = "Ann's laptop") const {
        return PairingCeremony::buildJoin(ticket(std::move(role)), invitee, std::move(label));
    }
};

// Keeps the order of the parties, so a comparison also proves that existing parties stay in place
// and that a new one is appended at the end.
std::vector<PartyRole> rolesOf(const SecretGroup& group) {
    std::vector<PartyRole> roles;
    for (const Party& party : group.parties) roles.push_back(party.role);
    return roles;
}

// Separates the fields a signature protects from those it leaves free. The expected payload is
// spelled out by hand, then one field at a time is altered and the signature verified again.
TEST(JoinRequest, SignatureCoversTicketGroupKeyRoleAndNonceOnly) {
    const JoinFixture f;
    const DeviceIdentity other;
    const JoinRequest request = f.request("equal");
    ASSERT_TRUE(request.verifySignature());

    // The payload is this exact text: a signature made over it, not through the code, verifies.
    JoinRequest literal = request;
    // The order of the parts and the "|" between them belong to the signed format: version tag,
    // ticket id, group id, key id, role, and the nonce in Base64. The nonce is taken from the
    // built request because the verifier rebuilds the text from the request's own fields. Changing
    // this format would make requests signed in the old one fail to verify.
    literal.signature = f.invitee.sign(bytesOf("quillmark.join.v1|" + std::string(64, 'a') + "|family|" + f.invitee.publicKey().keyID() +
                                               "|equal|" + Base64::encode(request.inviteeNonce)));
    EXPECT_TRUE(literal.verifySignature());

    // The first four rows still verify, which shows that the display name, device label and schema
    // label are not part of the signed text. Replacing the key fails because the payload then
    // names another key id and the signature was made by a different key. Flipping one bit of the
    // nonce or dropping one signature byte is enough to fail.
    const struct {
        const char* situation;
        std::function<void(JoinRequest&)> alter;
        bool verifies;
    } rows[] = {
        {"display name changed", [](JoinRequest& r) { r.inviteeDisplayName = "Mallory"; }, true},
        {"device label changed", [](JoinRequest& r) { r.deviceLabel = "Other laptop"; }, true},
        {"device label dropped", [](JoinRequest& r) { r.deviceLabel.reset(); }, true},
        {"schema label changed", [](JoinRequest& r) { r.schemaVersion = "quillmark.join-request.v2"; }, true},
        {"ticket id changed", [](JoinRequest& r) { r.ticketId = std::string(64, 'b'); }, false},
        {"group id changed", [](JoinRequest& r) { r.groupId = "work"; }, false},
        {"role changed", [](JoinRequest& r) { r.inviteeRole = "successor"; }, false},
        {"key replaced", [&](JoinRequest& r) { r.inviteePublicKey = other.publicKey(); }, false},
        {"invitee nonce changed", [](JoinRequest& r) { r.inviteeNonce[0] ^= 1; }, false},
        {"signature cut short", [](JoinRequest& r) { r.signature.pop_back(); }, false},
    };
    // Each row alters a new copy of the signed request, so changes do not add up from row to row.
    for (const auto& row : rows) {
        JoinRequest altered = request;
        row.alter(altered);
        EXPECT_EQ(altered.verifySignature(), row.verifies) << row.situation;
    }
}

TEST(JoinRequest, JSONLeavesOutAnAbsentLabelAndReadsBackEqual) {
    const JoinFixture f;
    // Runs the round trip once with a label and once without. The signature is verified again
    // after decoding, so the nonce and the other signed fields must survive the JSON form exactly.
    for (const std::optional<std::string>& label : {std::optional<std::string>("Ann's laptop"), std::optional<std::string>()}) {
        const JoinRequest request = f.request("equal", label);
        const std::string text = BridgeJSON::encodeString(request.toJSON());
        // An absent label must leave no "deviceLabel" key at all, not even one holding null, so
        // the search is for the bare key name.
        EXPECT_EQ(text.find("deviceLabel") != std::string::npos, label.has_value()) << text;
        EXPECT_NE(text.find("\"schemaVersion\":\"quillmark.join-request.v1\""), std::string::npos) << text;
        const JoinRequest decoded = JoinRequest::decode(BridgeJSON::decode(text));
        EXPECT_EQ(decoded, request);
        EXPECT_TRUE(decoded.verifySignature());
    }
    // A document with missing fields is refused as a DocumentError, the type for unreadable
    // documents, and not as the DeviceProtocolError that ceremony refusals use.
    EXPECT_THROW(JoinRequest::decode(BridgeJSON::decode(std::string_view(R"({"ticketId":"t"})"))), DocumentError);
    // A join from a version without the invitee nonce does not decode.
    nlohmann::json older = nlohmann::json::parse(BridgeJSON::encodeString(f.request("equal").toJSON()));
    // Starting from a complete encoded request makes the missing nonce the sole reason for the
    // refusal.
    older.erase("inviteeNonce");
    EXPECT_THROW(JoinRequest::decode(older), DocumentError);
}

// Pins which refusal wins when a request has several faults. The rows show that the group and
// nonce checks each come before the signature, the signature before the role, and the role before
// any look at the devices the group already holds. Moving a check in accept changes the sentence
// of one of these rows.
TEST(PairingCeremony, AcceptRefusesInItsOrder) {
    const JoinFixture f;
    const DeviceIdentity stranger;
    // Request and group are stored as functions, so each row builds its own pair when the loop
    // reaches it and can spoil them freely.
    const struct {
        const char* situation;
        std::function<JoinRequest()> request;
        std::function<SecretGroup()> group;
        const char* sentence;
    } rows[] = {
        {"another group, and a broken signature",
         [&] {
             // The group id is part of the signed text, so this request would fail verification
             // even without the overwritten signature. The expected sentence still names the
             // group, because that comparison comes first.
             JoinRequest r = f.request("equal");
             r.groupId = "work";
             r.signature = Bytes(64, 0);
             return r;
         },
         [&] { return f.singleParty(); }, "The join request is for a different group"},
        {"a broken signature, and role owner",
         [&] {
             // Flipping one bit keeps the signature's length, so the refusal comes from
             // verification. The role "owner" would be refused as well, but only later.
             JoinRequest r = f.request("owner");
             r.signature.back() ^= 1;
             return r;
         },
         [&] { return f.singleParty(); }, "The join request signature did not verify"},
        {"a short invitee nonce, and a broken signature",
         [&] {
             // Shortening the nonce also changes the signed text, so the signature no longer fits.
             // The nonce sentence proves that its check runs before verification.
             JoinRequest r = f.request("equal");
             r.inviteeNonce.pop_back();
             return r;
         },
         [&] { return f.singleParty(); }, "The join request's nonce is invalid"},
        {"role primary", [&] { return f.request("primary"); }, [&] { return f.singleParty(); },
         "An invitee may join only as equal or successor"},
        {"role owner, for a device the group already holds", [&] { return f.request("owner"); },
         [&] {
             // With an acceptable role this request would be a repeat, since the group already
             // holds the invitee's id and key, and it would be answered with the group unchanged.
             // The refusal shows that the role is judged before that shortcut.
             return f.group(Formation::dualPartyEqual, {makeParty("p1", "Olivia", PartyRole::equal, {deviceRow(f.owner.publicKey())}),
                                                        makeParty("p2", "Ann", PartyRole::equal, {deviceRow(f.invitee.publicKey())})});
         },
         "An invitee may join only as equal or successor"},
        {"a role that is no role", [&] { return f.request("Equal"); }, [&] { return f.singleParty(); },
         "An invitee may join only as equal or successor"},
        {"the device id is known with another key", [&] { return f.request("equal"); },
         [&] {
             // The row has the invitee's id but the stranger's key. Group validation has its own
             // sentence for such a row, "A device public key does not match its key ID", so the
             // one expected here shows that accept compares the keys before validation gets to
             // report it.
             DeviceKeyReference row = deviceRow(stranger.publicKey());
             row.id = f.invitee.publicKey().keyID();
             SecretGroup g = f.singleParty();
             g.parties[0].devices.push_back(row);
             return g;
         },
         "The existing device key does not match the join request"},
        {"two parties carry the name and role", [&] { return f.request("successor"); },
         [&] {
             // The invitee's device is unknown to this group, so accept turns to the party's name
             // and role. Both p2 and p3 are an "Ann" with role successor, and accept refuses
             // instead of choosing one of them.
             return f.group(Formation::primarySuccessor,
                            {makeParty("p1", "Olivia", PartyRole::primary, {deviceRow(f.owner.publicKey())}),
                             makeParty("p2", "Ann", PartyRole::successor, {}), makeParty("p3", "Ann", PartyRole::successor, {})});
         },
         "The existing party name and role are ambiguous"},
        {"a ninth device for the named party", [&] { return f.request("successor"); },
         [&] {
             // The rows devkey_ann0 to devkey_ann7 fill the party to its limit of eight. The
             // request matches p2 by name and role, so its device would be the ninth. The sentence
             // is the same one SecretGroup::validate gives for nine devices.
             std::vector<DeviceKeyReference> eight;
             for (int n = 0; n < 8; ++n) eight.push_back(keylessRow("devkey_ann" + std::to_string(n)));
             return f.group(Formation::primarySuccessor, {makeParty("p1", "Olivia", PartyRole::primary, {deviceRow(f.owner.publicKey())}),
                                                          makeParty("p2", "Ann", PartyRole::successor, eight)});
         },
         "A party has too many or duplicate devices"},
    };
    // The request is built inside the captured call but the group outside it, so a fault in
    // building the group cannot pass for a refusal.
    for (const auto& row : rows) {
        const SecretGroup group = row.group();
        EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::accept(row.request(), group, joined); }), row.sentence) << row.situation;
    }
}

// Makes accept idempotent: a request delivered twice must not add a second party or device. The
// second call comes an hour later, so any timestamp taken from it would break the equality.
TEST(PairingCeremony, AcceptingTheSameRequestTwiceChangesNothingTheSecondTime) {
    const JoinFixture f;
    const JoinRequest request = f.request("equal");
    const SecretGroup once = PairingCeremony::accept(request, f.singleParty(), joined);
    ASSERT_EQ(once.parties.size(), 2u);
    EXPECT_EQ(PairingCeremony::accept(request, once, joined + std::chrono::hours(1)), once);
    // A repeat is answered before the group is validated again.
    SecretGroup renamed = once;
    renamed.displayName = " Family";
    EXPECT_EQ(PairingCeremony::accept(request, renamed, joined), renamed);
}

// A known id without a key is completed in place instead of gaining a second row. The row's own
// data wins, and the request supplies just what is missing.
TEST(PairingCeremony, AcceptFillsAKeylessRowAndKeepsItsOwnLabel) {
    const JoinFixture f;
    for (const std::optional<std::string>& rowLabel : {std::optional<std::string>("Kitchen computer"), std::optional<std::string>()}) {
        DeviceKeyReference keyless = keylessRow(f.invitee.publicKey().keyID(), rowLabel);
        // A time is set although the row has no key yet, to show that filling in the key neither
        // clears nor renews it.
        keyless.custodyVerifiedAt = ceremonyCreated + std::chrono::seconds(30);
        // A row of another party, another name and another role: the device id alone decides.
        const SecretGroup group =
            f.group(Formation::primarySuccessor, {makeParty("p1", "Olivia", PartyRole::primary, {deviceRow(f.owner.publicKey())}),
                                                  makeParty("p2", "Bob", PartyRole::successor, {keyless})});
        // The formation table below refuses a new "equal" party in a primary-successor group. This
        // request passes because the id is already present, so no party is added and the formation
        // rules for newcomers do not come into play.
        const SecretGroup result = PairingCeremony::accept(f.request("equal"), group, joined);
        ASSERT_EQ(result.parties.size(), 2u);
        const DeviceKeyReference& filled = result.parties[1].devices.at(0);
        EXPECT_EQ(filled.publicKey, f.invitee.publicKey());
        // With "Kitchen computer" on the row, that label stays. With no label on the row, the
        // request's "Ann's laptop" is taken over.
        EXPECT_EQ(filled.label, rowLabel ? rowLabel : std::optional<std::string>("Ann's laptop"));
        EXPECT_EQ(filled.addedAt, ceremonyCreated);
        EXPECT_EQ(filled.custodyVerifiedAt, keyless.custodyVerifiedAt);
        EXPECT_EQ(result.updatedAt, ceremonyCreated);
        EXPECT_FALSE(group.parties[1].devices[0].publicKey) << "the input group is left as it was";
    }
}

// Covers what happens when no existing party fits the request and a new one must be added. A
// single-party group changes form with its first newcomer, and the owner's role changes with it:
// primary beside a successor, equal beside an equal. A primary-successor group takes further
// successors, and a dual-party-equal group takes nobody.
TEST(PairingCeremony, FormationTableForANewParty) {
    const JoinFixture f;
    // The second party is called Bob so that the request, which names Ann, cannot match it and has
    // to go down the new-party path.
    const auto twoParties = [&](Formation formation, PartyRole first, PartyRole second) {
        return f.group(formation, {makeParty("p1", "Olivia", first, {deviceRow(f.owner.publicKey())}),
                                   makeParty("p2", "Bob", second, {keylessRow("devkey_bob")})});
    };
    const struct {
        const char* situation;
        SecretGroup group;
        const char* role;
        std::optional<Formation> formation;  // nothing: refused with `sentence`
        std::vector<PartyRole> roles;
        const char* sentence;
    } rows[] = {
        {"single party, successor joins",
         f.singleParty(),
         "successor",
         Formation::primarySuccessor,
         {PartyRole::primary, PartyRole::successor},
         ""},
        {"single party, equal joins", f.singleParty(), "equal", Formation::dualPartyEqual, {PartyRole::equal, PartyRole::equal}, ""},
        {"primary and successor, another successor joins",
         twoParties(Formation::primarySuccessor, PartyRole::primary, PartyRole::successor),
         "successor",
         Formation::primarySuccessor,
         {PartyRole::primary, PartyRole::successor, PartyRole::successor},
         ""},
        {"primary and successor, equal joins",
         twoParties(Formation::primarySuccessor, PartyRole::primary, PartyRole::successor),
         "equal",
         std::nullopt,
         {},
         "Cannot add a equal party to a primary-successor group"},
        {"dual equal, equal joins",
         twoParties(Formation::dualPartyEqual, PartyRole::equal, PartyRole::equal),
         "equal",
         std::nullopt,
         {},
         "Cannot add a equal party to a dual-party-equal group"},
        {"dual equal, successor joins",
         twoParties(Formation::dualPartyEqual, PartyRole::equal, PartyRole::equal),
         "successor",
         std::nullopt,
         {},
         "Cannot add a successor party to a dual-party-equal group"},
    };
    for (const auto& row : rows) {
        const JoinRequest request = f.request(row.role);
        // A refused row has no resulting group to examine, so its checks end here.
        if (!row.formation) {
            EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::accept(request, row.group, joined); }), row.sentence) << row.situation;
            continue;
        }
        const SecretGroup result = PairingCeremony::accept(request, row.group, joined);
        EXPECT_EQ(result.formation, *row.formation) << row.situation;
        EXPECT_EQ(rolesOf(result), row.roles) << row.situation;
        // The new party is expected at the back, with a freshly made UUID as id and the acceptance
        // time as addedAt.
        const Party& added = result.parties.back();
        EXPECT_EQ(added.displayName, "Ann") << row.situation;
        EXPECT_TRUE(Uuid::isCanonicalLowercase(added.id)) << added.id;
        EXPECT_EQ(added.addedAt, joined);
        ASSERT_EQ(added.devices.size(), 1u);
        EXPECT_EQ(added.devices[0].id, f.invitee.publicKey().keyID());
        EXPECT_EQ(added.devices[0].label, "Ann's laptop");
        // Accepting a join does not count as custody verification. That time is set separately, by
        // confirmCustodyPairing.
        EXPECT_FALSE(added.devices[0].custodyVerifiedAt);
        EXPECT_EQ(result.createdAt, ceremonyCreated);
        // The group's updatedAt stays at its old value although a party was added, so a caller
        // cannot read the acceptance from it.
        EXPECT_EQ(result.updatedAt, ceremonyCreated);
        EXPECT_EQ(row.group.parties.size(), result.parties.size() - 1) << "the input group is left as it was";
    }
}

// A dual-party-equal group is closed to new parties but not to new devices. The name "Ann" and the
// role equal match p2, and the invitee's key id differs from "devkey_annold", so the device is
// appended as a second row with the acceptance time.
TEST(PairingCeremony, ADualEqualGroupStillTakesANewDeviceOfAnExistingParty) {
    const JoinFixture f;
    const SecretGroup group =
        f.group(Formation::dualPartyEqual, {makeParty("p1", "Olivia", PartyRole::equal, {deviceRow(f.owner.publicKey())}),
                                            makeParty("p2", "Ann", PartyRole::equal, {keylessRow("devkey_annold")})});
    const SecretGroup result = PairingCeremony::accept(f.request("equal"), group, joined);
    EXPECT_EQ(result.formation, Formation::dualPartyEqual);
    ASSERT_EQ(result.parties.size(), 2u);
    ASSERT_EQ(result.parties[1].devices.size(), 2u);
    EXPECT_EQ(result.parties[1].devices[1].id, f.invitee.publicKey().keyID());
    EXPECT_EQ(result.parties[1].devices[1].addedAt, joined);
}

// Predicts, before a ticket is used, whether an enrollment adds a device to a known party or
// brings in a new one. The name picks the party, then its role and device count decide between an
// answer and a refusal.
TEST(PairingCeremony, EnrollmentPurposeByNameRoleAndDeviceCount) {
    const JoinFixture f;
    // Makes a primary-successor group in which Ann has the given number of keyless devices. With
    // `twice` set, a third party repeats her name and role, which makes the name ambiguous.
    const auto withAnn = [&](std::size_t devices, PartyRole role = PartyRole::successor, bool twice = false) {
        std::vector<DeviceKeyReference> rows;
        for (std::size_t n = 0; n < devices; ++n) rows.push_back(keylessRow("devkey_ann" + std::to_string(n)));
        std::vector<Party> parties{makeParty("p1", "Olivia", PartyRole::primary, {deviceRow(f.owner.publicKey())}),
                                   makeParty("p2", "Ann", role, rows)};
        if (twice) parties.push_back(makeParty("p3", "Ann", role, {}));
        return f.group(Formation::primarySuccessor, parties);
    };
    // Seven devices leave room for one more, so the answer is reconnectDevice, while eight are
    // refused below. Names are compared exactly: "ann" and "Ann " find nobody and count as a new
    // party.
    EXPECT_EQ(PairingCeremony::enrollmentPurpose("Ann", PartyRole::successor, withAnn(7)), EnrollmentPurpose::reconnectDevice);
    EXPECT_EQ(PairingCeremony::enrollmentPurpose("ann", PartyRole::successor, withAnn(7)), EnrollmentPurpose::joinProject);
    EXPECT_EQ(PairingCeremony::enrollmentPurpose("Ann ", PartyRole::successor, withAnn(7)), EnrollmentPurpose::joinProject);
    EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::enrollmentPurpose("Ann", PartyRole::successor, withAnn(8)); }),
              "The existing party already has the maximum number of devices");
    EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::enrollmentPurpose("Ann", PartyRole::equal, withAnn(1)); }),
              "The existing party role does not match the enrollment role");
    EXPECT_EQ(
        ceremonyRefusalOf([&] { PairingCeremony::enrollmentPurpose("Ann", PartyRole::successor, withAnn(1, PartyRole::successor, true)); }),
        "The existing party name is ambiguous");
    // Without the empty name this call would answer reconnectDevice, as Ann has one device and the
    // right role. The sentence about the group's name shows that the group itself is checked as
    // well.
    SecretGroup broken = withAnn(1);
    broken.displayName = "";
    EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::enrollmentPurpose("Ann", PartyRole::successor, broken); }),
              "The group name is invalid");
}

// The invitee builds its own copy of the group from the ticket alone. The ticket's role decides
// the formation and both roles, and "guardian", which names no role, leads to the same equal pair
// as "equal".
TEST(PairingCeremony, InviteeLocalGroupFromTheTicket) {
    const JoinFixture f;
    const struct {
        const char* role;
        Formation formation;
        PartyRole creatorRole;
        PartyRole inviteeRole;
    } rows[] = {
        {"successor", Formation::primarySuccessor, PartyRole::primary, PartyRole::successor},
        {"equal", Formation::dualPartyEqual, PartyRole::equal, PartyRole::equal},
        {"guardian", Formation::dualPartyEqual, PartyRole::equal, PartyRole::equal},
    };
    for (const auto& row : rows) {
        EnrollmentTicket ticket = f.ticket(row.role);
        ticket.project.reset();
        const SecretGroup group = PairingCeremony::inviteeLocalGroup(ticket, f.invitee, "Ann's laptop", joined);
        EXPECT_EQ(group.formation, row.formation) << row.role;
        EXPECT_EQ(rolesOf(group), (std::vector<PartyRole>{row.creatorRole, row.inviteeRole})) << row.role;
        EXPECT_EQ(group.id, "family");
        EXPECT_EQ(group.project, "family") << "the group name in lowercase when the ticket names no project";
        EXPECT_EQ(group.parties[0].displayName, "Olivia");
        // The helper dates rows at ceremonyCreated, but a local copy dates the creator's device at
        // the joining time. Comparing the whole row also proves that it has no label and no
        // custody time.
        DeviceKeyReference creatorRow = deviceRow(f.owner.publicKey());
        creatorRow.addedAt = joined;
        EXPECT_EQ(group.parties[0].devices.at(0), creatorRow);
        EXPECT_EQ(group.parties[1].devices.at(0).label, "Ann's laptop");
        EXPECT_EQ(group.parties[1].devices.at(0).publicKey, f.invitee.publicKey());
        EXPECT_TRUE(Uuid::isCanonicalLowercase(group.parties[0].id));
        EXPECT_TRUE(Uuid::isCanonicalLowercase(group.parties[1].id));
        EXPECT_NE(group.parties[0].id, group.parties[1].id);
        EXPECT_EQ(group.createdAt, joined);
        EXPECT_EQ(group.updatedAt, joined);
        EXPECT_NO_THROW(group.validate());
    }
}

// With a local copy at hand, the invitee's device is merged into it under the same rules as
// accept. With no copy, the call gives the fresh two-party group of the previous test.
TEST(PairingCeremony, InviteeLocalGroupWithAnExistingCopy) {
    const JoinFixture f;
    const EnrollmentTicket ticket = f.ticket("equal");
    const SecretGroup existing =
        f.group(Formation::dualPartyEqual, {makeParty("p1", "Olivia", PartyRole::equal, {deviceRow(f.owner.publicKey())}),
                                            makeParty("p2", "Ann", PartyRole::equal, {keylessRow("devkey_annold")})});
    const SecretGroup result = PairingCeremony::inviteeLocalGroup(ticket, f.invitee, std::nullopt, existing, joined);
    ASSERT_EQ(result.parties[1].devices.size(), 2u);
    EXPECT_EQ(result.parties[1].devices[1].publicKey, f.invitee.publicKey());

    EXPECT_EQ(PairingCeremony::inviteeLocalGroup(ticket, f.invitee, std::nullopt, std::nullopt, joined).parties.size(), 2u);

    // Id, project and display name must each match the ticket. Two of these changes differ from
    // the ticket by letter case alone, so the comparison is exact.
    for (const auto& alter : std::vector<std::function<void(SecretGroup&)>>{[](SecretGroup& g) { g.id = "work"; },
                                                                            [](SecretGroup& g) { g.project = "Family-secrets"; },
                                                                            [](SecretGroup& g) { g.displayName = "family"; }}) {
        SecretGroup other = existing;
        alter(other);
        EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::inviteeLocalGroup(ticket, f.invitee, std::nullopt, other, joined); }),
                  "The local group does not match the enrollment ticket");
    }
    // The accept checks still apply to the local copy.
    const SecretGroup dualWithoutAnn =
        f.group(Formation::dualPartyEqual, {makeParty("p1", "Olivia", PartyRole::equal, {deviceRow(f.owner.publicKey())}),
                                            makeParty("p2", "Bob", PartyRole::equal, {})});
    EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::inviteeLocalGroup(ticket, f.invitee, std::nullopt, dualWithoutAnn, joined); }),
              "Cannot add a equal party to a dual-party-equal group");
}

// Confirming custody stores the key and the time on the row that has the key's id. Confirming
// again replaces the time with the later one.
TEST(PairingCeremony, ConfirmCustodyPairing) {
    const JoinFixture f;
    const DeviceIdentity stranger;
    DeviceKeyReference keyless = keylessRow(f.invitee.publicKey().keyID(), "Ann's laptop");
    const SecretGroup group =
        f.group(Formation::dualPartyEqual, {makeParty("p1", "Olivia", PartyRole::equal, {deviceRow(f.owner.publicKey())}),
                                            makeParty("p2", "Ann", PartyRole::equal, {keyless})});

    const SecretGroup first = PairingCeremony::confirmCustodyPairing(f.invitee.publicKey(), group, joined);
    const DeviceKeyReference& row = first.parties[1].devices[0];
    EXPECT_EQ(row.custodyVerifiedAt, joined);
    EXPECT_EQ(row.publicKey, f.invitee.publicKey()) << "the key is retained";
    EXPECT_EQ(row.label, "Ann's laptop");
    EXPECT_TRUE(row.custodyPairingVerified());
    EXPECT_EQ(first.updatedAt, ceremonyCreated);

    const BridgeDate later = joined + std::chrono::hours(2);
    EXPECT_EQ(PairingCeremony::confirmCustodyPairing(f.invitee.publicKey(), first, later).parties[1].devices[0].custodyVerifiedAt, later);

    EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::confirmCustodyPairing(stranger.publicKey(), group, joined); }),
              "The custody device is not a member of this group");
    SecretGroup mismatched = group;
    // The row keeps the invitee's id and gets the stranger's key. Looking up by id still finds it,
    // and comparing the keys then refuses it.
    mismatched.parties[1].devices[0].publicKey = stranger.publicKey();
    EXPECT_EQ(ceremonyRefusalOf([&] { PairingCeremony::confirmCustodyPairing(f.invitee.publicKey(), mismatched, joined); }),
              "The custody device public key does not match its key ID");
}

}  // namespace
}  // namespace vantle
