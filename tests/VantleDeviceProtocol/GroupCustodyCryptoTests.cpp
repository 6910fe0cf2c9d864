// The group custody root: making it for a ready group, sealing it into this device's capsule and
// opening that, wrapped secrets and offline kits, with every refusal's sentence. Known answers
// come from the openssl tool, not from the code under test.

#include "VantleDeviceProtocol/DeviceIdentityError.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupCustodyCryptoInternals.h"
#include "VantleDeviceProtocol/GroupCustodyError.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantle {
namespace {

using testing::CountingRandom;
using testing::CustodyDevices;
using testing::custodyDevices;
using testing::custodyGroup;
using testing::custodyParty;
using testing::verifiedRow;

// These sentences are compared character by character. The first one covers many causes, among
// them a wrong root length, a failed random source and a failed decryption, so a match with it
// does not say which check fired.
constexpr const char* invalidRoot = "The Group Custody Root could not be authenticated.";
constexpr const char* invalidCapsule = "The device custody capsule is invalid.";
constexpr const char* wrongProject = "The custody material belongs to a different project.";
constexpr const char* wrongGroup = "The custody material belongs to a different group.";
constexpr const char* wrongRecipient = "The custody material is addressed to a different device.";
constexpr const char* unverifiedPairing = "The device has not completed the two-sided custody pairing ceremony.";
constexpr const char* invalidDescriptor = "The Group Custody Root descriptor is invalid.";

// The sentence of what `body` throws, or "" when it returns.
std::string sentenceOf(const std::function<void()>& body) {
    // Takes in anything derived from std::exception, so callers compare the sentence but not the
    // type. A call that wrongly succeeds yields "", which differs from the constants above and
    // fails the comparison.
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Draws a new random root on each call, so two results never stand in for one another. The date
// has a half second, which sends a fraction through sealing and opening.
GroupCustodyRootMaterial freshMaterial(std::int64_t epoch = 1) {
    return GroupCustodyCrypto::generate(custodyGroup(), epoch, GroupCustodyDate{790000000.5});
}

// Fixes the order of the checks as well as their results: the root's length comes first, then the
// group, and randomness is drawn only after the group is found ready.
TEST(GroupCustodyCrypto, RootsOnlyForReadyGroups) {
    CustodyDevices& d = custodyDevices();
    SecretGroup unready = custodyGroup();
    // Leaves the second party with a single device that is not verified, which is enough to make
    // the whole group unready.
    unready.parties[1].devices = {testing::unverifiedRow(d.b)};
    CountingRandom counting;
    EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::generate(unready, 1, {}, counting); }), unverifiedPairing);
    // Refusal has to come before the draw, so no root is ever created for an unready group.
    EXPECT_EQ(counting.drawn, 0u);
    EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::material(SecretBytes(32), unready, 1, {}); }), unverifiedPairing);

    testing::FailingRandom failing;
    // A failing random source surfaces as the root sentence instead of an error of its own.
    EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::generate(custodyGroup(), 1, {}, failing); }), invalidRoot);

    // The root's length is looked at before the group (which is not even valid here).
    SecretGroup invalid = custodyGroup();
    invalid.id = "";
    // The two sizes next to 32. The group is invalid too, so getting the root sentence shows that
    // the length was checked first; at 32 bytes the group's own error comes through.
    for (std::size_t size : {31u, 33u}) {
        EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::material(SecretBytes(size), invalid, 1, {}); }), invalidRoot);
    }
    EXPECT_THROW(GroupCustodyCrypto::material(SecretBytes(32), invalid, 1, {}), DeviceProtocolError);

    const GroupCustodyRootMaterial generated = GroupCustodyCrypto::generate(custodyGroup(), 1, {}, counting);
    // The same counter was still at zero after the refused call, so the 32 bytes belong to this
    // one.
    EXPECT_EQ(counting.drawn, 32u);
    EXPECT_EQ(generated.root.size(), 32u);
}

