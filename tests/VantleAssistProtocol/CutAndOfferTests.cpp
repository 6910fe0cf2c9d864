/*
 * Checks the cut and tunnel-key-offer documents down to exact bytes: what their signatures cover,
 * when a receiver accepts them, and the wording tied to the hold and fault enums. The acceptance
 * tests build one properly signed document, copy it, change one thing in the copy without signing
 * again, and compare the verdict at a chosen clock time. Time is passed in as an argument, so both
 * edges of an age window can be tested to the second. Device identities and default nonces are
 * fresh on each run, so signatures are compared or verified but never written out as literals.
 */
#include "AssistFixtures.h"
#include "VantleAssistProtocol/AssistCut.h"
#include "VantleAssistProtocol/AssistTunnel.h"
#include "VantleAssistProtocol/AssistProtocolError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::at;
using testing::countingNonce;
using testing::fixedSeconds;
using testing::textThenNonce;

// Used purely as text in the payload tests. A fixed value lets the expected bytes be written in
// full, which a freshly made identity would not allow.
constexpr const char* keyId = "devkey_00112233445566778899aabbccddeeff";
// Has all three fields of a key line: type, body and a one-word comment. The comment matters
// because the offer's payload carries the whole line.
constexpr const char* tunnelKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGtunnel op@mac";

TEST(AssistCut, PayloadHasNoSeparators) {
    const Bytes nonce = countingNonce();
    // The extra 999 ms must vanish: the payload carries whole seconds, cut off and not rounded up,
    // so it still ends in 1772357400 before the nonce.
    EXPECT_EQ(AssistCut::signingPayload("grp-7", "access-v2-req-1", keyId, at(fixedSeconds) + std::chrono::milliseconds(999), nonce),
              textThenNonce("quillmark.assist-cut.v1grp-7access-v2-req-1devkey_00112233445566778899aabbccddeeff1772357400", nonce));
    // Before the epoch the cut goes toward zero: -1.5 s is written as -1, where rounding down
    // would give -2. With an empty nonce nothing follows the number.
    EXPECT_EQ(AssistCut::signingPayload("g", "r", "k", at(0) - std::chrono::milliseconds(1500), {}),
              bytesOf("quillmark.assist-cut.v1grk-1"));
}

