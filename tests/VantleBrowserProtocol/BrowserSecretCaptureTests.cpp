/*
 * Runs a secret capture from both ends: a device begins it and signs a statement, a test connector
 * seals a value for that statement, and the pending capture opens the envelope against a list of
 * pinned sources. A captured value is released only when session, destination, source signature
 * and decryption all agree and the time has not run out. Refusal tests change one side at a time
 * and compare exact sentences, which also fixes the order of the checks. The last tests cover the
 * origin rule and the exact bytes that both kinds of seal authenticate.
 */
#include "VantleBrowserProtocol/BrowserCredentialEnvelope.h"
#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialText.h"
#include "VantleBrowserProtocol/BrowserSecretCapture.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "support/BrowserTestConnector.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using testing::BrowserTestConnector;

// Has the form of a digest but belongs to no registered manifest. Beginning a capture takes no
// registry, so the form is enough here.
const std::string connectorDigest = "sha256:" + std::string(64, 'c');

// Fixes the destination so that tests vary just the device, clock, lifetime in seconds and
// transaction id. The field WEB_APP_API_TOKEN is scoped to the project web-app.
BrowserSecretCapturePending beginCapture(const DeviceIdentity& device, BridgeDate now, double lifetime = 300.0,
                                         const std::string& transactionId = "0d6f3c1e-9a4b-4e8f-8a2d-1b2c3d4e5f60") {
    return BrowserSecretCaptureOperation::begin(device, "session-1", "connector-ns", "acme", "ops@acme.example", connectorDigest,
                                                transactionId, "web-app", "WEB_APP_API_TOKEN", "https://console.acme.example", "#api-token",
                                                "textContent", now, lifetime);
}

// Passes through the encoded text, so the connector works from what the device would send.
nlohmann::json attestationOf(const BrowserSecretCapturePending& pending) {
    return nlohmann::json::parse(BridgeJSON::encodeString(pending.attestation().toJSON()));
}

// Returns the refusal sentence, or "opened" if the body does not throw, even when the body merely
// begins or validates something. Exceptions of other types escape and fail the test.
std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const BrowserCredentialError& error) {
        return error.message();
    }
    return "opened";
}

class BrowserCaptureTest : public ::testing::Test {
protected:
    // Whole seconds keep the lifetime edges exact when times are written to text and read back.
    BridgeDate now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    DeviceIdentity device_;
    BrowserTestConnector::Source source_;
    // Built from source_, so it must stay declared after it: members are initialised in
    // declaration order.
    BrowserSecretCaptureSource pinned_ = BrowserSecretCaptureSource::decode(source_.document());
};

TEST_F(BrowserCaptureTest, BeginSignsAStatementThatVerifiesWithTheDeviceKeyAlone) {
    const BrowserSecretCapturePending pending = beginCapture(device_, now_);
    const nlohmann::json attestation = attestationOf(pending);
    EXPECT_EQ(attestation["version"], "vantle.browser-secret-capture-attestation/v1");
    // The issuer key id is derived from the device's public key, so anyone holding that key can
    // recompute it.
    EXPECT_EQ(attestation["issuerKeyId"], DevicePublicKey::keyID(ByteView(device_.publicKey().x963())));

    // Independently: the device's public key, as the issuer lane publishes it, over the bytes the
    // statement carries.
    const P256PublicKey issuer = BrowserTestConnector::keyOf(
        nlohmann::json::parse(BridgeJSON::encodeString(BrowserSecretCaptureOperation::issuerPublicJWK(device_).toJSON())));
    // The signature covers the statement bytes as carried. They are checked as received, not after
    // decoding and encoding again, which could change them.
    const Bytes statement = BrowserTestConnector::unb64(attestation["statement"]);
    const Bytes signature = BrowserTestConnector::unb64(attestation["signature"]);
    EXPECT_TRUE(issuer.isValidRawSignature(ByteView(signature), ByteView(statement)));
    const DeviceIdentity other;
    // The same signature must fail under another device's key; otherwise the check above would
    // prove little.
    EXPECT_FALSE(P256PublicKey::fromX963(ByteView(other.publicKey().x963())).isValidRawSignature(ByteView(signature), ByteView(statement)));

    const nlohmann::json decoded = BrowserTestConnector::captureStatement(attestation);
    EXPECT_EQ(std::string(statement.begin(), statement.end()), decoded.dump());  // canonical: sorted keys, no whitespace
    EXPECT_EQ(decoded["binding"]["purpose"], "provider-secret-capture");
    EXPECT_EQ(pending.attestation().decodedStatement(now_), pending.statement());

    // Another device's key id on the attestation does not match its statement.
    BrowserSecretCaptureAttestation relabelled = pending.attestation();
    // Changes nothing but the label; statement and signature are still the original ones. The id
    // is compared with the issuer in the statement, so relabelling is noticed.
    relabelled.issuerKeyId = DevicePublicKey::keyID(ByteView(other.publicKey().x963()));
    EXPECT_EQ(refusal([&] { (void)relabelled.decodedStatement(now_); }), "The browser secret capture issuer does not match its statement");
}