// The parties are handed over with zeta first and come out with alpha first, so the descriptor has
// an order of its own. The unverified device of zeta is left out of the binding but does not make
// the group unready, because that party also has a verified one.
TEST(GroupCustodyCrypto, MaterialBindsTheVerifiedDevicesOfEachParty) {
    CustodyDevices& d = custodyDevices();
    SecretGroup group = custodyGroup();
    group.formation = Formation::primarySuccessor;
    group.parties = {custodyParty("zeta", {verifiedRow(d.b), testing::unverifiedRow(d.c)}, PartyRole::successor),
                     custodyParty("alpha", {verifiedRow(d.a)}, PartyRole::primary)};
    const GroupCustodyRootMaterial material = GroupCustodyCrypto::material(SecretBytes(32), group, 4, GroupCustodyDate{5});
    const GroupCustodyRootDescriptor& descriptor = material.descriptor;
    EXPECT_EQ(descriptor.formation, "primary-successor");
    EXPECT_EQ(descriptor.epoch, 4);
    ASSERT_EQ(descriptor.parties.size(), 2u);
    EXPECT_EQ(descriptor.parties[0], GroupCustodyPartyBinding("alpha", "primary", {d.a.publicKey().keyID()}));
    EXPECT_EQ(descriptor.parties[1], GroupCustodyPartyBinding("zeta", "successor", {d.b.publicKey().keyID()}));
    EXPECT_FALSE(descriptor.contains(d.c.publicKey().keyID()));
}

// A capsule carries its recipient and descriptor twice, outside in the open and inside the sealed
// root. Opening compares the two, then checks them against the project and group the caller
// expects.
TEST(GroupCustodyCrypto, LocalCapsuleOpensOnlyOnItsDeviceForItsProjectAndGroup) {
    CustodyDevices& d = custodyDevices();
    const GroupCustodyRootMaterial material = freshMaterial();
    const DeviceCustodyCapsule capsule = GroupCustodyCrypto::makeLocalCapsule(material, d.a, GroupCustodyDate{6});
    EXPECT_EQ(capsule.recipientKeyId, d.a.publicKey().keyID());
    const GroupCustodyRootMaterial opened = GroupCustodyCrypto::openLocalCapsule(capsule, d.a, "family-secrets", "family");
    EXPECT_TRUE(opened.root.equals(material.root));
    EXPECT_EQ(opened.descriptor, material.descriptor);

    // Only the outer recipient is changed. Device b therefore passes the first check, that the
    // capsule is addressed to it, and is stopped by the mismatch with the wrapped root. That is
    // why the sentence is the one for an invalid capsule and not for a wrong recipient.
    DeviceCustodyCapsule readdressed = capsule;
    readdressed.recipientKeyId = d.b.publicKey().keyID();
    // One second of difference in the outer creation time is enough to disagree with the sealed
    // copy.
    DeviceCustodyCapsule laterOuter = capsule;
    laterOuter.descriptor.createdAt.secondsSinceReferenceDate += 1;
    // The calls capture the locals above by reference and run in the loop below, while those are
    // still alive.
    const struct {
        const char* situation;
        std::function<void()> call;
        std::string sentence;
    } rows[] = {
        {"another device's capsule", [&] { GroupCustodyCrypto::openLocalCapsule(capsule, d.b, "family-secrets", "family"); },
         wrongRecipient},
        {"recipient differing from the wrapped root's, even this device's",
         [&] { GroupCustodyCrypto::openLocalCapsule(readdressed, d.b, "family-secrets", "family"); }, invalidCapsule},
        {"outer descriptor changed after sealing",
         [&] { GroupCustodyCrypto::openLocalCapsule(laterOuter, d.a, "family-secrets", "family"); }, invalidCapsule},
        {"another project", [&] { GroupCustodyCrypto::openLocalCapsule(capsule, d.a, "other", "family"); }, wrongProject},
        {"another group", [&] { GroupCustodyCrypto::openLocalCapsule(capsule, d.a, "family-secrets", "other"); }, wrongGroup},
        {"making one for a device no party lists", [&] { GroupCustodyCrypto::makeLocalCapsule(material, d.c, GroupCustodyDate{6}); },
         wrongRecipient},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        EXPECT_EQ(sentenceOf(row.call), row.sentence);
    }
}