TEST(AssistCut, AuthorizationChecksLabelSignatureAgeAndIssuer) {
    const DeviceIdentity issuer;
    const AssistCut cut = AssistCutCeremony::build("grp-7", "access-v2-req-1", issuer, at(fixedSeconds));
    EXPECT_EQ(cut.nonce.size(), 32u);
    // Group, request, issuer and time are the same in both builds, so only the nonce can make the
    // signatures differ.
    EXPECT_NE(AssistCutCeremony::build("grp-7", "access-v2-req-1", issuer, at(fixedSeconds)).signature, cut.signature)
        << "a fresh nonce for every build";
    const std::set<std::string> registered = {issuer.publicKey().keyID()};

    // The label is checked by itself: a cut whose signature covers the constant-label payload
    // but whose document says otherwise is refused.
    AssistCut relabelled = cut;
    // Only the document's field changes. signingPayload takes no label argument, so the old
    // signature still matches the payload, as the check after the loop confirms.
    relabelled.schemaVersion = "quillmark.assist-cut.v2";

    // One call to isAuthorized: the cut, the clock relative to the original cut, the registered
    // key IDs, and the expected verdict.
    struct Case {
        const char* name;
        AssistCut cut;
        std::int64_t nowOffset;  // now - issuedAt, seconds
        std::set<std::string> keys;
        bool authorized;
    };
    // Works on a copy, so a change never leaks into another case. The signature is carried over
    // unchanged, which is why editing a signed field has to be refused.
    const auto changed = [&](const std::function<void(AssistCut&)>& change) {
        AssistCut c = cut;
        change(c);
        return c;
    };
    // Both limits are inclusive: 7 * 86400 = 604800 seconds of age passes and 604801 fails, while
    // a clock one hour behind the issuer passes at -3600 and fails at -3601. The last two cases
    // show the signature's resolution: adding a second changes the signed number, but adding 800
    // ms to a whole second does not, so that cut stays valid.
    const std::vector<Case> cases = {
        {"fresh", cut, 0, registered, true},
        {"exactly seven days old", cut, 604800, registered, true},
        {"one second older", cut, 604801, registered, false},
        {"exactly an hour ahead", cut, -3600, registered, true},
        {"an hour and a second ahead", cut, -3601, registered, false},
        {"another schema label", relabelled, 0, registered, false},
        {"unregistered issuer", cut, 0, {DeviceIdentity().publicKey().keyID()}, false},
        {"no registered devices", cut, 0, {}, false},
        {"changed group", changed([](AssistCut& c) { c.groupId = "grp-8"; }), 0, registered, false},
        {"changed request", changed([](AssistCut& c) { c.requestId = "x"; }), 0, registered, false},
        {"changed nonce", changed([](AssistCut& c) { c.nonce[0] ^= 1; }), 0, registered, false},
        {"another issuer", changed([](AssistCut& c) { c.issuer = DeviceIdentity().publicKey(); }), 0, registered, false},
        {"issued a second later", changed([](AssistCut& c) { c.issuedAt += std::chrono::seconds(1); }), 0, registered, false},
        {"issued later within the second", changed([](AssistCut& c) { c.issuedAt += std::chrono::milliseconds(800); }), 0, registered,
         true},
    };
    for (const auto& c : cases) {
        // The clock is counted from the untouched cut, not from c.cut. A case that moves issuedAt
        // by a second is therefore just one second ahead, well inside the hour, and its refusal
        // must come from the signature.
        EXPECT_EQ(AssistCutCeremony::isAuthorized(c.cut, c.keys, cut.issuedAt + std::chrono::seconds(c.nowOffset)), c.authorized) << c.name;
    }
    // verifySignature covers the label as well as the cryptographic check, so it fails here even
    // though the raw signature below is valid.
    EXPECT_FALSE(relabelled.verifySignature());
    EXPECT_TRUE(relabelled.issuer.isValidSignature(relabelled.signature, AssistCut::signingPayload(relabelled.groupId, relabelled.requestId,
                                                                                                   relabelled.issuer.keyID(),
                                                                                                   relabelled.issuedAt, relabelled.nonce)))
        << "the signature itself is good";

    // A nonce passed by the caller is used as given, even at one byte; the 32-byte length seen
    // above belongs to the generated default.
    const AssistCut given = AssistCutCeremony::build("g", "r", issuer, at(0), Bytes{9});
    EXPECT_EQ(given.nonce, Bytes{9});
    EXPECT_TRUE(given.verifySignature());
    EXPECT_EQ(AssistCut::decode(BridgeJSON::decode(BridgeJSON::encode(cut.toJSON()))), cut);
    // The same JSON decodes in the round trip above, so the erased label is the sole cause of the
    // throw. A missing label is an error and is not filled in with a default.
    nlohmann::json missing = BridgeJSON::decode(BridgeJSON::encode(cut.toJSON()));
    missing.erase("schemaVersion");
    EXPECT_THROW(AssistCut::decode(missing), DocumentError);
}