TEST_F(BrowserCaptureTest, LifetimeBounds) {
    // Exactly 600 seconds is allowed, one more is not. Zero and negative lifetimes are refused
    // with the same sentence, since such a capture would already be over when it begins.
    EXPECT_NO_THROW((void)beginCapture(device_, now_, 600.0));
    for (const double lifetime : {601.0, 0.0, -5.0}) {
        EXPECT_EQ(refusal([&] { (void)beginCapture(device_, now_, lifetime); }),
                  "The browser secret capture attestation is expired or too long-lived")
            << lifetime;
    }
    // The remaining arguments are short but valid, P_F being in the scope of project p, so the
    // path in the origin is what causes the refusal.
    EXPECT_EQ(refusal([&] {
                  (void)BrowserSecretCaptureOperation::begin(device_, "s", "n", "acme", "a", connectorDigest, "t", "p", "P_F",
                                                             "https://a.example/login", "#t", "inputValue", now_, 300.0);
              }),
              "The browser secret capture origin is not canonical HTTPS");
}

TEST_F(BrowserCaptureTest, TheAppOpensWhatTheConnectorSealedWithinTheLifetime) {
    const BrowserSecretCapturePending pending = beginCapture(device_, now_);
    const std::string envelope = BrowserTestConnector::sealCapture(attestationOf(pending), "typed-secret-value", source_);
    // The default lifetime is 300 seconds: opening works at 299 and is refused at 300, so the
    // expiry moment itself no longer counts.
    EXPECT_EQ(BrowserTestConnector::text(pending.open(viewOf(envelope), pinned_, now_ + std::chrono::seconds(299))), "typed-secret-value");
    // Opening does not use the capture up: a second open within the window works again.
    EXPECT_EQ(BrowserTestConnector::text(pending.open(viewOf(envelope), std::vector{pinned_}, now_)), "typed-secret-value");
    EXPECT_EQ(refusal([&] { (void)pending.open(viewOf(envelope), pinned_, now_ + std::chrono::seconds(300)); }),
              "The browser secret capture attestation is expired or too long-lived");
}