// A capsule is the root a device sealed to itself. Anyone who knows B's public key can seal a
// root of their choosing to B under a descriptor that lists B; B must not take it as its own.
TEST(GroupCustodyCrypto, CapsuleSealedByAnotherDeviceIsRefused) {
    CustodyDevices& d = custodyDevices();
    const GroupCustodyRootMaterial chosen = freshMaterial();
    // Makes sure the refusal at the end is not simply due to B missing from the descriptor.
    ASSERT_TRUE(chosen.descriptor.contains(d.b.publicKey().keyID()));
    const SecretBytes payload = GroupCustodyCrypto::Internals::encodePayload(chosen);
    // Device c does the sealing with its own identity, to b's public key; otherwise the capsule is
    // built like one of b's own. What differs is who sealed it.
    const DeviceCustodyCapsule forged(chosen.descriptor, d.b.publicKey().keyID(), d.c.wrap(payload.exposedView(), d.b.publicKey()),
                                      GroupCustodyDate{7});
    // It is well formed in every other respect: B could decrypt it, and it has an id.
    EXPECT_NO_THROW(d.b.unwrap(forged.wrappedRoot));
    EXPECT_NO_THROW(GroupCustodyCrypto::capsuleID(forged));
    EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::openLocalCapsule(forged, d.b, "family-secrets", "family"); }), invalidCapsule);
}

// Fixes the derivation of the wrapping key: HKDF with SHA-256, the root as key, the salt as salt,
// and as info a label, a bar and the purpose. Changing any of these would leave secrets already
// wrapped impossible to open.
TEST(GroupCustodyCrypto, WrappedSecretKeyKnownAnswer) {
    const Bytes root(32, 0x42);
    const Bytes salt = *Hex::decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes expected = testing::runOpenSSL({"kdf", "-binary", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
                                                "hexkey:" + Hex::encode(root), "-kdfopt", "hexsalt:" + Hex::encode(salt), "-kdfopt",
                                                "info:quillmark.group-custody.wrap.v1|db.password", "HKDF"});
    // With -binary the tool writes raw bytes, so the length is 32 and not that of a hex text.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_TRUE(GroupCustodyCrypto::Internals::wrappingKey(root, salt, "db.password").equals(expected));
}

TEST(GroupCustodyCrypto, WrappedSecretsOpenOnlyWithTheirPurposeContextAndRoot) {
    const GroupCustodyRootMaterial material = freshMaterial();
    CountingRandom counting;
    const GroupCustodyWrappedSecret wrapped =
        GroupCustodyCrypto::wrapSecret(viewOf("s"), material, "db.password", viewOf("row-7"), counting);
    // 32 bytes of salt plus 12 of nonce. The ciphertext of the one-byte secret is 17 bytes long
    // because the 16-byte GCM tag is appended to it.
    EXPECT_EQ(counting.drawn, 44u);
    EXPECT_EQ(wrapped.ciphertext.size(), 17u);
    EXPECT_EQ(wrapped.salt.size(), 32u);
    EXPECT_EQ(wrapped.nonce.size(), 12u);
    EXPECT_EQ(exposedText(GroupCustodyCrypto::unwrapSecret(wrapped, material, "db.password", viewOf("row-7"))), "s");

    CountingRandom none;
    // An empty secret and a purpose with a slash are both refused before any randomness is drawn,
    // as the untouched counter shows.
    EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::wrapSecret({}, material, "db.password", {}, none); }), invalidRoot);
    EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::wrapSecret(viewOf("s"), material, "db/password", {}, none); }), invalidRoot);
    EXPECT_EQ(none.drawn, 0u);

    // An empty context, unlike an empty secret, is allowed, and its hash is still recorded.
    const GroupCustodyWrappedSecret emptyContext = GroupCustodyCrypto::wrapSecret(viewOf("s"), material, "p", {});
    EXPECT_EQ(emptyContext.authenticatedContextHash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Clones the material and alters just the descriptor. The root bytes stay the same, so a
    // refusal under such a copy comes from the descriptor being bound to the secret and not from a
    // different key.
    const auto withDescriptor = [&](const std::function<void(GroupCustodyRootDescriptor&)>& alter) {
        GroupCustodyRootMaterial other = material.clone();
        alter(other.descriptor);
        return other;
    };
    const GroupCustodyRootMaterial otherEpoch = withDescriptor([](GroupCustodyRootDescriptor& x) { x.epoch = 2; });
    const GroupCustodyRootMaterial otherTime =
        withDescriptor([](GroupCustodyRootDescriptor& x) { x.createdAt.secondsSinceReferenceDate += 0.5; });
    // Same root, epoch and creation time, but a group reduced to one party. Formation and role are
    // changed along with the party list so that the smaller group is still accepted when the
    // material is made.
    const GroupCustodyRootMaterial fewerDevices = GroupCustodyCrypto::material(
        material.root,
        [] {
            SecretGroup group = custodyGroup();
            group.formation = Formation::singleParty;
            group.parties.pop_back();
            group.parties[0].role = PartyRole::owner;
            return group;
        }(),
        1, material.descriptor.createdAt);
    // A changed salt leads to another wrapping key, while a changed last byte breaks the tag
    // itself. Cut to 16 bytes, the ciphertext is as long as a tag alone, with no room for a
    // secret.
    GroupCustodyWrappedSecret flippedSalt = wrapped, flippedTag = wrapped, tagOnly = wrapped;
    flippedSalt.salt[0] ^= 1;
    flippedTag.ciphertext.back() ^= 1;
    tagOnly.ciphertext.resize(16);

    // Holds references, so the altered secrets and materials above have to stay alive until the
    // loop has run.
    const struct {
        const char* situation;
        const GroupCustodyWrappedSecret& secret;
        const GroupCustodyRootMaterial& under;
        std::string_view purpose;
        std::string_view context;
    } rows[] = {
        {"another context", wrapped, material, "db.password", "row-8"},
        {"another purpose", wrapped, material, "db.password2", "row-7"},
        {"a descriptor of another epoch", wrapped, otherEpoch, "db.password", "row-7"},
        {"a descriptor made at another time", wrapped, otherTime, "db.password", "row-7"},
        {"a descriptor with another party list", wrapped, fewerDevices, "db.password", "row-7"},
        {"a changed salt", flippedSalt, material, "db.password", "row-7"},
        {"a changed tag", flippedTag, material, "db.password", "row-7"},
        {"a tag and no ciphertext", tagOnly, material, "db.password", "row-7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // All rows end in one sentence, so a caller can't learn from it whether the purpose, the
        // context, the root or the data was at fault.
        EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::unwrapSecret(row.secret, row.under, row.purpose, viewOf(row.context)); }),
                  invalidRoot);
    }
}