TEST(AssistHoldReasonAndTunnelFault, NamesAndLinesByteForByte) {
    // Ties each reason to its wire name and to the line shown to the operator.
    struct HoldCase {
        AssistHoldReason reason;
        const char* raw;
        const char* line;
    };
    // "\xE2\x80\x94" is the em dash U+2014.
    const std::vector<HoldCase> holds = {
        {AssistHoldReason::sessionLogUnreadable, "session-log",
         "assist HELD DOWN \xE2\x80\x94 cannot read its session log (locked-computer file protection?)"},
        {AssistHoldReason::grantStoreUnreadable, "grant-store", "assist HELD DOWN \xE2\x80\x94 cannot read its grant store"},
        {AssistHoldReason::embeddedServerUnavailable, "assist-server",
         "assist HELD DOWN \xE2\x80\x94 the signed embedded server will not serve"},
        {AssistHoldReason::tunnelKeyUnavailable, "tunnel-key", "assist HELD DOWN \xE2\x80\x94 the tunnel key is missing or unusable"},
        {AssistHoldReason::other, "other", "assist HELD DOWN \xE2\x80\x94 reason unclassified; read the daemon log on that peer"},
    };
    // ASSERT stops the test on a length mismatch; the loop below indexes the enum list by the
    // table's size and could otherwise read past its end.
    ASSERT_EQ(allAssistHoldReasons.size(), holds.size());
    // Comparing by index also fixes the order of the list, so reordering the enum list fails here
    // even if every name is right.
    for (std::size_t i = 0; i < holds.size(); ++i) {
        EXPECT_EQ(allAssistHoldReasons[i], holds[i].reason);
        EXPECT_EQ(rawValue(holds[i].reason), holds[i].raw);
        EXPECT_EQ(fromRawValue<AssistHoldReason>(holds[i].raw), holds[i].reason);
        EXPECT_EQ(operatorSummary(holds[i].reason), holds[i].line);
    }
    // Matching is exact: case counts, an underscore does not stand for a hyphen, and unknown text
    // gives nullopt and does not fall back to `other`.
    for (const char* unknown : {"", "Tunnel-Key", "tunnel_key"})
        EXPECT_EQ(fromRawValue<AssistHoldReason>(unknown), std::nullopt) << unknown;

    // A fault has two wordings, one for the operator and one for the tenant, so a change to either
    // is caught separately.
    struct FaultCase {
        AssistTunnelFault fault;
        const char* raw;
        const char* operatorLine;
        const char* tenantLine;
    };
    // "\xE2\x86\x92" is the arrow U+2192. A hex escape swallows every hex digit after it, so a
    // line that puts a letter from a to f straight after one needs the literal split in two.
    const std::vector<FaultCase> faults = {
        {AssistTunnelFault::keyNotInstalled, "key-not-installed",
         "TUNNEL REFUSED \xE2\x80\x94 the connector does not admit this peer's tunnel key; run `vantle assist reprovision`",
         "This computer is running and ready, but the connection point has not been set up to accept it yet. It has told your operator "
         "what they need; nothing here needs fixing."},
        {AssistTunnelFault::rendezvousPortBusy, "port-busy",
         "TUNNEL REFUSED \xE2\x80\x94 the rendezvous port is held or not permitted; the connector's session reaper should release it "
         "within a minute. If it persists, another live grant shares the port: `vantle assist status` \xE2\x86\x92 "
         "rendezvousCollisions names the fix",
         "An earlier connection from this computer is still being cleaned up. It should reconnect on its own within a minute."},
        {AssistTunnelFault::rendezvousUnreachable, "unreachable",
         "TUNNEL DOWN \xE2\x80\x94 the rendezvous host did not answer; this is a network condition, not a provisioning problem",
         "This computer cannot reach the connection point right now \xE2\x80\x94 usually the network. It keeps trying."},
        {AssistTunnelFault::hostKeyChanged, "host-key-changed",
         "TUNNEL REFUSED \xE2\x80\x94 the connector's host key changed; investigate before anything is re-provisioned",
         "The connection point's identity changed, so this computer stopped rather than trust it. Tell your operator before doing "
         "anything else."},
        {AssistTunnelFault::unclassified, "unclassified",
         "TUNNEL DOWN \xE2\x80\x94 the reason is unclassified; read the daemon log on that peer",
         "This computer cannot open its connection and could not work out why. Your operator can read the details."},
    };
    // Guards the indexing below in the same way as for the hold reasons.
    ASSERT_EQ(allAssistTunnelFaults.size(), faults.size());
    for (std::size_t i = 0; i < faults.size(); ++i) {
        EXPECT_EQ(allAssistTunnelFaults[i], faults[i].fault);
        EXPECT_EQ(rawValue(faults[i].fault), faults[i].raw);
        EXPECT_EQ(operatorSummary(faults[i].fault), faults[i].operatorLine);
        EXPECT_EQ(tenantSummary(faults[i].fault), faults[i].tenantLine);
    }
    const nlohmann::json beacon = {{"assistTunnelFault", "port-busy"}};
    EXPECT_EQ(requiredEnum<AssistTunnelFault>(beacon, "assistTunnelFault"), AssistTunnelFault::rendezvousPortBusy);
    // "busy" is close to a real name but not one, and the strict reader throws; it does not turn
    // it into `unclassified`.
    EXPECT_THROW(requiredEnum<AssistTunnelFault>(nlohmann::json{{"assistTunnelFault", "busy"}}, "assistTunnelFault"), DocumentError);
}

