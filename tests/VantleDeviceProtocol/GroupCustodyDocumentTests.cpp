// The group custody root's public documents: descriptor validation, the coding of every document
// in custody canonical JSON, the ids computed over it, and the eligibility report.

#include "VantleDeviceProtocol/GroupCustodyCapsuleReceipt.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupCustodyError.h"
#include "VantleDeviceProtocol/GroupCustodyEligibilityReport.h"
#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyCryptoInternals.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"

#include "VantlePlatform/Crypto/Base64.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>

namespace vantle {
namespace {

using testing::CustodyDevices;
using testing::custodyDevices;
using testing::custodyGroup;
using testing::custodyParty;
using testing::verifiedRow;

// Checks the root descriptor, capsule, receipt, wrapped secret, offline kit and eligibility report
// as public documents. The descriptor tests start from one valid baseline, alter a copy and expect
// validate() or fromJSON() to accept or refuse it. The document tests build real values through
// GroupCustodyCrypto with the shared fixture devices, then compare encoded bytes, decoded values
// and ids. Decoding and validating are separate steps: decoding keeps what it reads, and
// validate() or capsuleID() refuses what breaks the rules.
const std::string lowerRootKeyId = "gcr_" + std::string(64, 'a');

// Returns a new value on each call, so a test can alter its copy without touching another's.
// Anything a table row doesn't change has to stay valid here, or the failing rows would fail for
// the wrong reason.
GroupCustodyRootDescriptor validDescriptor() {
    return GroupCustodyRootDescriptor("family-secrets", "family", 1, lowerRootKeyId, "single-party",
                                      {GroupCustodyPartyBinding("p1", "owner", {"devkey_a"})}, GroupCustodyDate{790000000});
}

// Each row changes one thing in the baseline, with accepted neighbours next to refused ones where
// there is a limit: 128 characters pass and 129 fail, and a root key id must be 68 long, "gcr_"
// plus 64 hex digits. Every refusal carries the same message, so a failing row proves rejection
// but not which rule caused it.
TEST(GroupCustodyRootDescriptor, ValidationRulesInOrder) {
    const struct {
        const char* situation;
        std::function<void(GroupCustodyRootDescriptor&)> alter;
        bool passes;
    } rows[] = {
        {"the plain valid descriptor", [](GroupCustodyRootDescriptor&) {}, true},
        {"another label", [](GroupCustodyRootDescriptor& d) { d.schemaVersion = "quillmark.group-custody-root.v1"; }, false},
        {"epoch 0", [](GroupCustodyRootDescriptor& d) { d.epoch = 0; }, false},
        {"a negative epoch", [](GroupCustodyRootDescriptor& d) { d.epoch = -3; }, false},
        {"a 67-character root key id", [](GroupCustodyRootDescriptor& d) { d.rootKeyId.pop_back(); }, false},
        {"a 69-character root key id", [](GroupCustodyRootDescriptor& d) { d.rootKeyId += "a"; }, false},
        {"upper-case hex digits", [](GroupCustodyRootDescriptor& d) { d.rootKeyId = "gcr_" + std::string(64, 'F'); }, true},
        {"a capital prefix", [](GroupCustodyRootDescriptor& d) { d.rootKeyId = "GCR_" + std::string(64, 'a'); }, false},
        {"a digit that is no hex", [](GroupCustodyRootDescriptor& d) { d.rootKeyId.back() = 'g'; }, false},
        {"a capitalised formation", [](GroupCustodyRootDescriptor& d) { d.formation = "Single-party"; }, false},
        {"a 128-character project", [](GroupCustodyRootDescriptor& d) { d.project = std::string(128, 'p'); }, true},
        {"a 129-character project", [](GroupCustodyRootDescriptor& d) { d.project = std::string(129, 'p'); }, false},
        {"a 129-character group id", [](GroupCustodyRootDescriptor& d) { d.groupId = std::string(129, 'g'); }, false},
        {"128 characters counted as graphemes",
         [](GroupCustodyRootDescriptor& d) {
             // Cleared first because the baseline "family" would add 6 characters and push the
             // count to 134. The loop then makes 384 bytes and 256 code points, which fit the
             // limit of 128 only when counted as graphemes.
             d.groupId.clear();
             for (int i = 0; i < 128; ++i) d.groupId += "e\xCC\x81";  // e + combining acute: one character
         },
         true},
        {"a project beginning with a dot", [](GroupCustodyRootDescriptor& d) { d.project = ".hidden"; }, false},
        {"a group id holding a slash", [](GroupCustodyRootDescriptor& d) { d.groupId = "fam/ily"; }, false},
        {"no parties", [](GroupCustodyRootDescriptor& d) { d.parties.clear(); }, false},
        {"parties in descending id order",
         [](GroupCustodyRootDescriptor& d) {
             // Each party has its own device here, so the order of the ids is the sole difference
             // from the ascending row that passes.
             d.parties = {GroupCustodyPartyBinding("p2", "equal", {"devkey_b"}), GroupCustodyPartyBinding("p1", "equal", {"devkey_a"})};
         },
         false},
        {"the same parties ascending",
         [](GroupCustodyRootDescriptor& d) {
             // The formation is still "single-party" while there are two parties, and the row
             // passes: validate() doesn't tie the formation to the number of bindings.
             d.parties = {GroupCustodyPartyBinding("p1", "equal", {"devkey_a"}), GroupCustodyPartyBinding("p2", "equal", {"devkey_b"})};
         },
         true},
        {"two parties with one id",
         [](GroupCustodyRootDescriptor& d) {
             // The devices differ, so it is the repeated id that is refused: party ids must ascend
             // strictly, not merely avoid descending.
             d.parties = {GroupCustodyPartyBinding("p1", "equal", {"devkey_a"}), GroupCustodyPartyBinding("p1", "equal", {"devkey_b"})};
         },
         false},
        {"one device under two parties",
         [](GroupCustodyRootDescriptor& d) {
             // The party ids ascend correctly, which leaves the shared device as the reason. A
             // device key id may appear once in the whole descriptor, not once per party.
             d.parties = {GroupCustodyPartyBinding("p1", "equal", {"devkey_a"}), GroupCustodyPartyBinding("p2", "equal", {"devkey_a"})};
         },
         false},
        {"one device twice in a binding",
         [](GroupCustodyRootDescriptor& d) {
             // Set on the field directly, because this row is about what validate() sees and not
             // about what the binding's constructor does with its list.
             d.parties[0].deviceKeyIds = {"devkey_a", "devkey_a"};
         },
         false},
        {"device key ids out of order",
         [](GroupCustodyRootDescriptor& d) {
             // The constructor would sort this list, so the wrong order has to be written into the
             // field after construction.
             d.parties[0].deviceKeyIds = {"devkey_b", "devkey_a"};
         },
         false},
        {"a binding without devices", [](GroupCustodyRootDescriptor& d) { d.parties[0].deviceKeyIds.clear(); }, false},
        {"a 64-character party id", [](GroupCustodyRootDescriptor& d) { d.parties[0].id = std::string(64, 'q'); }, true},
        {"a 65-character party id", [](GroupCustodyRootDescriptor& d) { d.parties[0].id = std::string(65, 'q'); }, false},
        {"a party id beginning with an underscore", [](GroupCustodyRootDescriptor& d) { d.parties[0].id = "_p1"; }, false},
        {"a capitalised role", [](GroupCustodyRootDescriptor& d) { d.parties[0].role = "Owner"; }, false},
        {"a device key id with a space", [](GroupCustodyRootDescriptor& d) { d.parties[0].deviceKeyIds = {"devkey a"}; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        GroupCustodyRootDescriptor descriptor = validDescriptor();
        row.alter(descriptor);
        if (row.passes) {
            EXPECT_NO_THROW(descriptor.validate());
        } else {
            // Caught by hand instead of with EXPECT_THROW so that the message can be compared too.
            // An exception of another type isn't caught here and fails the test.
            try {
                descriptor.validate();
                // Records the failure without throwing, so the remaining rows still run.
                ADD_FAILURE() << "validated";
            } catch (const GroupCustodyError& error) {
                EXPECT_STREQ(error.what(), "The Group Custody Root descriptor is invalid.");
            }
        }
    }
}

// Sorting happens in the constructor only. Decoding must leave the order alone, since quietly
// sorting it would hide a malformed document from validate() and change the bytes it encodes back
// to.
TEST(GroupCustodyRootDescriptor, BindingsSortWhenMadeButKeepADecodedOrder) {
    const GroupCustodyPartyBinding made("p1", "owner", {"devkey_c", "devkey_a", "devkey_b"});
    EXPECT_EQ(made.deviceKeyIds, (std::vector<std::string>{"devkey_a", "devkey_b", "devkey_c"}));

    GroupCustodyRootDescriptor descriptor = validDescriptor();
    nlohmann::json json = descriptor.toJSON();
    // A braced list of two strings becomes a JSON array; nlohmann makes an object only when each
    // element is itself a pair that starts with a string.
    json["parties"][0]["deviceKeyIds"] = {"devkey_b", "devkey_a"};
    json["unknownKey"] = "passed over";
    const GroupCustodyRootDescriptor decoded = GroupCustodyRootDescriptor::fromJSON(json);
    EXPECT_EQ(decoded.parties[0].deviceKeyIds, (std::vector<std::string>{"devkey_b", "devkey_a"}));
    // Decoding succeeded on the same data, so a caller that decodes a descriptor must still call
    // validate() before relying on it.
    EXPECT_THROW(decoded.validate(), GroupCustodyError);

    // Unknown keys are ignored but a required one may not be absent. The failure is a
    // DocumentError from decoding, not the GroupCustodyError that validate() raises.
    json.erase("createdAt");
    EXPECT_THROW(GroupCustodyRootDescriptor::fromJSON(json), DocumentError);
}

TEST(GroupCustodyRootDescriptor, ContainsAndEqualityCompareWholeTexts) {
    const GroupCustodyRootDescriptor descriptor = validDescriptor();
    EXPECT_TRUE(descriptor.contains("devkey_a"));
    EXPECT_FALSE(descriptor.contains("DEVKEY_A"));
    // A prefix of a listed id must not match, and neither must a different letter case.
    EXPECT_FALSE(descriptor.contains("devkey_"));
    EXPECT_FALSE(GroupCustodyRootDescriptor().contains("devkey_a"));

    GroupCustodyRootDescriptor later = descriptor;
    // Near 790000000 neighbouring doubles lie about 0.00000012 apart, so this step moves the value
    // by roughly eight of them. Equality must see it, which rules out a tolerance or rounding to
    // whole seconds.
    later.createdAt.secondsSinceReferenceDate += 0.000001;
    EXPECT_FALSE(later == descriptor);
    // Canonically equivalent texts are the same text: precomposed and decomposed "é".
    GroupCustodyRootDescriptor composed = descriptor, decomposed = descriptor;
    // Two bytes for the accented letter here against three in the decomposed form, so a plain byte
    // comparison would call them different.
    composed.project = "caf\xC3\xA9";
    decomposed.project = "cafe\xCC\x81";
    EXPECT_TRUE(composed == decomposed);
}

// Every document back from its own bytes equal, and written again to the same bytes: fractional
// dates, byte fields that end in "=" and "==", and a solidus written as it stands.
TEST(GroupCustodyDocuments, EncodeDecodeEncodeKeepsEveryBit) {
    CustodyDevices& d = custodyDevices();
    const GroupCustodyDate fractional{790000000.123456789};
    const GroupCustodyRootMaterial material = GroupCustodyCrypto::generate(custodyGroup(), 3, GroupCustodyDate{790000000.1});
    const DeviceCustodyCapsule capsule = GroupCustodyCrypto::makeLocalCapsule(material, d.a, fractional);
    const GroupCustodyCapsuleReceipt capsuleReceipt(capsule, GroupCustodyCrypto::capsuleID(capsule), GroupCustodyDate{1e-7});
    // A 17-byte ciphertext ends in "=", a 16-byte one in "==" (and a salt of 32 bytes in "=").
    GroupCustodyWrappedSecret wrapped = GroupCustodyCrypto::wrapSecret(viewOf("x"), material, "db.password", viewOf("ctx"));
    // A sample for the coding only: its ciphertext is cut and its salt replaced below, so it no
    // longer holds what wrapSecret produced.
    GroupCustodyWrappedSecret shortWrapped = wrapped;
    // Base64 pads by length modulo 3: 17 leaves 2 and gives one "=", 16 leaves 1 and gives two.
    shortWrapped.ciphertext.resize(16);
    shortWrapped.salt = Bytes(32, 0xFF);  // base64 "////…"
    // A negative date, before the reference date, goes through the same round trip.
    const GroupCustodyOfflineKitCreation kit = GroupCustodyCrypto::makeOfflineKit(material, 2, GroupCustodyDate{-12.5});
    GroupCustodyEligibilityReport report = GroupCustodyCrypto::eligibility(custodyGroup());

    // Generic over the document type, which needs encode(), a static decode() and operator==. The
    // decay strips the const reference from the parameter's type so that decode() can be named on
    // it.
    const auto check = [](const auto& document, std::string_view situation) {
        SCOPED_TRACE(std::string(situation));
        using Document = std::decay_t<decltype(document)>;
        const Bytes bytes = document.encode();
        const Document decoded = Document::decode(bytes);
        EXPECT_TRUE(decoded == document);
        // Compared as bytes as well as by ==, because equality can treat different bytes as the
        // same text, as it does for composed and decomposed accents.
        EXPECT_EQ(stringOf(decoded.encode()), stringOf(bytes));
        EXPECT_EQ(stringOf(bytes).find("\\/"), std::string::npos);
    };
    check(material.descriptor, "descriptor");
    check(capsule, "capsule");
    check(capsuleReceipt, "capsule receipt");
    check(wrapped, "wrapped secret");
    check(shortWrapped, "wrapped secret with == padding and solidi");
    check(kit.kit.manifest, "offline kit manifest");
    check(kit.kit, "offline kit");
    check(report, "eligibility report");

    // Looks for the whole member, quotes included, so the padding must be written and nothing may
    // follow it inside the string.
    EXPECT_NE(stringOf(shortWrapped.encode()).find("\"ciphertext\":\"" + Base64::encode(shortWrapped.ciphertext) + "\""),
              std::string::npos);
    EXPECT_TRUE(Base64::encode(shortWrapped.ciphertext).ends_with("=="));
    EXPECT_TRUE(Base64::encode(wrapped.ciphertext).ends_with("=") && !Base64::encode(wrapped.ciphertext).ends_with("=="));
    // Proves that a solidus really occurs in this sample; without one, the search for an escaped
    // solidus in the check above would pass for no reason.
    EXPECT_NE(stringOf(shortWrapped.encode()).find('/'), std::string::npos);
}

// Whole values lose their fraction, an exponent carries a sign and at least two digits, and
// negative zero is written as plain 0. These forms go into the encoded bytes, so changing the
// number writer would change them.
TEST(GroupCustodyDocuments, DatesAreShortestRoundTripNumbers) {
    const struct {
        double seconds;
        const char* written;
    } rows[] = {
        {790000000, "790000000"}, {-86400, "-86400"}, {1e300, "1e+300"}, {790000000.25, "790000000.25"}, {0.1, "0.1"},
        {1e-7, "1e-07"},          {-0.0, "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        GroupCustodyRootDescriptor descriptor = validDescriptor();
        descriptor.createdAt = GroupCustodyDate{row.seconds};
        const std::string text = stringOf(descriptor.encode());
        // The comma closes the number. Without it, "790000000" would also be found inside
        // "790000000.25", and "0" inside "0.1".
        EXPECT_NE(text.find(std::string("\"createdAt\":") + row.written + ","), std::string::npos) << text;
    }
    // A number is binary64 whether or not it was written with a fraction or an exponent.
    nlohmann::json json = validDescriptor().toJSON();
    // The parser holds the first spelling as an integer and the other two as floating point, so
    // fromJSON has to accept both kinds and convert to the same double.
    for (const char* written : {"790000000", "790000000.0", "7.9e8"}) {
        json["createdAt"] = nlohmann::json::parse(written);
        EXPECT_EQ(GroupCustodyRootDescriptor::fromJSON(json).createdAt.secondsSinceReferenceDate, 790000000.0) << written;
    }
    // Dates in these documents are numbers; a calendar string is refused, not parsed.
    json["createdAt"] = "2026-02-01T10:00:00Z";
    EXPECT_THROW(GroupCustodyRootDescriptor::fromJSON(json), DocumentError);
}

// Decoding doesn't compare schemaVersion with the expected label, so an unfamiliar one survives to
// be judged later.
TEST(GroupCustodyDocuments, LabelsAreKeptAsDecodedAndTheReportHasNone) {
    CustodyDevices& d = custodyDevices();
    const GroupCustodyRootMaterial material = GroupCustodyCrypto::generate(custodyGroup(), 1, GroupCustodyDate{1});
    const DeviceCustodyCapsule capsule = GroupCustodyCrypto::makeLocalCapsule(material, d.a, GroupCustodyDate{2});
    nlohmann::json json = capsule.toJSON();
    json["schemaVersion"] = "quillmark.group-custody-capsule.v9";
    EXPECT_EQ(DeviceCustodyCapsule::fromJSON(json).schemaVersion, "quillmark.group-custody-capsule.v9");

    const GroupCustodyCapsuleReceipt receipt(capsule, "gcc_x", GroupCustodyDate{3});
    EXPECT_EQ(receipt.status, "stored");
    EXPECT_EQ(receipt.project, "family-secrets");
    EXPECT_EQ(receipt.groupId, "family");
    EXPECT_EQ(receipt.epoch, 1);
    EXPECT_EQ(receipt.rootKeyId, material.descriptor.rootKeyId);
    EXPECT_EQ(receipt.deviceKeyId, d.a.publicKey().keyID());

    // Keys come out in alphabetical order, not in the order of the struct's fields, and empty
    // lists are written as [] instead of being left out.
    EXPECT_EQ(stringOf(GroupCustodyEligibilityReport{"g", true, {}, {}, {}}.encode()),
              R"({"groupId":"g","missingPartyIds":[],"missingPublicKeyDeviceIds":[],"ready":true,"unverifiedDeviceIds":[]})");
}

TEST(GroupCustodyDocuments, CapsuleIdSurvivesDecodeAndChangesWithAnyField) {
    CustodyDevices& d = custodyDevices();
    const GroupCustodyRootMaterial material = GroupCustodyCrypto::generate(custodyGroup(), 1, GroupCustodyDate{10.75});
    const DeviceCustodyCapsule capsule = GroupCustodyCrypto::makeLocalCapsule(material, d.a, GroupCustodyDate{790000000.3});
    const std::string id = GroupCustodyCrypto::capsuleID(capsule);
    // The prefix is 4 characters and the rest 64, making 68.
    EXPECT_EQ(id.size(), 68u);
    EXPECT_TRUE(id.starts_with("gcc_"));
    // Someone who only has the encoded capsule must reach the same id, which holds only if
    // decoding loses nothing that the id covers, the fractional date included.
    EXPECT_EQ(GroupCustodyCrypto::capsuleID(DeviceCustodyCapsule::decode(capsule.encode())), id);

    const DeviceCustodyCapsule later = GroupCustodyCrypto::makeLocalCapsule(material, d.a, GroupCustodyDate{790000000.4});
    EXPECT_NE(GroupCustodyCrypto::capsuleID(later), id);

    // The capsule names its recipient twice, outside and within the wrapped root. Changing only
    // the outer name makes them disagree, and capsuleID() must throw instead of giving an id to
    // the mismatch.
    DeviceCustodyCapsule misaddressed = capsule;
    misaddressed.recipientKeyId = d.b.publicKey().keyID();
    try {
        GroupCustodyCrypto::capsuleID(misaddressed);
        ADD_FAILURE() << "an id for a capsule whose wrapped root names another recipient";
    } catch (const GroupCustodyError& error) {
        EXPECT_STREQ(error.what(), "The device custody capsule is invalid.");
    }
}

TEST(GroupCustodyCrypto, RootKeyIdKnownAnswer) {
    // SHA-256 of 32 zero bytes.
    const GroupCustodyRootMaterial material = GroupCustodyCrypto::material(SecretBytes(32), custodyGroup(), 1, GroupCustodyDate{0});
    // The expected value is a fixed literal, so a change to the hash, the prefix or the hex case
    // shows up here. Group, epoch and date do not enter the id.
    EXPECT_EQ(material.descriptor.rootKeyId, "gcr_66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
    EXPECT_EQ(GroupCustodyCrypto::Internals::rootKeyID(SecretBytes(32).exposedView()), material.descriptor.rootKeyId);
}

// A party counts as covered once one of its devices has a key matching its id and a verified time;
// ready means that no party is missing. Device lists are informative: a keyless device beside a
// verified one is listed while ready stays true.
TEST(GroupCustodyCrypto, EligibilityReportsWhatIsMissing) {
    CustodyDevices& d = custodyDevices();
    DeviceKeyReference keyless;
    keyless.id = "devkey_000keyless";
    // Its row expects p1 to be missing although both device lists stay empty: the device has a key
    // and a verified time, so it fits neither list, yet the mismatched id keeps it from counting.
    DeviceKeyReference otherKey = verifiedRow(d.c);  // verified, but its key is C's while its id is A's
    otherKey.id = "devkey_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const DeviceKeyReference unverifiedB = testing::unverifiedRow(d.b);
    const DeviceKeyReference unverifiedC = testing::unverifiedRow(d.c);
    // Key ids come from the devices' own keys, so the test can't know which of the two sorts first
    // and has to sort them itself.
    const std::vector<std::string> bAndC = [&] {
        std::vector<std::string> ids{d.b.publicKey().keyID(), d.c.publicKey().keyID()};
        std::sort(ids.begin(), ids.end());
        return ids;
    }();

    // In the stored-order row, p9, p3 and p5 are given in that order and must be reported as p3,
    // p5, p9. The keyless device appears only among missing keys, not among the unverified ones,
    // and no list drops duplicates.
    const struct {
        const char* situation;
        std::vector<Party> parties;
        GroupCustodyEligibilityReport expected;
    } rows[] = {
        {"no parties", {}, {"family", true, {}, {}, {}}},
        {"an empty party is missing", {custodyParty("p1", {verifiedRow(d.a)}), custodyParty("p2", {})}, {"family", false, {"p2"}, {}, {}}},
        {"a keyless device beside a verified one",
         {custodyParty("p1", {keyless, verifiedRow(d.a)})},
         {"family", true, {}, {"devkey_000keyless"}, {}}},
        {"a retained key of another id, verified time set", {custodyParty("p1", {otherKey})}, {"family", false, {"p1"}, {}, {}}},
        {"lists ascend whatever the stored order",
         {custodyParty("p9", {unverifiedC, unverifiedB}), custodyParty("p3", {}), custodyParty("p5", {keyless})},
         {"family", false, {"p3", "p5", "p9"}, {"devkey_000keyless"}, bAndC}},
        {"a device in two parties is reported twice",
         {custodyParty("p1", {unverifiedB}), custodyParty("p2", {unverifiedB})},
         {"family", false, {"p1", "p2"}, {}, {unverifiedB.id, unverifiedB.id}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        SecretGroup group = custodyGroup();
        // Replaces both fixture parties but keeps the group's id, which is why each expected
        // report names "family".
        group.parties = row.parties;
        const GroupCustodyEligibilityReport report = GroupCustodyCrypto::eligibility(group);
        EXPECT_EQ(report.ready, row.expected.ready);
        EXPECT_EQ(report.missingPartyIds, row.expected.missingPartyIds);
        EXPECT_EQ(report.missingPublicKeyDeviceIds, row.expected.missingPublicKeyDeviceIds);
        EXPECT_EQ(report.unverifiedDeviceIds, row.expected.unverifiedDeviceIds);
        EXPECT_EQ(report.groupId, "family");
    }
}

}  // namespace
}  // namespace vantle