// The offline kit key uses the same HKDF construction with a label of its own and no purpose. The
// separate label keeps it apart from wrapping keys even if the input key and the salt were equal.
TEST(GroupCustodyCrypto, OfflineKitKeyKnownAnswer) {
    const Bytes recovery(32, 0x07);
    const Bytes salt(32, 0xA5);
    const Bytes expected =
        testing::runOpenSSL({"kdf", "-binary", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "hexkey:" + Hex::encode(recovery),
                             "-kdfopt", "hexsalt:" + Hex::encode(salt), "-kdfopt", "info:quillmark.group-custody.offline-kit.v1", "HKDF"});
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_TRUE(GroupCustodyCrypto::Internals::offlineKitKey(recovery, salt).equals(expected));
}

TEST(GroupCustodyCrypto, OfflineKitOpensOnlyWithItsOwnCode) {
    const GroupCustodyRootMaterial material = freshMaterial();
    const GroupCustodyOfflineKitCreation made = GroupCustodyCrypto::makeOfflineKit(material, 1, GroupCustodyDate{8.5});
    const std::string code(exposedText(made.recoveryCode));
    // 15 characters of prefix plus 43, the length of 32 bytes in base64url without padding. The
    // check below starts at 15 to look at the encoded part alone.
    ASSERT_EQ(code.size(), 58u);
    ASSERT_TRUE(code.starts_with("vt-recovery-v1_"));
    EXPECT_EQ(code.substr(15).find_first_of("=+/"), std::string::npos);
    EXPECT_TRUE(made.kit.kitId.starts_with("gcrk_"));
    // The five-character prefix is followed by 64 more.
    EXPECT_EQ(made.kit.kitId.size(), 69u);

    // The same material, version and date still give another id and salt, because each kit draws
    // its own randomness.
    const GroupCustodyOfflineKitCreation other = GroupCustodyCrypto::makeOfflineKit(material, 1, GroupCustodyDate{8.5});
    EXPECT_NE(other.kit.kitId, made.kit.kitId);
    EXPECT_NE(other.kit.salt, made.kit.salt);

    const auto opens = [&](std::string_view presented) {
        return GroupCustodyCrypto::openOfflineKit(made.kit, presented, "family-secrets", "family").root.equals(material.root);
    };
    EXPECT_TRUE(opens(code));
    // Blanks and a newline around the code are ignored, as when it is pasted; a blank inside it is
    // refused below.
    EXPECT_TRUE(opens(" " + code + "\n"));

    std::string plusSlash = code;
    // Skips the prefix, which contains "-" and "_" itself; replacing those would have the code
    // refused for its prefix instead of its alphabet.
    std::replace(plusSlash.begin() + 15, plusSlash.end(), '-', '+');
    std::replace(plusSlash.begin() + 15, plusSlash.end(), '_', '/');
    if (plusSlash == code) plusSlash[20] = '+';  // a code without "-" or "_" still shows the alphabet
    std::string upper = code;
    // Covers the prefix up to but not including the underscore, so the encoded part keeps its case
    // and only the prefix is wrong.
    std::transform(upper.begin(), upper.begin() + 14, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    const struct {
        const char* situation;
        std::string code;
    } refused[] = {
        {"an inner blank", code.substr(0, 30) + " " + code.substr(30)},
        {"an upper-case prefix", upper},
        {"\"=\" appended", code + "="},
        {"\"+\" and \"/\" for \"-\" and \"_\"", plusSlash},
        {"one character fewer", code.substr(0, 57)},
        {"one character more", code + "A"},
        {"another kit's code", std::string(exposedText(other.recoveryCode))},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.situation);
        EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::openOfflineKit(made.kit, row.code, "family-secrets", "family"); }), invalidRoot);
    }

    CountingRandom none;
    // Versions start at 1. Zero and negative ones are refused before any randomness is drawn.
    for (std::int64_t version : {0, -1}) {
        EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::makeOfflineKit(material, version, {}, none); }), invalidRoot);
    }
    EXPECT_EQ(none.drawn, 0u);
}