TEST(AssistTunnelKeyOffer, KeyLines) {
    // A body of nullopt means the whole line is refused.
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> body;
    };
    // Spaces and tabs are trimmed at the ends, but inside the line only spaces separate fields,
    // and there may be two or three of them. A line feed or carriage return is refused even at the
    // end, so it is not trimmed as blank. The NUL case needs its explicit length: 11 for the type,
    // 1 space, 8 for the body, the NUL and the x make 22. Without it the string would stop at the
    // NUL and become a valid line.
    const std::vector<Case> cases = {
        {"type and body", "ssh-ed25519 AAAAbody+/=", "AAAAbody+/="},
        {"one comment word", "ssh-ed25519 AAAAbody op@mac", "AAAAbody"},
        {"runs of spaces, blanks at the ends", " \t  ssh-ed25519    AAAAbody   op@mac \t", "AAAAbody"},
        {"non-ASCII letters and digits", "ssh-ed25519 AAAA\xC3\xA9\xD9\xA3", "AAAA\xC3\xA9\xD9\xA3"},
        {"two comment words", "ssh-ed25519 AAAAbody op @mac", std::nullopt},
        {"another key type", "ssh-rsa AAAAbody", std::nullopt},
        {"type alone", "ssh-ed25519", std::nullopt},
        {"an exclamation mark in the body", "ssh-ed25519 AAAA!body", std::nullopt},
        {"a tab inside is no separator", "ssh-ed25519\tAAAAbody", std::nullopt},
        {"a trailing line feed", "ssh-ed25519 AAAAbody\n", std::nullopt},
        {"a carriage return", "ssh-ed25519 AAAAbody\r", std::nullopt},
        {"a NUL", std::string("ssh-ed25519 AAAAbody\0x", 22), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AssistTunnelKeyOffer::keyBody(c.line), c.body) << c.name;
        // The yes-or-no check must agree with keyBody on every line, or callers of the two would
        // accept different keys.
        EXPECT_EQ(AssistTunnelKeyOffer::isWellFormedTunnelKey(c.line), c.body.has_value()) << c.name;
    }
    // The digest is of the body's text: sha256sum of "AAAAbody".
    for (const char* line : {"ssh-ed25519 AAAAbody one", "ssh-ed25519 AAAAbody two", "ssh-ed25519 AAAAbody"}) {
        // The three lines differ only in their comment, so equal digests show that the comment
        // plays no part.
        EXPECT_EQ(AssistTunnelKeyOffer::connectorKeyDigest(line),
                  std::optional<std::string>("6b7017f6781ff646001564d22e4083b8b338d501c1f9606bdf6bb2ddd0266c5e"))
            << line;
        // The fingerprint is "sha256:" plus the first 12 of the digest's 64 hex digits.
        EXPECT_EQ(AssistTunnelKeyOffer::fingerprint(line), std::optional<std::string>("sha256:6b7017f6781f")) << line;
    }
    EXPECT_EQ(AssistTunnelKeyOffer::fingerprint("ssh-ed25519 AAAAbody one"), AssistTunnelKeyOffer::fingerprint("ssh-ed25519 AAAAbody"));
    EXPECT_EQ(AssistTunnelKeyOffer::fingerprint("ssh-rsa AAAAbody"), std::nullopt);
    // Takes a digest that is already computed and only shortens it: 16 digits go in, the first 12
    // come out, and nothing is hashed.
    EXPECT_EQ(AssistTunnelKeyOffer::shortFingerprint("0123456789abcdef"), "sha256:0123456789ab");
}

