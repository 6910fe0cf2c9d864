// Presence key cards and heartbeats: what a receiver accepts and, in which order, what it
// refuses, with the relay error each presenceRefusal carries.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRelayProtocol/PresenceCrypto.h"
#include "VantleRelayProtocol/RelayError.h"
#include "VantleRelayProtocol/RelayWrap.h"
#include "support/StoredEnvelopes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Makes heartbeats and key cards with PresenceCrypto, turns them into stored envelopes, and checks
// which copies a receiver accepts once a part has been changed. A heartbeat is sealed to one
// device and opened with that device's identity, while a key card is decoded with no recipient
// key. Several cases break more than one rule at once, so the sentence returned by presenceRefusal
// shows which check ran first.
constexpr const char* presenceGroupId = "grp_payments";

using testing::stored;

// Has no parties: the party id is handed to makeHeartbeat and makeKeyCard separately, and neither
// needs it to be listed here.
SecretGroup group() {
    SecretGroup g;
    g.id = presenceGroupId;
    g.project = "payments";
    g.displayName = "Payments";
    return g;
}

// Passed in wherever a heartbeat is made or opened, so the limits can be tested to the second
// without waiting.
const BridgeDate presenceNow = BridgeDate(std::chrono::seconds(1'800'000'000));

// The error the call throws, as its kind and sentence; "" when it throws none.
std::string presenceRefusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const RelayError& error) {
        // Only RelayError counts as a refusal. Another exception type passes through and fails the
        // test.
        return error.what();
    }
    return "";
}

// Compared as whole sentences, so a change of wording in the relay errors must be repeated here.
const std::string senderMismatch = "The relay envelope was not from the expected sender";
const std::string signatureInvalid = "The relay envelope signature did not verify";
std::string malformed(const std::string& part) { return "The relay envelope is malformed: " + part; }

// In these tests alice makes the messages and bob receives them. Each test builds its own pair.
struct PresenceDevices {
    DeviceIdentity alice;
    DeviceIdentity bob;
};

// The accepted window is lopsided and includes both ends: from presenceNow - 90 s to presenceNow +
// 120 s.
TEST(PresenceHeartbeat, OpensWithinNinetySecondsOldAndOneHundredTwentyAheadAndNoFurther) {
    PresenceDevices d;
    struct Case {
        std::chrono::seconds age;  // how long before `presenceNow` the heartbeat was made
        bool opens;
    };
    // A negative age lies in the future: -120 s makes the heartbeat at presenceNow + 120 s, which
    // still opens, and one second more does not.
    for (const Case c : {Case{0s, true}, Case{90s, true}, Case{91s, false}, Case{-120s, true}, Case{-121s, false}}) {
        auto heartbeat = PresenceCrypto::makeHeartbeat(group(), "party-alice", d.alice, true, true, {"build=test"}, presenceNow - c.age);
        // makeHeartbeat gives an optional, so this must hold before it is dereferenced for
        // sealing.
        ASSERT_TRUE(heartbeat);
        const auto envelope = stored(PresenceCrypto::sealHeartbeat(*heartbeat, d.alice, d.bob.publicKey()));
        const std::string error = presenceRefusal(
            [&] { (void)PresenceCrypto::openHeartbeat(envelope, d.bob, d.alice.publicKey(), presenceGroupId, presenceNow); });
        EXPECT_EQ(error, c.opens ? "" : malformed("presence heartbeat timestamp")) << c.age.count();
    }
    auto heartbeat = PresenceCrypto::makeHeartbeat(group(), "party-alice", d.alice, true, true, {"build=test"}, presenceNow);
    const auto opened = PresenceCrypto::openHeartbeat(stored(PresenceCrypto::sealHeartbeat(*heartbeat, d.alice, d.bob.publicKey())), d.bob,
                                                      d.alice.publicKey(), presenceGroupId, presenceNow);
    EXPECT_EQ(opened, *heartbeat);
    // With the voice switch on, "voice-receive" is put ahead of the capabilities the caller gave.
    EXPECT_EQ(opened.capabilities, (std::vector<std::string>{"voice-receive", "build=test"}));
    EXPECT_EQ(opened.deviceKeyId, d.alice.publicKey().keyID());
}

