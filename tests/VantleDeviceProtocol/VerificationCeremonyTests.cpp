/*
 * Exercises the exchange in which a device proves that it holds both an expected key and the
 * shared credential. A challenge fixes the ids, the nonce and the time; respond computes a MAC
 * from challenge and credential and signs it with the device key; verify weighs the response
 * against the challenge, the credential and the set of expected key ids. The tests recompute the
 * MAC with the openssl tool, alter an honest exchange in many ways, and send both documents
 * through JSON.
 */
#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantleDeviceProtocol/VerificationCeremony.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::runOpenSSL;

// Parsed once at program start and shared by the tests. The literal has to be a date that
// parseDate accepts, since there is no value to take otherwise.
const BridgeDate made = *BridgeJSON::parseDate("2026-04-01T08:00:00Z");

std::string hexOf(ByteView bytes) { return Hex::encode(bytes); }

TEST(VerificationCeremony, MACIsTheDocumentedHKDFAndHMAC) {
    const DeviceIdentity challenger;
    const VerificationChallenge challenge =
        VerificationCeremony::makeChallenge("group-1", "bundle-1", "rk-1", challenger, "challenge-1", Bytes(32, 0x07), made);
    EXPECT_EQ(challenge.challengerKeyID, challenger.publicKey().keyID());
    // The same derivation by the openssl tool: HKDF-SHA256 with an empty salt, then HMAC-SHA256.
    const Bytes keyText = runOpenSSL({"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "key:correct horse", "-kdfopt",
                                      "info:quillmark.verification.mac.v1", "HKDF"});
    // The kdf command prints hex pairs parted by colons, while the hexkey option below wants bare
    // digits. The loop keeps only the digits, in lower case: 0A:F3 becomes 0af3.
    std::string keyHex;
    for (char c : stringOf(keyText)) {
        // The casts to unsigned char matter because isxdigit and tolower are undefined for
        // negative char values.
        if (std::isxdigit(static_cast<unsigned char>(c))) keyHex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // The MAC covers the nonce first, then group, bundle and recovery key id joined by the byte
    // 0x1f: 32 + 7 + 1 + 8 + 1 + 4 = 53 bytes. The separator keeps the ids apart, so moving a
    // letter from the end of one to the start of the next changes the message.
    Bytes message(32, 0x07);
    // The literal is split after the separator because a hex escape swallows the hex digits that
    // follow it: the b of "bundle" would become part of \x1fb.
    for (char c : std::string("group-1\x1f"
                              "bundle-1\x1f"
                              "rk-1"))
        message.push_back(static_cast<std::uint8_t>(c));
    // The key travels as hex because its raw bytes may include a zero, which would cut a command
    // argument short.
    const Bytes mac = runOpenSSL({"dgst", "-sha256", "-binary", "-mac", "HMAC", "-macopt", "hexkey:" + keyHex}, message);
    EXPECT_EQ(hexOf(VerificationCeremony::keyedMAC(challenge, "correct horse")), hexOf(mac));

    // Leaving the nonce out asks for 32 random bytes, whereas an empty nonce that is passed in
    // stays empty. The two are therefore not interchangeable for callers.
    const VerificationChallenge random = VerificationCeremony::makeChallenge("g", "b", "r", challenger, "c", std::nullopt, made);
    EXPECT_EQ(random.nonce.size(), 32u);
    EXPECT_TRUE(VerificationCeremony::makeChallenge("g", "b", "r", challenger, "c", Bytes{}, made).nonce.empty());
}

// The order of the checks in verify is part of what is tested: the expected device comes before
// the signature, and the signature before the MAC. Moving a check changes which outcome a caller
// sees when several things are wrong.
TEST(VerificationCeremony, OutcomesInTheirOrder) {
    const DeviceIdentity challenger;
    const DeviceIdentity responder;
    const DeviceIdentity stranger;
    const std::string credential = "recovery credential";
    const VerificationChallenge challenge =
        VerificationCeremony::makeChallenge("group-1", "bundle-1", "rk-1", challenger, "challenge-1", std::nullopt, made);
    const VerificationResponse response = VerificationCeremony::respond(challenge, credential, responder, made + 5s);
    // A P-256 signature as bare r and s takes 32 bytes each, with no DER framing. The MAC is the
    // full HMAC-SHA256 output.
    EXPECT_EQ(response.signature.size(), 64u);
    EXPECT_EQ(response.mac.size(), 32u);
    const std::set<std::string> expected{responder.publicKey().keyID()};

    using Alter = std::function<void(VerificationResponse&, VerificationChallenge&, std::set<std::string>&)>;
    // Rows that change the group, bundle, recovery key or nonce end in credentialMismatch: the MAC
    // recomputed from the altered challenge differs, while the signature over the MAC that was
    // sent still holds. The early verified rows show that neither the two times nor the challenger
    // key id decides the outcome.
    const struct {
        const char* situation;
        Alter alter;
        VerificationOutcome outcome;
    } rows[] = {
        {"the right device and credential", [](auto&, auto&, auto&) {}, VerificationOutcome::verified},
        {"checked long after",
         [](auto& r, auto& c, auto&) {
             r.completedAt += 1000h;
             c.createdAt -= 1000h;
         },
         VerificationOutcome::verified},
        {"another challenger key id", [](auto&, auto& c, auto&) { c.challengerKeyID = "devkey_other"; }, VerificationOutcome::verified},
        {"an answer to another challenge, all else right", [](auto& r, auto&, auto&) { r.challengeID = "challenge-2"; },
         VerificationOutcome::malformed},
        {"a response schema label changed", [](auto& r, auto&, auto&) { r.schemaVersion = "quillmark.verification-response.v2"; },
         VerificationOutcome::malformed},
        {"a challenge schema label changed", [](auto&, auto& c, auto&) { c.schemaVersion = "x"; }, VerificationOutcome::malformed},
        {"a responder that is not expected", [&](auto&, auto&, auto& keys) { keys = {stranger.publicKey().keyID()}; },
         VerificationOutcome::unknownDevice},
        {"no expected device, even with a broken signature",
         [](auto& r, auto&, auto& keys) {
             // Two things are wrong at once, which makes the order visible: if the signature were
             // checked first, this row would give badSignature.
             keys.clear();
             r.signature.clear();
         },
         VerificationOutcome::unknownDevice},
        {"the MAC altered after signing", [](auto& r, auto&, auto&) { r.mac[0] ^= 0x01; }, VerificationOutcome::badSignature},
        {"a 63-byte signature", [](auto& r, auto&, auto&) { r.signature.pop_back(); }, VerificationOutcome::badSignature},
        {"the responder key swapped for an expected stranger",
         [&](auto& r, auto&, auto& keys) {
             // The stranger also joins the expected ids, or the row would stop at unknownDevice.
             // That way it reaches the signature, which the responder made and the stranger's key
             // cannot confirm.
             r.responderPublicKey = stranger.publicKey();
             keys.insert(stranger.publicKey().keyID());
         },
         VerificationOutcome::badSignature},
        {"another group", [](auto&, auto& c, auto&) { c.groupID = "group-2"; }, VerificationOutcome::credentialMismatch},
        {"another bundle", [](auto&, auto& c, auto&) { c.bundleID = "bundle-2"; }, VerificationOutcome::credentialMismatch},
        {"another recovery key", [](auto&, auto& c, auto&) { c.recoveryKeyID = "rk-2"; }, VerificationOutcome::credentialMismatch},
        {"another nonce", [](auto&, auto& c, auto&) { c.nonce[31] ^= 0x01; }, VerificationOutcome::credentialMismatch},
    };
    for (const auto& row : rows) {
        // Fresh copies for each row, because alter writes into them and a leftover change would
        // distort the rows that follow.
        VerificationResponse r = response;
        VerificationChallenge c = challenge;
        std::set<std::string> keys = expected;
        row.alter(r, c, keys);
        EXPECT_EQ(rawValue(VerificationCeremony::verify(r, c, credential, keys)), rawValue(row.outcome)) << row.situation;
    }

    // The responder signs this MAC itself, so the signature holds. Only the HMAC key differs, as
    // it is derived from the credential.
    const VerificationResponse wrongCredential = VerificationCeremony::respond(challenge, "a guess", responder, made);
    EXPECT_EQ(VerificationCeremony::verify(wrongCredential, challenge, credential, expected), VerificationOutcome::credentialMismatch);
    // A short MAC that is well signed is a mismatch, not a bad signature.
    VerificationResponse shortMAC = response;
    shortMAC.mac.resize(16);
    // Signing again over the 16 remaining bytes is what carries the response past the signature
    // check. With the old signature, made over all 32 bytes, the outcome would be badSignature.
    shortMAC.signature = responder.sign(VerificationCeremony::signingPayload(challenge, shortMAC.mac));
    EXPECT_EQ(VerificationCeremony::verify(shortMAC, challenge, credential, expected), VerificationOutcome::credentialMismatch);
}

TEST(VerificationCeremony, DocumentsRoundTrip) {
    const DeviceIdentity device;
    const VerificationChallenge challenge = VerificationCeremony::makeChallenge("g", "b", "r", device, "id-1", std::nullopt, made);
    const VerificationResponse response = VerificationCeremony::respond(challenge, "credential", device, made);
    // Goes all the way to text and back, so the written form of the byte fields and the date is
    // covered along with the field names.
    EXPECT_EQ(VerificationChallenge::decode(BridgeJSON::decode(BridgeJSON::encodeString(challenge.toJSON()))), challenge);
    EXPECT_EQ(VerificationResponse::decode(BridgeJSON::decode(BridgeJSON::encodeString(response.toJSON()))), response);
    // Raw values match by exact spelling: the capital letter in "Verified" is enough to yield an
    // empty result.
    EXPECT_EQ(fromRawValue<VerificationOutcome>("credential-mismatch"), VerificationOutcome::credentialMismatch);
    EXPECT_FALSE(fromRawValue<VerificationOutcome>("Verified"));
}

}  // namespace
}  // namespace vantle