TEST(AssistTunnelKeyOffer, PayloadSignatureAndRefusalOrder) {
    const Bytes nonce = countingNonce();
    EXPECT_EQ(AssistTunnelKeyOffer::signingPayload("grp-7", "access-v2-req-1", tunnelKey, "connector.example", 49342, keyId,
                                                   at(fixedSeconds) + std::chrono::milliseconds(500), nonce),
              textThenNonce("quillmark.assist-tunnel-key-offer.v1grp-7access-v2-req-1ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGtunnel "
                            "op@macconnector.example49342devkey_00112233445566778899aabbccddeeff1772357400",
                            nonce));

    const DeviceIdentity issuer;
    const AssistTunnelKeyOffer offer =
        AssistTunnelKeyOfferCeremony::build("grp-7", "access-v2-req-1", tunnelKey, "connector.example", 49342, issuer, at(fixedSeconds));
    EXPECT_TRUE(offer.verifySignature());
    EXPECT_EQ(offer.nonce.size(), 32u);
    EXPECT_EQ(offer.keyFingerprint(), *AssistTunnelKeyOffer::fingerprint(tunnelKey));
    // A try block is used because the message is checked too. If build returns normally,
    // ADD_FAILURE reports it.
    try {
        AssistTunnelKeyOfferCeremony::build("grp-7", "r", "ssh-rsa AAAA", "h", 1, issuer, at(0));
        ADD_FAILURE() << "a malformed key line builds nothing";
    } catch (const AssistProtocolError& error) {
        EXPECT_STREQ(error.what(), "The tunnel public key is not a single well-formed ssh-ed25519 line.");
    }

    const std::set<std::string> granting = {issuer.publicKey().keyID()};
    // Changes a copy and keeps the original signature, like `changed` in the cut test.
    const auto with = [&](const std::function<void(AssistTunnelKeyOffer&)>& change) {
        AssistTunnelKeyOffer o = offer;
        change(o);
        return o;
    };
    using R = AssistTunnelKeyOfferCeremony::OfferRefusal;
    // Holds the receiver's side as well: the grant's group, the key IDs allowed to make offers,
    // and whether the grant is live.
    struct Case {
        const char* name;
        AssistTunnelKeyOffer offer;
        std::int64_t nowOffset;
        const char* grantGroup;
        std::set<std::string> keys;
        bool live;
        std::optional<R> refusal;
    };
    // Cases with two faults fix which one is reported: a malformed key before a bad signature,
    // staleness before the wrong group, a foreign issuer before a missing live grant. The window
    // is one hour both ways, inclusive. An edited comment leaves the fingerprint alone but still
    // breaks the signature, and a wrong schema label is reported as a bad signature too.
    const std::vector<Case> cases = {
        {"installable", offer, 0, "grp-7", granting, true, std::nullopt},
        {"malformed and badly signed", with([](AssistTunnelKeyOffer& o) { o.tunnelPublicKey = "ssh-rsa AAAA"; }), 0, "grp-7", granting,
         true, R::malformedKey},
        {"comment changed", with([](AssistTunnelKeyOffer& o) { o.tunnelPublicKey += "x"; }), 0, "grp-7", granting, true, R::badSignature},
        {"host changed", with([](AssistTunnelKeyOffer& o) { o.rendezvousHost = "other"; }), 0, "grp-7", granting, true, R::badSignature},
        {"port changed", with([](AssistTunnelKeyOffer& o) { o.rendezvousPort = 49343; }), 0, "grp-7", granting, true, R::badSignature},
        {"issued a second later", with([](AssistTunnelKeyOffer& o) { o.issuedAt += std::chrono::seconds(1); }), 1, "grp-7", granting, true,
         R::badSignature},
        {"schema label", with([](AssistTunnelKeyOffer& o) { o.schemaVersion = "x"; }), 0, "grp-7", granting, true, R::badSignature},
        {"an hour old", offer, 3600, "grp-7", granting, true, std::nullopt},
        {"an hour ahead", offer, -3600, "grp-7", granting, true, std::nullopt},
        {"stale and for the wrong group", offer, 3601, "grp-8", granting, true, R::stale},
        {"a second too far ahead", offer, -3601, "grp-7", granting, true, R::stale},
        {"wrong group", offer, 0, "grp-8", granting, true, R::wrongGroup},
        {"foreign issuer, no live grant", offer, 0, "grp-7", {DeviceIdentity().publicKey().keyID()}, false, R::notTheGrantingDevice},
        {"no live grant", offer, 0, "grp-7", granting, false, R::noLiveGrant},
    };
    for (const auto& c : cases) {
        // Counted from the original offer. The case issued a second later uses an offset of 1, so
        // its age is exactly zero and staleness cannot explain the refusal.
        const BridgeDate now = offer.issuedAt + std::chrono::seconds(c.nowOffset);
        EXPECT_EQ(AssistTunnelKeyOfferCeremony::refusal(c.offer, c.grantGroup, c.keys, c.live, now), c.refusal) << c.name;
        // Installable must mean exactly that there is no refusal, so the two calls can never
        // disagree.
        EXPECT_EQ(AssistTunnelKeyOfferCeremony::isInstallable(c.offer, c.grantGroup, c.keys, c.live, now), !c.refusal) << c.name;
    }
    EXPECT_EQ(rawValue(R::notTheGrantingDevice), "not-the-granting-device");
    EXPECT_EQ(AssistTunnelKeyOfferCeremony::summary(R::stale), "the offer is older than an hour, or dated in the future");
    EXPECT_EQ(AssistTunnelKeyOffer::decode(BridgeJSON::decode(BridgeJSON::encode(offer.toJSON()))), offer);
}

}  // namespace
}  // namespace vantle