TEST_F(BrowserCaptureTest, RefusedEnvelopes) {
    const BrowserSecretCapturePending pending = beginCapture(device_, now_);
    const nlohmann::json attestation = attestationOf(pending);
    // The clock stays at the moment the capture began, so none of these refusals can come from
    // expiry.
    const auto open = [&](const std::string& envelope, const std::vector<BrowserSecretCaptureSource>& sources) {
        return refusal([&] { (void)pending.open(viewOf(envelope), sources, now_); });
    };
    const std::vector<BrowserSecretCaptureSource> pinned{pinned_};

    BrowserTestConnector::CaptureTweaks anotherKey;
    // Sealed for a different recipient key but otherwise correct and properly signed by the
    // source. The earlier checks pass, and it is decryption that fails.
    anotherKey.recipient = P256KeyAgreementPrivateKey::generate().publicKey();
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", source_, anotherKey), pinned),
              "The browser secret envelope could not be authenticated");

    // A capture begun by another device for the same destination: its envelope is not this one's.
    const DeviceIdentity otherDevice;
    // The other capture has its own transaction id, so its binding differs from this one although
    // project, field and origin are the same. The mismatch is reported before any decryption is
    // tried.
    const BrowserSecretCapturePending elsewhere = beginCapture(otherDevice, now_, 300.0, "1e6f3c1e-9a4b-4e8f-8a2d-1b2c3d4e5f61");
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestationOf(elsewhere), "v", source_), pinned),
              "The browser secret envelope does not match the attested destination");

    BrowserTestConnector::CaptureTweaks otherSession;
    // The session id is changed on the connector's side alone. The namespace case that follows
    // does the same for the other half of the pair.
    otherSession.sessionId = "session-2";
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", source_, otherSession), pinned),
              "The browser secret envelope is not authenticated for this session");
    BrowserTestConnector::CaptureTweaks otherNamespace;
    otherNamespace.namespaceId = "other-ns";
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", source_, otherNamespace), pinned),
              "The browser secret envelope is not authenticated for this session");
    // Each destination field of the sealed binding, changed alone: the envelope was sealed for
    // somewhere else.
    const std::vector<std::pair<std::string, std::string>> otherDestinations = {
        {"transactionId", "1e6f3c1e-9a4b-4e8f-8a2d-1b2c3d4e5f61"},
        {"project", "other-app"},
        {"field", "OTHER_API_TOKEN"},
        {"origin", "https://other.acme.example"},
        {"target", "#other"},
        {"property", "inputValue"},
    };
    for (const auto& [field, value] : otherDestinations) {
        SCOPED_TRACE(field);
        // Declared inside the loop so that each pass starts without overrides and changes a single
        // field.
        BrowserTestConnector::CaptureTweaks elsewhereTweak;
        elsewhereTweak.bindingOverrides = {{field, value}};
        EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", source_, elsewhereTweak), pinned),
                  "The browser secret envelope does not match the attested destination");
    }

    // Changed after the source signed: one character of the ciphertext.
    nlohmann::json tampered = nlohmann::json::parse(BrowserTestConnector::sealCapture(attestation, "v", source_));
    std::string box = tampered["ciphertext"];
    // Picks a letter that differs from the present one, so the text really changes while staying
    // valid base64. The signed source statement still holds the old ciphertext, and the refusal
    // therefore comes before decryption.
    box[0] = box[0] == 'A' ? 'B' : 'A';
    tampered["ciphertext"] = box;
    EXPECT_EQ(open(tampered.dump(), pinned), "The browser secret envelope is not authenticated for this session");

    // Sources: not pinned, pinned twice, a key id that is no identifier, another source's signature.
    BrowserTestConnector::Source stranger;
    // The source is sound and signs with its own key, but no pinned entry has this id. The
    // sentence names the id, so that the user knows which source to add.
    stranger.keyId = "stranger";
    const std::string pinnedPrefix = "The browser capture source";
    const std::string pinnedRest =
        " is not pinned by this trusted connector; add it to the manifest's secretCaptureSources and trust the manifest again";
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", stranger), pinned), pinnedPrefix + " stranger" + pinnedRest);
    // An id that is no plain identifier is left out of the sentence instead of being repeated to
    // the user.
    stranger.keyId = "has space";
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", stranger), pinned), pinnedPrefix + pinnedRest);
    // Exactly one pinned entry must match. Two with the same id are treated like none.
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", source_), {pinned_, pinned_}),
              pinnedPrefix + " source-1" + pinnedRest);
    // The id finds the pinned entry, so the lookup succeeds and the signature check against the
    // pinned key is what fails.
    BrowserTestConnector::Source impostor;  // the pinned key id, another key
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", impostor), pinned),
              "The browser capture source signature is invalid");
    BrowserTestConnector::Source ostrel;
    ostrel.schemaVersion = "ostrel-browser.secret-capture-source-issuer/v1";
    BrowserSecretCaptureSource ostrelPinned = BrowserSecretCaptureSource::decode(ostrel.document());
    BrowserTestConnector::Source labelledDefault;
    // Gives the second source the same key as the pinned one, and both have the default key id.
    // The schema label is then the sole difference, and it alone is enough for refusal.
    labelledDefault.key = ostrel.key.clone();
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", labelledDefault), {ostrelPinned}),
              "The browser capture source attestation is invalid");
    // With the label matching as well the envelope opens, which confirms that the label caused the
    // refusal before.
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", ostrel), {ostrelPinned}), "opened");

    // Sizes.
    EXPECT_EQ(open("", pinned), "The browser secret envelope is empty or too large");
    // One byte above the 32768-byte limit. Size is tested first, or this run of spaces would be
    // reported as invalid JSON.
    EXPECT_EQ(open(std::string(32769, ' '), pinned), "The browser secret envelope is empty or too large");
    // An empty object is valid JSON but lacks the members, and it gets the same sentence as
    // unreadable text.
    EXPECT_EQ(open("{}", pinned), "The browser secret envelope is not valid JSON");
    // The envelope carries its ciphertext twice (once in the signed source statement), so the
    // 32768-byte envelope bound is reached long before the value's 16384-byte rule.
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, std::string(6000, 'v'), source_), pinned), "opened");
    // In base64, 12000 bytes take 16000 characters. Two copies make 32000 before keys, signatures
    // and the other members are added, which pushes the envelope over the limit; with 6000 bytes
    // there is room to spare.
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, std::string(12000, 'v'), source_), pinned),
              "The browser secret envelope is empty or too large");
    // After all the refusals the same pending capture still opens a correct envelope, so failed
    // attempts do not use it up.
    EXPECT_EQ(open(BrowserTestConnector::sealCapture(attestation, "v", source_), pinned), "opened");
}