// Separates two kinds of refusal: a kit that was changed, and an intact kit that opens with its
// code but belongs to another owner.
TEST(GroupCustodyCrypto, OfflineKitRefusesChangesAndOtherOwners) {
    const GroupCustodyRootMaterial material = freshMaterial();
    const GroupCustodyOfflineKitCreation made = GroupCustodyCrypto::makeOfflineKit(material, 3, GroupCustodyDate{9});
    const std::string code(exposedText(made.recoveryCode));

    GroupCustodyOfflineKit later = made.kit;
    // The manifest is readable in the kit yet bound to it, so moving its date by a second is
    // noticed.
    later.manifest.createdAt.secondsSinceReferenceDate += 1;
    GroupCustodyOfflineKit flipped = made.kit;
    flipped.nonce[0] ^= 1;
    // Only the id changed: the kit would still open with its code.
    GroupCustodyOfflineKit renamed = made.kit;
    // Picks a character that differs from the present one, so the id changes whatever it ended in.
    renamed.kitId.back() = renamed.kitId.back() == '0' ? '1' : '0';
    for (const GroupCustodyOfflineKit* kit : {&later, &flipped, &renamed}) {
        EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::openOfflineKit(*kit, code, "family-secrets", "family"); }), invalidRoot);
    }

    // This kit is opened with its own code, so nothing is wrong with it except its owner, and the
    // sentence names the group.
    const GroupCustodyRootMaterial otherGroupRoot = GroupCustodyCrypto::generate(custodyGroup("friends"), 1, {});
    const GroupCustodyOfflineKitCreation otherGroup = GroupCustodyCrypto::makeOfflineKit(otherGroupRoot, 1, {});
    EXPECT_EQ(sentenceOf([&] {
                  GroupCustodyCrypto::openOfflineKit(otherGroup.kit, exposedText(otherGroup.recoveryCode), "family-secrets", "family");
              }),
              wrongGroup);
    // Here the group and the project both differ. The expected sentence names the project, which
    // shows that it is checked before the group.
    const GroupCustodyRootMaterial otherProjectRoot = GroupCustodyCrypto::generate(custodyGroup("friends", "work"), 1, {});
    const GroupCustodyOfflineKitCreation otherProject = GroupCustodyCrypto::makeOfflineKit(otherProjectRoot, 1, {});
    EXPECT_EQ(sentenceOf([&] {
                  GroupCustodyCrypto::openOfflineKit(otherProject.kit, exposedText(otherProject.recoveryCode), "family-secrets", "family");
              }),
              wrongProject);
    // A descriptor in the manifest that fails its own rules is reported as such.
    GroupCustodyOfflineKit badDescriptor = made.kit;
    // Altering the manifest would also break its authentication, so getting the descriptor's own
    // sentence shows that its rules are checked first. An epoch of 0 breaks those rules.
    badDescriptor.manifest.descriptor.epoch = 0;
    EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::openOfflineKit(badDescriptor, code, "family-secrets", "family"); }), invalidDescriptor);
}

}  // namespace
}  // namespace vantle