TEST(PresenceHeartbeat, AppearingOfflineMakesNoneAndEachHeartbeatHasItsOwnNonceAndMessageId) {
    PresenceDevices d;
    // The fourth argument is the appear-online switch; when it is off there is no heartbeat to
    // seal, rather than one that says offline.
    EXPECT_FALSE(PresenceCrypto::makeHeartbeat(group(), "party-alice", d.alice, false, true, {}, presenceNow));
    const auto first = PresenceCrypto::makeHeartbeat(group(), "party-alice", d.alice, true, false, {}, presenceNow);
    const auto second = PresenceCrypto::makeHeartbeat(group(), "party-alice", d.alice, true, false, {}, presenceNow);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->capabilities.empty());
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(PresenceCrypto::sealHeartbeat(*first, d.alice, d.bob.publicKey()).messageId,
              PresenceCrypto::sealHeartbeat(*second, d.alice, d.bob.publicKey()).messageId);
}

// A heartbeat whose inner group is not the envelope's: the envelope's own checks come first, so
// a forged envelope is refused as such, and only a genuine one reaches the group test.
TEST(PresenceHeartbeat, AnInnerGroupThatDiffersFailsOnlyAfterTheEnvelopeSignatureVerified) {
    // One genuine envelope with a mismatched group inside is opened in four ways, and each answer
    // places one check relative to the others.
    PresenceDevices d;
    auto heartbeat = *PresenceCrypto::makeHeartbeat(group(), "party-alice", d.alice, true, false, {}, presenceNow);
    heartbeat.groupId = "grp_other";
    const Bytes json = BridgeJSON::encode(heartbeat.toJSON());
    // Sealed directly through RelayWrap, so that the envelope is bound to presenceGroupId while
    // the JSON within names grp_other. The message id keeps the "presence-hb-" prefix, without
    // which the group test would not be reached.
    const RelayEnvelope sealed = RelayWrap::seal(json, d.alice, d.bob.publicKey(), presenceGroupId, "presence-hb-" + heartbeat.nonce, 90);
    EXPECT_EQ(presenceRefusal(
                  [&] { (void)PresenceCrypto::openHeartbeat(stored(sealed), d.bob, d.alice.publicKey(), presenceGroupId, presenceNow); }),
              malformed("presence heartbeat group"));
    // Asked for the inner group, the binding no longer holds.
    EXPECT_EQ(
        presenceRefusal([&] { (void)PresenceCrypto::openHeartbeat(stored(sealed), d.bob, d.alice.publicKey(), "grp_other", presenceNow); }),
        signatureInvalid);
    StoredRelayEnvelope forged = stored(sealed);
    // Bob signs exactly the right binding, but the envelope still names alice as its sender, so
    // his signature is checked against her key and fails.
    forged.signature =
        Base64::encode(d.bob.sign(RelayWrap::binding(presenceGroupId, forged.messageId, forged.recipientKeyId, forged.ciphertext)));
    EXPECT_EQ(
        presenceRefusal([&] { (void)PresenceCrypto::openHeartbeat(forged, d.bob, d.alice.publicKey(), presenceGroupId, presenceNow); }),
        signatureInvalid);
    StoredRelayEnvelope renamed = stored(sealed);
    // This change breaks the signature as well, yet the envelope is reported as malformed: the
    // message id's prefix is looked at before the signature.
    renamed.messageId = "presence-key-" + heartbeat.nonce;
    EXPECT_EQ(
        presenceRefusal([&] { (void)PresenceCrypto::openHeartbeat(renamed, d.bob, d.alice.publicKey(), presenceGroupId, presenceNow); }),
        malformed("presence heartbeat envelope"));
}