TEST_F(BrowserCaptureTest, StatementRules) {
    const BrowserSecretCapturePending pending = beginCapture(device_, now_);
    struct Case {
        // Alters a copy of a valid statement in place, so each case breaks or stretches one rule.
        std::function<void(BrowserSecretCaptureStatement&)> change;
        std::string expected;
    };
    // Pairs of rows mark the inclusive limits: 64 characters for the provider, 254 for the
    // account. U+0085 counts as a line break, and property names are case-sensitive. An explicit
    // port 443 is accepted as written, though it is the default for HTTPS. Padded coordinates fail
    // as a malformed key, while well-formed ones off the curve fail as a point.
    const std::vector<Case> cases = {
        {[](auto& s) { s.binding.purpose = "password-fill"; }, "The browser secret capture binding contains an invalid identifier"},
        {[](auto& s) { s.binding.provider = std::string(65, 'p'); }, "The browser secret capture binding contains an invalid identifier"},
        {[](auto& s) { s.binding.provider = std::string(64, 'p'); }, "ok"},
        {[](auto& s) { s.binding.account = std::string(254, 'a'); }, "ok"},
        {[](auto& s) { s.binding.account = std::string(255, 'a'); }, "The browser secret capture destination is invalid"},
        {[](auto& s) { s.binding.account = "a\rb"; }, "The browser secret capture destination is invalid"},
        {[](auto& s) { s.binding.target = "a\u0085b"; }, "The browser secret capture destination is invalid"},
        {[](auto& s) { s.binding.connectorDigest = "sha256:" + std::string(63, 'a'); },
         "The browser secret capture destination is invalid"},
        {[](auto& s) { s.binding.property = "InputValue"; }, "The browser secret capture destination is invalid"},
        {[](auto& s) { s.binding.origin = "https://a.example#x"; }, "The browser secret capture origin is not canonical HTTPS"},
        {[](auto& s) { s.binding.origin = "https://a.example:443"; }, "ok"},
        {[](auto& s) { s.binding.expiresAt = "2026-12-15T22:10:00"; },
         "The browser secret capture attestation is expired or too long-lived"},
        {[](auto& s) { s.recipientPublicKeyJwk.x += "="; }, "The browser secret capture recipient is not a public P-256 key"},
        {[](auto& s) { s.recipientPublicKeyJwk.y = BrowserTestConnector::b64(Bytes(32, 3)); },
         "The browser secret capture recipient point is invalid"},
    };
    for (const Case& testCase : cases) {
        BrowserSecretCaptureStatement statement = pending.statement();
        testCase.change(statement);
        // validate() looks at the content alone. The statement was changed after signing, yet the
        // signature plays no part here.
        const std::string outcome = refusal([&] { statement.validate(now_); });
        // The helper reports success as "opened"; it is renamed because nothing is opened in this
        // test.
        EXPECT_EQ(outcome == "opened" ? "ok" : outcome, testCase.expected);
    }
    const auto expiring = [&](BridgeDate at) {
        BrowserSecretCaptureStatement statement = pending.statement();
        // Written with milliseconds, because the case one millisecond past the limit would
        // otherwise be rounded away.
        statement.binding.expiresAt = BrowserCredentialText::formatInternetDateWithMilliseconds(at);
        return refusal([&] { statement.validate(now_); });
    };
    EXPECT_EQ(expiring(now_ + std::chrono::seconds(600)), "opened");
    // At 600.001 seconds the statement is refused, while exactly 600 passes, so the comparison
    // uses the full precision of the text.
    EXPECT_EQ(expiring(now_ + std::chrono::milliseconds(600001)), "The browser secret capture attestation is expired or too long-lived");
    // An expiry equal to the current time counts as expired, as it does when opening.
    EXPECT_EQ(expiring(now_), "The browser secret capture attestation is expired or too long-lived");
}

