/*
 * Tests the access and auth documents that two devices exchange, from the exact bytes that get
 * signed to the JSON they travel in. The verification tables take a signed document, change one
 * field in a copy and check whether it still verifies, so together they record which fields the
 * signatures cover. An answer is verified against its request, because the nonce it signs is read
 * from there. The tables also keep the older request and grant shapes verifying beside the current
 * ones. The last test exchanges signatures with the openssl tool in both directions, so the
 * library is not checked against itself alone.
 */
#include "AssistFixtures.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantleAssistProtocol/AssistProtocolError.h"
#include "VantlePlatform/Crypto/P256.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::at;
using testing::countingNonce;
using testing::fixedSeconds;
using testing::textThenNonce;

constexpr const char* peerKeyId = "devkey_00112233445566778899aabbccddeeff";
// This key enters the main payload as plain text but the authorization payload as a SHA-256
// digest, so changing it means updating the text and recomputing the second digest in the table.
constexpr const char* peerSshKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB6o operator@laptop";

// The expected bytes are spelled out as literals. A signature made on another device covers
// exactly these bytes, so a moved separator or a reordered element would stop existing signatures
// from verifying, even if building and verifying here still agreed with each other.
TEST(AccessDocuments, PayloadsAreTheKnownBytes) {
    const Bytes nonce = countingNonce();
    struct Case {
        const char* name;
        Bytes actual;
        std::string expectedText;
    };
    // The connection is all or nothing here: with withConnection false, all six of its elements
    // are absent. The three approved cases pass the same host key and account, so the form alone
    // decides whether those are written.
    const auto grantPayload = [&](AccessGrant::PayloadForm form, bool approved, std::int64_t expires, bool withConnection) {
        const auto text = [&](const char* value) { return withConnection ? std::optional<std::string>(value) : std::nullopt; };
        return AccessGrant::signingPayload(form, "access-v2-req-1", approved, at(expires), text("connector.example"),
                                           withConnection ? std::optional<std::int64_t>(49342) : std::nullopt, text("vidaze"),
                                           text("ssh-ed25519 AAAAtunnel"), text("ana"), text("ssh-ed25519 AAAAhost"), nonce);
    };
    // The leading label differs between document kinds, so a signature over one kind's payload
    // does not verify as another's. In the current grant form an absent element keeps its
    // separator, so the elements after it do not shift position.
    const std::vector<Case> cases = {
        {"main", AccessRequest::signingPayload("access-v2-req-1", "grp-7", peerKeyId, peerSshKey, nonce),
         "quillmark.access-request.v1|access-v2-req-1|grp-7|devkey_00112233445566778899aabbccddeeff|"
         "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB6o operator@laptop|"},
        {"rendezvous", AccessRequest::rendezvousSigningPayload("access-v2-req-1", "grp-7", peerKeyId, 49342, nonce),
         "quillmark.access-request-rendezvous.v1|access-v2-req-1|grp-7|devkey_00112233445566778899aabbccddeeff|49342|"},
        // The three digests are sha256sum's of "Ana", the key line and "Fix the build".
        {"authorization",
         AccessRequest::authorizationSigningPayload("access-v2-req-1", "grp-7", peerKeyId, "Ana", peerSshKey, "Fix the build", 7,
                                                    at(fixedSeconds), nonce),
         "quillmark.access-request-authorization.v1|access-v2-req-1|grp-7|devkey_00112233445566778899aabbccddeeff|"
         "dea210f058b407db5c1b5ea89b2e42a57221c003dba55e2f1776a75a3254d386|"
         "594af11b82539f714a0b7b4c01f8388c82fdf09ab96afde420cc653b4173ec2f|"
         "0201e6edf2ecdee074810e40fd418a41cfde45419d258943be9c33884684d95f|7|1772357400|"},
        {"grant, current form", grantPayload(AccessGrant::PayloadForm::current, true, 1772962200, true),
         "quillmark.access-grant.v1|access-v2-req-1|true|1772962200|connector.example|49342|vidaze|ssh-ed25519 AAAAtunnel|ana|"
         "ssh-ed25519 AAAAhost|"},
        {"grant without host key", grantPayload(AccessGrant::PayloadForm::withoutHostKey, true, 1772962200, true),
         "quillmark.access-grant.v1|access-v2-req-1|true|1772962200|connector.example|49342|vidaze|ssh-ed25519 AAAAtunnel|ana|"},
        {"grant, oldest form", grantPayload(AccessGrant::PayloadForm::oldest, true, 1772962200, true),
         "quillmark.access-grant.v1|access-v2-req-1|true|1772962200|connector.example|49342|vidaze|ssh-ed25519 AAAAtunnel|"},
        // The refusal's own "|" after its seconds, then the six empty connection elements' "|".
        {"refusal", grantPayload(AccessGrant::PayloadForm::current, false, 1772357500, false),
         "quillmark.access-grant.v1|access-v2-req-1|false|1772357500|||||||"},
        {"auth request", AuthRequest::signingPayload("auth-1", "grp-7", peerKeyId, nonce),
         "quillmark.auth-request.v1|auth-1|grp-7|devkey_00112233445566778899aabbccddeeff|"},
        {"auth response", AuthResponse::signingPayload("auth-1", true, nonce), "quillmark.auth-response.v1|auth-1|true|"},
        {"auth decline", AuthResponse::signingPayload("auth-1", false, nonce), "quillmark.auth-response.v1|auth-1|false|"},
    };
    // The raw nonce follows the last separator directly. Being last, it may contain the
    // separator's byte without shifting an element. The check after this one passes an empty
    // nonce, so its bytes end with the seconds: -1.5 s becomes -1, where rounding down would give
    // -2.
    for (const auto& c : cases) EXPECT_EQ(c.actual, textThenNonce(c.expectedText, nonce)) << c.name;

    // Dates enter as whole seconds truncated toward zero, before 1970 too.
    EXPECT_EQ(AccessRequest::authorizationSigningPayload("i", "g", "k", "", "", "", -3, at(0) - std::chrono::milliseconds(1500), {}),
              bytesOf("quillmark.access-request-authorization.v1|i|g|k|"
                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855|"
                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855|"
                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855|-3|-1|"));
}

// Gives the tests a known starting point: seven days, created at fixedSeconds, port 49342. Pass
// std::nullopt to get a request that has neither a port nor a rendezvous signature.
AccessRequest builtRequest(const DeviceIdentity& requester, std::optional<std::int64_t> port = 49342) {
    return AccessCeremony::buildRequest("grp-7", requester, "Ana", peerSshKey, "Fix the build", 7, "req-1", countingNonce(),
                                        at(fixedSeconds), port);
}

TEST(AccessDocuments, BuildingClampsDaysPrefixesIdsAndSignsWhatIsStored) {
    const DeviceIdentity requester;
    const AccessRequest request = builtRequest(requester);
    // The id was given as "req-1" and buildRequest adds the prefix. It matters for verification,
    // which demands an authorization signature when the id has it.
    EXPECT_EQ(request.id, "access-v2-req-1");
    EXPECT_EQ(request.schemaVersion, "quillmark.access-request.v1");
    EXPECT_EQ(request.requesterKeyId(), requester.publicKey().keyID());
    EXPECT_TRUE(request.verifySignature());
    EXPECT_EQ(request.respondBy(), at(fixedSeconds + 172800));

    struct DaysCase {
        std::int64_t given;
        std::int64_t stored;
    };
    // Days are held to 1 through 3650: 3651 is stored as 3650, while 0, negatives and the smallest
    // 64-bit value become 1. The limits themselves pass unchanged.
    for (const DaysCase c : {DaysCase{0, 1}, {-5, 1}, {1, 1}, {3650, 3650}, {3651, 3650}, {std::numeric_limits<std::int64_t>::min(), 1}}) {
        const auto built =
            AccessCeremony::buildRequest("g", requester, "A", peerSshKey, "r", c.given, "access-v2-x", std::nullopt, at(0), std::nullopt);
        EXPECT_EQ(built.requestedDays, c.stored) << c.given;
        EXPECT_EQ(built.id, "access-v2-x") << "an id with the prefix keeps it once";
        EXPECT_EQ(built.nonce.size(), 32u);
        // The authorization payload contains the days, so signing the given number instead of the
        // stored one would fail here for the clamped cases.
        EXPECT_TRUE(built.verifySignature()) << "the clamped days are what is signed";
    }
}

// The payloads of a request checked one by one, so that a table can say which one a change breaks.
struct SignatureFacts {
    bool main;
    bool rendezvous;
    bool authorization;
};

// Rebuilds the three payloads from the request's current fields and checks each signature against
// the requester's key, because verifySignature() gives one answer for them all. A missing
// signature counts as false here, even where verifySignature() accepts its absence.
SignatureFacts factsOf(const AccessRequest& r) {
    const std::string k = r.requesterKeyId();
    const auto checks = [&](const std::optional<Bytes>& signature, const Bytes& payload) {
        return signature && r.requesterPublicKey.isValidSignature(*signature, payload);
    };
    // The results are in the member order of SignatureFacts. The port is tested before it is
    // dereferenced, so a request without one gives false for rendezvous.
    return {checks(r.signature, AccessRequest::signingPayload(r.id, r.groupId, k, r.sshPublicKey, r.nonce)),
            r.rendezvousPort &&
                checks(r.rendezvousSignature, AccessRequest::rendezvousSigningPayload(r.id, r.groupId, k, *r.rendezvousPort, r.nonce)),
            checks(r.authorizationSignature,
                   AccessRequest::authorizationSigningPayload(r.id, r.groupId, k, r.requesterDisplayName, r.sshPublicKey, r.reason,
                                                              r.requestedDays, r.createdAt, r.nonce))};
}

TEST(AccessDocuments, RequestVerificationTable) {
    const DeviceIdentity requester;
    const AccessRequest base = builtRequest(requester);
    // A request from a sender that predates the authorization signature: no prefix, main and
    // rendezvous signatures only.
    AccessRequest older = base;
    // The id must change before the two signatures below are made, since both payloads contain it.
    // The signatures copied from base cover "access-v2-req-1" and would not match.
    older.id = "req-legacy";
    older.authorizationSignature.reset();
    older.signature =
        requester.sign(AccessRequest::signingPayload(older.id, older.groupId, older.requesterKeyId(), older.sshPublicKey, older.nonce));
    older.rendezvousSignature =
        requester.sign(AccessRequest::rendezvousSigningPayload(older.id, older.groupId, older.requesterKeyId(), 49342, older.nonce));

    struct Case {
        const char* name;
        const AccessRequest& from;
        std::function<void(AccessRequest&)> change;
        bool verifies;
        bool onlyAuthorizationBroken;
    };
    // A port and its rendezvous signature must come together; either one alone fails. The
    // authorization signature may be absent when the id has no prefix, but one that is present
    // must verify, so the main signature put in its place is rejected. Adding 900 ms passes
    // because fixedSeconds is a whole second and the payload drops the fraction.
    const std::vector<Case> cases = {
        {"as built", base, [](AccessRequest&) {}, true, false},
        {"built without a port", base, [&](AccessRequest& r) { r = builtRequest(requester, std::nullopt); }, true, false},
        {"access-v2 id without authorization", base, [](AccessRequest& r) { r.authorizationSignature.reset(); }, false, false},
        {"no prefix, no authorization", older, [](AccessRequest&) {}, true, false},
        {"no prefix, wrong authorization", older, [&](AccessRequest& r) { r.authorizationSignature = base.signature; }, false, false},
        {"port without rendezvous signature", base, [](AccessRequest& r) { r.rendezvousSignature.reset(); }, false, false},
        {"rendezvous signature without port", base, [](AccessRequest& r) { r.rendezvousPort.reset(); }, false, false},
        {"another port", base, [](AccessRequest& r) { r.rendezvousPort = 49343; }, false, false},
        {"changed reason", base, [](AccessRequest& r) { r.reason = "Something else"; }, false, true},
        {"changed display name", base, [](AccessRequest& r) { r.requesterDisplayName = "Mallory"; }, false, true},
        {"changed days", base, [](AccessRequest& r) { r.requestedDays = 8; }, false, true},
        {"created one second later", base, [](AccessRequest& r) { r.createdAt += std::chrono::seconds(1); }, false, true},
        {"created within the same second", base, [](AccessRequest& r) { r.createdAt += std::chrono::milliseconds(900); }, true, false},
        {"changed ssh key", base, [](AccessRequest& r) { r.sshPublicKey += "x"; }, false, false},
        {"another requester key", base, [](AccessRequest& r) { r.requesterPublicKey = DeviceIdentity().publicKey(); }, false, false},
        {"key that is no point", base, [](AccessRequest& r) { r.requesterPublicKey = DevicePublicKey(Bytes(65, 0x04)); }, false, false},
        {"short signature", base, [](AccessRequest& r) { r.signature.pop_back(); }, false, false},
    };
    for (const auto& c : cases) {
        AccessRequest request = c.from;
        c.change(request);
        EXPECT_EQ(request.verifySignature(), c.verifies) << c.name;
        // These changes touch fields that enter the authorization payload alone. With the other
        // two signatures still valid, the rejection can only come from the third.
        if (c.onlyAuthorizationBroken) {
            const SignatureFacts facts = factsOf(request);
            EXPECT_TRUE(facts.main && facts.rendezvous) << c.name;
            EXPECT_FALSE(facts.authorization) << c.name;
        }
    }
    EXPECT_EQ(factsOf(older).authorization, false);
    const AccessRequest portless = builtRequest(requester, std::nullopt);
    const std::string json = BridgeJSON::encodeString(portless.toJSON());
    EXPECT_EQ(json.find("rendezvous"), std::string::npos) << json;
}

TEST(AccessDocuments, GrantsAnswerWithinTheWindowAndVerifyAgainstTheirRequest) {
    const DeviceIdentity requester;
    const DeviceIdentity granter;
    const AccessRequest request = builtRequest(requester);
    const AccessGrantConnection connection{"connector.example", 49342, "vidaze", "ssh-ed25519 AAAAtunnel", "ana", "ssh-ed25519 AAAAhost"};

    // A try block lets both the kind and the message be checked. The window is 48 hours and
    // excludes its end: an answer exactly 172800 seconds after creation fails, while the one below
    // at 172799 succeeds.
    try {
        AccessCeremony::grant(request, true, granter, "Bo", connection, std::nullopt, at(fixedSeconds + 172800));
        ADD_FAILURE() << "a grant at the end of the window must fail";
    } catch (const AssistProtocolError& error) {
        EXPECT_EQ(error.kind(), AssistProtocolError::Case::invalid);
        EXPECT_STREQ(error.what(), "This access request has expired. Ask the requester to send a new one.");
    }
    const AccessGrant approval = AccessCeremony::grant(request, true, granter, "Bo", connection, std::nullopt, at(fixedSeconds + 172799));
    EXPECT_TRUE(approval.verify(request));
    // Seven days are 604800 seconds. They count from the answer and not from the request, so a
    // late answer does not shorten the access.
    EXPECT_EQ(approval.expiresAt, at(fixedSeconds + 172799 + 7 * 86400)) << "the request's own days from the answer";
    EXPECT_EQ(approval.completedAt, at(fixedSeconds + 172799));
    EXPECT_EQ(approval.granterKeyId(), granter.publicKey().keyID());
    // One second after the answer the grant is active. At expiresAt itself it no longer is, so the
    // expiry is exclusive.
    EXPECT_TRUE(approval.isActive(at(fixedSeconds + 172800)));
    EXPECT_FALSE(approval.isActive(approval.expiresAt));

    const AccessGrant given = AccessCeremony::grant(request, true, granter, "Bo", connection, at(5), at(fixedSeconds));
    EXPECT_EQ(given.expiresAt, at(5)) << "a given expiry is taken unbounded";

    // A refusal ignores both the connection and the expiry passed here: it expires at its
    // completion, 60 seconds in, not at 999. Since at(0) is well before that expiry, isActive()
    // returning false there must come from the refusal itself.
    const AccessGrant refusal =
        AccessCeremony::grant(request, false, granter, "Bo", connection, at(fixedSeconds + 999), at(fixedSeconds + 60));
    EXPECT_FALSE(refusal.approved);
    EXPECT_EQ(refusal.expiresAt, refusal.completedAt);
    EXPECT_TRUE(refusal.verify(request));
    EXPECT_FALSE(refusal.isActive(at(0)));
    const std::string refusalJSON = BridgeJSON::encodeString(refusal.toJSON());
    for (const char* key : {"sshHost", "sshPort", "sshUser", "tunnelPublicKey", "localUser", "hostPublicKey"}) {
        EXPECT_EQ(refusalJSON.find(key), std::string::npos) << key;
    }

    // A peer's request may carry days whose seconds do not fit 64 bits.
    AccessRequest huge = request;
    // The largest 64-bit value holds 106751991167300 whole days of seconds. One day more no longer
    // fits, and grant() has to throw instead of wrapping round to a wrong expiry.
    huge.requestedDays = std::numeric_limits<std::int64_t>::max() / 86400 + 1;
    EXPECT_THROW(AccessCeremony::grant(huge, true, granter, "Bo", connection, std::nullopt, at(fixedSeconds)), AssistProtocolError);

    // Grants signed in the two older forms, as earlier granting devices made them.
    const auto signedIn = [&](AccessGrant::PayloadForm form, AccessGrant grant) {
        grant.signature = granter.sign(AccessGrant::signingPayload(form, grant.requestId, grant.approved, grant.expiresAt, grant.sshHost,
                                                                   grant.sshPort, grant.sshUser, grant.tunnelPublicKey, grant.localUser,
                                                                   grant.hostPublicKey, request.nonce));
        return grant;
    };
    AccessGrant middle = approval;
    // The older form leaves the host key out of the payload whether or not the grant has one. It
    // is cleared so that verify() accepts the form: the table shows that a grant of this form with
    // a host key added is rejected, because no signature covers that key.
    middle.hostPublicKey.reset();
    middle = signedIn(AccessGrant::PayloadForm::withoutHostKey, middle);
    AccessGrant oldest = middle;
    oldest.localUser.reset();
    oldest = signedIn(AccessGrant::PayloadForm::oldest, oldest);

    AccessRequest otherNonce = request;
    // One flipped bit is enough, since the nonce is part of the signed bytes. The id stays equal,
    // so this case shows that a matching id does not make a grant valid for a request.
    otherNonce.nonce[0] ^= 1;
    AccessRequest otherId = request;
    otherId.id = "access-v2-req-2";

    struct Case {
        const char* name;
        AccessGrant grant;
        const AccessRequest& against;
        bool verifies;
    };
    const auto changed = [](AccessGrant grant, const std::function<void(AccessGrant&)>& change) {
        change(grant);
        return grant;
    };
    const std::vector<Case> cases = {
        {"current form", approval, request, true},
        {"another nonce", approval, otherNonce, false},
        {"another request id", approval, otherId, false},
        {"a request id that differs, good signature", changed(approval, [](AccessGrant& g) { g.requestId = "access-v2-req-2"; }), otherId,
         false},
        {"form without host key", middle, request, true},
        {"form without host key, a host key added", changed(middle, [](AccessGrant& g) { g.hostPublicKey = "ssh-ed25519 AAAAhost"; }),
         request, false},
        {"oldest form", oldest, request, true},
        {"oldest form, an account added", changed(oldest, [](AccessGrant& g) { g.localUser = "ana"; }), request, false},
        {"flipped approval", changed(approval, [](AccessGrant& g) { g.approved = false; }), request, false},
        {"later expiry", changed(approval, [](AccessGrant& g) { g.expiresAt += std::chrono::seconds(1); }), request, false},
        {"another port", changed(approval, [](AccessGrant& g) { g.sshPort = 49343; }), request, false},
        {"granter name and completion are unsigned",
         changed(approval,
                 [](AccessGrant& g) {
                     // Neither value is an element of the grant payload, so a successful verify()
                     // says nothing about the granter's name or the completion time.
                     g.granterDisplayName = "Eve";
                     g.completedAt = at(0);
                 }),
         request, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.grant.verify(c.against), c.verifies) << c.name;
}

TEST(AccessDocuments, JSONCodingLeavesOutAbsentOptionalsAndReadsNullAsAbsent) {
    const DeviceIdentity requester;
    const DeviceIdentity granter;
    const AccessRequest request = builtRequest(requester);
    const AccessGrant grant = AccessCeremony::grant(
        request, true, granter, "Bo", {"h", 49342, std::nullopt, std::nullopt, "ana", std::nullopt}, std::nullopt, at(fixedSeconds));
    // Equality after the round trip relies on whole-second dates. The same moment with half a
    // second added is refused by decode at the end of this test.
    EXPECT_EQ(AccessRequest::decode(BridgeJSON::decode(BridgeJSON::encode(request.toJSON()))), request);
    EXPECT_EQ(AccessGrant::decode(BridgeJSON::decode(BridgeJSON::encode(grant.toJSON()))), grant);

    nlohmann::json json = BridgeJSON::decode(BridgeJSON::encode(grant.toJSON()));
    EXPECT_FALSE(json.contains("sshUser"));
    // An explicit null for an optional key reads the same as a missing key. For the required keys
    // in the loop below, null is an error.
    json["sshUser"] = nullptr;
    json["unknownKey"] = 1;
    json["schemaVersion"] = "something.else";
    const AccessGrant read = AccessGrant::decode(json);
    EXPECT_FALSE(read.sshUser);
    EXPECT_EQ(read.schemaVersion, "something.else") << "the label is taken unchanged";
    EXPECT_TRUE(read.verify(request)) << "unknown keys and the label are outside the signature";

    for (const char* key : {"requestId", "approved", "granterPublicKey", "expiresAt", "signature", "completedAt"}) {
        nlohmann::json missing = BridgeJSON::decode(BridgeJSON::encode(grant.toJSON()));
        missing[key] = nullptr;
        EXPECT_THROW(AccessGrant::decode(missing), DocumentError) << key;
    }
    nlohmann::json badNonce = BridgeJSON::decode(BridgeJSON::encode(request.toJSON()));
    badNonce["nonce"] = "not base64!";
    EXPECT_THROW(AccessRequest::decode(badNonce), DocumentError);
    nlohmann::json fractionalDate = BridgeJSON::decode(BridgeJSON::encode(request.toJSON()));
    fractionalDate["createdAt"] = "2026-03-01T09:30:00.5Z";
    EXPECT_THROW(AccessRequest::decode(fractionalDate), DocumentError);
}

TEST(AuthDocuments, VerificationTableShowsWhatTheSignaturesCover) {
    const DeviceIdentity requester;
    const DeviceIdentity responder;
    // No nonce is given, so one of 32 bytes is generated. The nonce case in the table indexes byte
    // 31 and depends on that length.
    const AuthRequest request = AuthCeremony::buildRequest("grp-7", requester, "Ana", "deploy", "auth-1", std::nullopt, at(fixedSeconds));
    EXPECT_EQ(request.nonce.size(), 32u);
    EXPECT_EQ(request.schemaVersion, "quillmark.auth-request.v1");

    struct RequestCase {
        const char* name;
        std::function<void(AuthRequest&)> change;
        bool verifies;
    };
    // An auth request has a single signature, over its id, group, key id and nonce. Name, reason
    // and creation time can change unnoticed, unlike in an access request, whose authorization
    // signature covers them.
    const std::vector<RequestCase> requestCases = {
        {"as built", [](AuthRequest&) {}, true},
        {"display name is unsigned", [](AuthRequest& r) { r.requesterDisplayName = "Mallory"; }, true},
        {"reason is unsigned", [](AuthRequest& r) { r.reason = "other"; }, true},
        {"creation time is unsigned", [](AuthRequest& r) { r.createdAt = at(0); }, true},
        {"id", [](AuthRequest& r) { r.id = "auth-2"; }, false},
        {"group", [](AuthRequest& r) { r.groupId = "grp-8"; }, false},
        {"nonce", [](AuthRequest& r) { r.nonce[31] ^= 1; }, false},
        {"key", [](AuthRequest& r) { r.requesterPublicKey = DeviceIdentity().publicKey(); }, false},
        {"empty signature", [](AuthRequest& r) { r.signature.clear(); }, false},
    };
    for (const auto& c : requestCases) {
        AuthRequest changed = request;
        c.change(changed);
        EXPECT_EQ(changed.verifySignature(), c.verifies) << c.name;
    }

    const AuthResponse approval = AuthCeremony::respond(request, true, responder, "Bo", at(fixedSeconds + 30));
    // A decline is signed like an approval and verifies too. A true result from verify() therefore
    // does not mean yes; the approved field has to be read as well.
    const AuthResponse decline = AuthCeremony::respond(request, false, responder, "Bo", at(fixedSeconds + 30));
    AuthRequest otherNonce = request;
    otherNonce.nonce[0] ^= 1;
    AuthRequest otherId = request;
    otherId.id = "auth-2";
    struct ResponseCase {
        const char* name;
        AuthResponse response;
        const AuthRequest& against;
        bool verifies;
    };
    const auto changed = [](AuthResponse r, const std::function<void(AuthResponse&)>& change) {
        change(r);
        return r;
    };
    const std::vector<ResponseCase> responseCases = {
        {"approval", approval, request, true},
        {"decline", decline, request, true},
        {"flipped approval", changed(approval, [](AuthResponse& r) { r.approved = false; }), request, false},
        {"another nonce", approval, otherNonce, false},
        {"another request id", approval, otherId, false},
        {"display name and completion are unsigned",
         changed(approval,
                 [](AuthResponse& r) {
                     r.responderDisplayName = "Eve";
                     r.completedAt = at(1);
                 }),
         request, true},
    };
    for (const auto& c : responseCases) EXPECT_EQ(c.response.verify(c.against), c.verifies) << c.name;

    // Three bytes are accepted, so the 32-byte length belongs to generated nonces and is not
    // enforced on given ones.
    const AuthRequest givenNonce = AuthCeremony::buildRequest("g", requester, "A", "r", "id", Bytes{1, 2, 3}, at(0));
    EXPECT_EQ(givenNonce.nonce, (Bytes{1, 2, 3})) << "a given nonce is taken whatever its length";
    EXPECT_TRUE(givenNonce.verifySignature());
    EXPECT_NE(AuthCeremony::randomNonce(), AuthCeremony::randomNonce());

    EXPECT_EQ(AuthRequest::decode(BridgeJSON::decode(BridgeJSON::encode(request.toJSON()))), request);
    EXPECT_EQ(AuthResponse::decode(BridgeJSON::decode(BridgeJSON::encode(decline.toJSON()))), decline);
    nlohmann::json missing = BridgeJSON::decode(BridgeJSON::encode(request.toJSON()));
    missing.erase("reason");
    EXPECT_THROW(AuthRequest::decode(missing), DocumentError) << "every auth key is required";
}

// The SubjectPublicKeyInfo header of a P-256 key, before its 65-byte point.
const Bytes spkiPrefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                          0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// A mistake shared by the library's signing and verifying would cancel out in a test that uses the
// library for both, so here one side is always the tool. The tool works with DER signatures while
// the documents hold raw ones, and P256SignatureForm converts in each direction.
TEST(PeerDocumentSignatures, AgreeWithTheOpenSSLTool) {
    using testing::readBytes;
    using testing::runOpenSSL;
    using testing::writeFile;
    testing::TemporaryFolder folder("vt-assist-openssl");
    const auto payloadFile = folder.path() / "payload.bin";
    const auto signatureFile = folder.path() / "signature.der";

    // The library's signature over an access request's main payload, checked by the tool.
    const DeviceIdentity requester;
    const AccessRequest request = builtRequest(requester);
    writeFile(payloadFile,
              AccessRequest::signingPayload(request.id, request.groupId, request.requesterKeyId(), request.sshPublicKey, request.nonce));
    writeFile(signatureFile, *P256SignatureForm::derFromRaw(request.signature));
    // The header is 26 bytes long. With the 65-byte point appended it makes a 91-byte key, the
    // same size that is expected of the tool's own key below.
    Bytes spki = spkiPrefix;
    spki.insert(spki.end(), requester.publicKey().x963().begin(), requester.publicKey().x963().end());
    writeFile(folder.path() / "public.der", spki);
    const Bytes verdict = runOpenSSL({"dgst", "-sha256", "-verify", (folder.path() / "public.der").string(), "-keyform", "DER",
                                      "-signature", signatureFile.string(), payloadFile.string()});
    EXPECT_EQ(stringOf(verdict), "Verified OK\n");

    // The tool's signature over an auth request's payload, checked by the library.
    const auto key = folder.path() / "key.pem";
    runOpenSSL({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key.string()});
    const Bytes toolSPKI = runOpenSSL({"pkey", "-in", key.string(), "-pubout", "-outform", "DER"});
    // This is an ASSERT because the last 65 bytes are taken as the point next. With a shorter
    // result that iterator would lie before the start of the buffer.
    ASSERT_EQ(toolSPKI.size(), 91u);
    AuthRequest toolRequest;
    toolRequest.id = "auth-1";
    toolRequest.groupId = "grp-7";
    // The key has to be set before the payload is built, since requesterKeyId() goes into it.
    toolRequest.requesterPublicKey = DevicePublicKey(Bytes(toolSPKI.end() - 65, toolSPKI.end()));
    toolRequest.nonce = countingNonce();
    writeFile(payloadFile,
              AuthRequest::signingPayload(toolRequest.id, toolRequest.groupId, toolRequest.requesterKeyId(), toolRequest.nonce));
    runOpenSSL({"dgst", "-sha256", "-sign", key.string(), "-out", signatureFile.string(), payloadFile.string()});
    // The file now holds the tool's signature in place of the library's from the first half. The
    // result is optional, so it is asserted before it is dereferenced.
    const auto raw = P256SignatureForm::rawFromDER(readBytes(signatureFile));
    ASSERT_TRUE(raw);
    toolRequest.signature = *raw;
    EXPECT_TRUE(toolRequest.verifySignature());
    // The same signature with one signed field changed must fail, which shows that the success
    // above was not a check that accepts everything.
    toolRequest.groupId = "grp-8";
    EXPECT_FALSE(toolRequest.verifySignature());
}

}  // namespace
}  // namespace vantle