TEST(PresenceKeyCard, TravelsReadableAndProvesItsKeyWhateverItsUnsignedLabel) {
    PresenceDevices d;
    const PresenceKeyCard card = PresenceCrypto::makeKeyCard(group(), "party-alice", d.alice, "Laptop", 1'800'000'000);
    // Only bob's key id is needed, not his key, because nothing is encrypted to him.
    const RelayEnvelope envelope = PresenceCrypto::keyCardEnvelope(card, d.bob.publicKey().keyID(), 90);
    EXPECT_EQ(envelope.nonce, "presence-key");
    EXPECT_TRUE(envelope.messageId.starts_with("presence-key-"));
    EXPECT_EQ(envelope.senderKeyId, d.alice.publicKey().keyID());
    // The envelope has no signature of its own; it carries the card's, in base64.
    EXPECT_EQ(envelope.signature, Base64::encode(card.signature));
    EXPECT_EQ(envelope.ttlSeconds, 90);
    EXPECT_EQ(PresenceCrypto::decodeKeyCard(stored(envelope)), card);

    // Rewrites the card inside the envelope, as a relay in the middle could.
    auto rewritten = [&](const std::function<void(nlohmann::json&)>& change) {
        // The "ciphertext" is plain base64 over JSON, so it can be read and edited without any
        // key. The envelope's signature is left as it was, which is how a change to a signed field
        // gets noticed.
        nlohmann::json document = nlohmann::json::parse(stringOf(*Base64::decode(envelope.ciphertext)));
        change(document);
        StoredRelayEnvelope changed = stored(envelope);
        changed.ciphertext = Base64::encode(viewOf(document.dump()));
        return changed;
    };
    // The label lies outside what the signature covers, so replacing it or, below, removing it
    // still decodes.
    const auto relabelled = PresenceCrypto::decodeKeyCard(rewritten([](auto& doc) { doc["deviceLabel"] = "Someone else's"; }));
    EXPECT_EQ(relabelled.deviceLabel, "Someone else's");
    EXPECT_EQ(PresenceCrypto::decodeKeyCard(rewritten([](auto& doc) { doc.erase("deviceLabel"); })).publicKey, d.alice.publicKey());

    struct Refused {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        std::string error;
    };
    // Issue time, group and party are all under the signature, so moving the time by a single
    // second is enough to be refused.
    const std::vector<Refused> refused = {
        {"issue time", [](auto& doc) { doc["issuedAtUnix"] = 1'800'000'001; }, signatureInvalid},
        {"group", [](auto& doc) { doc["groupId"] = "grp_other"; }, signatureInvalid},
        {"party", [](auto& doc) { doc["partyId"] = "party-bob"; }, signatureInvalid},
        {"schema", [](auto& doc) { doc["schemaVersion"] = "quillmark.presence-key.v2"; }, malformed("presence key card schema")},
        // Another key with the old signature: the sender key id no longer matches, and that is
        // what is reported, before any signature is looked at.
        {"key", [&](auto& doc) { doc["publicKey"] = nlohmann::json::parse(BridgeJSON::encodeString(d.bob.publicKey().toJSON())); },
         senderMismatch},
    };
    // Every change is applied to a fresh parse of the original envelope, so no case inherits the
    // edit of the one before.
    for (const Refused& c : refused)
        EXPECT_EQ(presenceRefusal([&] { (void)PresenceCrypto::decodeKeyCard(rewritten(c.change)); }), c.error) << c.what;

    StoredRelayEnvelope asHeartbeat = stored(envelope);
    // "presence-key-" is 13 characters long, so the rest of the id is kept and only the prefix
    // says heartbeat.
    asHeartbeat.messageId = "presence-hb-" + envelope.messageId.substr(13);
    EXPECT_EQ(presenceRefusal([&] { (void)PresenceCrypto::decodeKeyCard(asHeartbeat); }), malformed("presence key card envelope"));
    StoredRelayEnvelope notBase64 = stored(envelope);
    // The spaces and the exclamation mark are outside the base64 alphabet, so decoding fails
    // before there is any JSON to read.
    notBase64.ciphertext = "not base64!";
    EXPECT_EQ(presenceRefusal([&] { (void)PresenceCrypto::decodeKeyCard(notBase64); }), malformed("presence key card ciphertext"));
}

// The final envelope is wrong in two ways at once, and the sentence it gets tells which check
// comes first.
TEST(PresenceKeyCard, ASenderMismatchIsReportedBeforeTheSignatureIsChecked) {
    PresenceDevices d;
    PresenceKeyCard card = PresenceCrypto::makeKeyCard(group(), "party-alice", d.alice, std::nullopt, 1'800'000'000);
    card.signature[0] ^= 0x01;  // no longer verifies
    StoredRelayEnvelope envelope = stored(PresenceCrypto::keyCardEnvelope(card, d.bob.publicKey().keyID(), 90));
    // With the right sender id, the damaged signature is the only fault and is the one reported.
    EXPECT_EQ(presenceRefusal([&] { (void)PresenceCrypto::decodeKeyCard(envelope); }), signatureInvalid);
    // From here the sender id is wrong too, and the answer changes to the mismatch although the
    // signature is still damaged.
    envelope.senderKeyId = d.bob.publicKey().keyID();
    EXPECT_EQ(presenceRefusal([&] { (void)PresenceCrypto::decodeKeyCard(envelope); }), senderMismatch);
}

}  // namespace
}  // namespace vantle