// Both seals bind the same fixed bytes the connectors compute: keys in ascending order whatever
// order the binding declares them in, every value as held, the solidus unescaped.
TEST(BrowserCredentialText, ACanonicalOriginIsSchemeHostAndDigitsOfAPort) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com", true},
        {"https://example.com:8443", true},
        {"https://example.com:", true},
        {"https://[::1]", true},
        {"https://[::1]:443", true},
        {"https://[::1]:", true},
        {"https://example.com:84a", false},
        {"https://a:b:c", false},
        {"https://[::1]x", false},
        {"https://[::1", false},
        {"https://[]", false},
        {"https://", false},
        {"https://:443", false},
        {"https://me@example.com", false},
        {"https://example.com/", false},
        {"http://example.com", false},
        {"https://[::1]:4a", false},
        {"https://ex ample.com", false},
    };
    for (const auto& [text, canonical] : cases) EXPECT_EQ(BrowserCredentialText::isCanonicalHTTPSOrigin(text), canonical) << text;
}

TEST(BrowserSealAdditionalData, IsTheConnectorsExactBytes) {
    BrowserSecretCaptureEnvelopePayload payload;
    // The values are given in declaration order, starting with the transaction id, while the
    // expected text has the keys sorted. The target contains quotes and a slash to show that
    // quotes are escaped and the slash is left alone.
    payload.binding =
        BrowserSecretCaptureEnvelopeBinding{"t-1", "web-app", "WEB_APP_TOKEN", "https://a.example", "form \"x\"/input", "inputValue"};
    // Algorithm and version were not set above, so the expected text also fixes the payload's
    // default values. Changing either would make the two ends disagree on the authenticated bytes,
    // and opening would fail.
    const Bytes capture = payload.additionalData();
    EXPECT_EQ(std::string(capture.begin(), capture.end()),
              "{\"algorithm\":\"ECDH-P256+HKDF-SHA256+A256GCM\",\"binding\":{\"field\":\"WEB_APP_TOKEN\",\"origin\":\"https://a.example\","
              "\"project\":\"web-app\",\"property\":\"inputValue\",\"target\":\"form \\\"x\\\"/input\",\"transactionId\":\"t-1\"},"
              "\"version\":\"browser-gateway-secret-envelope/v1\"}");

    BrowserSecretImportRequest request;
    request.version = "v/1";
    request.algorithm = "alg";
    // Twelve distinct short values, so that two members swapped in the encoder would show up in
    // the text. They need not be valid, because building the bytes does not validate the request.
    request.binding = BrowserSecretImportBinding{"k", "s", "ns", "p", "d", "t", "pr", "f", "o", "ta", "pu", "e"};
    const Bytes import = request.canonicalAdditionalData();
    EXPECT_EQ(std::string(import.begin(), import.end()),
              "{\"algorithm\":\"alg\",\"binding\":{\"connectorDigest\":\"d\",\"expiresAt\":\"e\",\"field\":\"f\",\"keyId\":\"k\","
              "\"namespace\":\"ns\",\"origin\":\"o\",\"project\":\"pr\",\"provider\":\"p\",\"purpose\":\"pu\",\"sessionId\":\"s\","
              "\"target\":\"ta\",\"transactionId\":\"t\"},\"version\":\"v/1\"}");
}

// A document is read member by member in its declared order: the first one missing is the one
// the reader names, and a document written is read back as it was.
TEST(BrowserCaptureDocuments, ReadInDeclaredOrderAndRoundTrip) {
    try {
        (void)BrowserSecretCaptureSourceAttestation::decode(nlohmann::json{{"version", "v"}, {"statement", "s"}});
        ADD_FAILURE() << "decoded without its members";
    } catch (const DocumentError& error) {
        // Other members are missing too, but algorithm is declared right after version, so it is
        // the first one the reader fails to find. Reordering the declaration would change this
        // name.
        EXPECT_EQ(error.key(), "algorithm");
    }
    const BrowserSecretCaptureSourceAttestation attestation{"v", "ECDSA-P256-SHA256", "key-1", "c3RhdGVtZW50", "c2ln"};
    // Encodes to text and decodes again; comparing whole values catches a member that is dropped
    // or read into the wrong place.
    EXPECT_EQ(BrowserSecretCaptureSourceAttestation::decode(nlohmann::json::parse(BridgeJSON::encodeString(attestation.toJSON()))),
              attestation);
}

}  // namespace
}  // namespace vantle
