// The public JWK, its key id and the public root, checked against RFC 7515's example key and a key
// openssl makes, with the JWK and RFC 7638 thumbprint computed again by Python's standard library.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hex.h"

#include "InfrastructureFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::textOf;

// x, y and the thumbprint of a point, by Python's standard library alone.
std::vector<std::string> pythonJWKAndThumbprint(ByteView x963) {
    // The point is 65 bytes: the prefix at 0, x at 1 to 32 and y at 33 to 64. RFC 7638 wants the
    // members in the order crv, kty, x, y without white space. The dictionary is written in
    // another order on purpose, and sort_keys with the tight separators restores the required one
    // before hashing. The padding is stripped because base64url in a JWK has none.
    static constexpr const char* script = R"(
import base64, hashlib, json, sys
point = bytes.fromhex(sys.argv[1])
b64 = lambda data: base64.urlsafe_b64encode(data).rstrip(b'=').decode()
jwk = {'kty': 'EC', 'y': b64(point[33:65]), 'crv': 'P-256', 'x': b64(point[1:33])}
members = json.dumps(jwk, separators=(',', ':'), sort_keys=True).encode()
print(jwk['x'], jwk['y'], b64(hashlib.sha256(members).digest()))
)";
    // The point travels as a hex argument, so no binary data passes through a pipe. A failed run
    // is recorded here but doesn't stop the function; the caller then sees too few words.
    const auto result = testing::runTool(testing::debianPython, {"-c", script, Hex::encode(x963)});
    EXPECT_TRUE(testing::succeeded(result)) << textOf(result.standardError);
    std::istringstream words(textOf(result.standardOutput));
    std::vector<std::string> out;
    // Splitting at white space suffices, because base64url text contains none.
    for (std::string word; words >> word;) out.push_back(word);
    return out;
}

TEST(InfrastructureControlPublicJWK, TheJWKAndKeyIdOfKnownKeysMatchAnIndependentComputation) {
    // The RFC's own point: its x and y come back as the RFC writes them.
    const Bytes example = testing::examplePoint();

    // A key openssl makes, its point cut from its SubjectPublicKeyInfo.
    testing::TemporaryFolder folder("vt-infra-jwk");
    // The key lives in a temporary folder and is made anew on each run, so the comparison isn't
    // limited to one well-known point.
    const std::string pem = (folder.path() / "key.pem").string();
    ASSERT_TRUE(testing::succeeded(
        testing::runTool("/usr/bin/openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", pem})));
    const auto spki = testing::runTool("/usr/bin/openssl", {"pkey", "-in", pem, "-pubout", "-outform", "DER"});
    ASSERT_TRUE(testing::succeeded(spki));
    // Guards the subtraction below: end() - 65 on a shorter output would point before its
    // beginning.
    ASSERT_GE(spki.standardOutput.size(), 65u);
    // In a DER SubjectPublicKeyInfo the key bits come last, and for an uncompressed P-256 point
    // they are 1 + 32 + 32 = 65 bytes. The tail of the output is therefore the point itself.
    const Bytes generated(spki.standardOutput.end() - 65, spki.standardOutput.end());

    for (const Bytes& point : {example, generated}) {
        const InfrastructureControlPublicJWK jwk = infrastructureControlPublicJWK(point);
        const std::vector<std::string> expected = pythonJWKAndThumbprint(point);
        // Stops before the indexing below if Python failed or printed something other than its
        // three words.
        ASSERT_EQ(expected.size(), 3u);
        EXPECT_EQ(jwk.crv, "P-256");
        EXPECT_EQ(jwk.kty, "EC");
        EXPECT_EQ(jwk.x, expected[0]);
        EXPECT_EQ(jwk.y, expected[1]);
        EXPECT_EQ(infrastructureControlKeyID(jwk), expected[2]);
        // All three texts encode 32 bytes, hence 43 characters. The second check rules out padding
        // and the two characters of plain base64 that base64url replaces.
        for (const std::string& text : {jwk.x, jwk.y, infrastructureControlKeyID(jwk)}) {
            EXPECT_EQ(text.size(), 43u);
            EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
        }
    }
    // Fixed constants can be used for the RFC's key alone; the openssl key differs on each run and
    // has just Python to be compared with.
    EXPECT_EQ(infrastructureControlPublicJWK(example).x, testing::exampleX);
    EXPECT_EQ(infrastructureControlPublicJWK(example).y, testing::exampleY);

    InfrastructureControlPublicJWK changed = infrastructureControlPublicJWK(example);
    // Choosing 'B' when the character is already 'A' makes sure that x really changes, whatever
    // the key's coordinate is.
    changed.x[5] = changed.x[5] == 'A' ? 'B' : 'A';
    EXPECT_NE(infrastructureControlKeyID(changed), infrastructureControlKeyID(infrastructureControlPublicJWK(example)));
}

TEST(InfrastructureControlPublicJWK, RefusesAnythingButAnUncompressedPointOnTheCurve) {
    const Bytes point = testing::exampleKey().publicKey().x963Representation();
    Bytes prefixed02 = point;
    prefixed02[0] = 0x02;
    Bytes prefixed03 = point;
    prefixed03[0] = 0x03;
    // The first 33 bytes are the prefix and x, which is the length of a compressed point.
    const Bytes compressed(point.begin(), point.begin() + 33);
    // Each value fails on length or prefix. The first two have the right 65 bytes but a prefix of
    // 02 or 03. The last one has the right prefix but 66 bytes. The empty value shows that the
    // prefix isn't read without a look at the length.
    for (const Bytes& bytes : {prefixed02, prefixed03, compressed, Bytes{}, Bytes(66, 0x04)}) {
        try {
            (void)infrastructureControlPublicJWK(bytes);
            ADD_FAILURE() << bytes.size();
        } catch (const InfrastructureControlError& error) {
            EXPECT_EQ(error.message(), "Infrastructure-control public key is not an uncompressed P-256 point");
        }
    }
    Bytes offCurve = point;
    // Flips the lowest bit of y and leaves length and prefix correct, so this input passes the
    // shape check and reaches the check of the curve. That refusal is a CryptoError, so a caller
    // that handles only InfrastructureControlError doesn't catch it.
    offCurve[64] ^= 0x01;
    EXPECT_THROW((void)infrastructureControlPublicJWK(offCurve), CryptoError) << "the platform's own refusal passes on";
}

TEST(InfrastructureControlBase64URL, ReadsOnlyTheCanonicalUnpaddedText) {
    // Two characters carry 12 bits: eight for the byte and four spare ones, which are zero in
    // "AA".
    EXPECT_EQ(InfrastructureControlBase64URL::decode("AA"), Bytes{0});
    // Empty text is a valid encoding of no bytes. The caller has to check the length if it needs a
    // value.
    EXPECT_EQ(InfrastructureControlBase64URL::decode(""), Bytes{});
    // The characters stand for 62, 63 and 60, in bits 111110 111111 111100. The first sixteen bits
    // are fb ff and the two left over are zero.
    EXPECT_EQ(InfrastructureControlBase64URL::decode("-_8"), (Bytes{0xfb, 0xff}));
    // "AB" would decode to the same byte as "AA" but has a spare bit set; accepting it would give
    // one value two spellings. A single "A" has six bits, too few for a byte. Padding, the plain
    // base64 characters and white space are refused as well.
    for (const char* refused : {"AA==", "AB", "+_8", "/_8", "A A", "AA\n", "A"})
        EXPECT_FALSE(InfrastructureControlBase64URL::decode(refused)) << refused;
    EXPECT_EQ(InfrastructureControlBase64URL::encode(Bytes{0xfb, 0xff}), "-_8");
}

TEST(InfrastructureControlPublicRoot, IsBuiltFromThePublicKeyAndReadsBack) {
    const Bytes point = testing::examplePoint();
    const auto root = InfrastructureControlPublicRoot::fromPublicKey(point, InfrastructureControlIdentityProtection::tpm2UserPresence);
    // The key id is derived from the point, so a root built this way can't carry an id that
    // belongs to another key.
    EXPECT_EQ(root.keyId, infrastructureControlKeyID(infrastructureControlPublicJWK(point)));
    const std::string encoded = BridgeJSON::encodeString(root.toJSON());
    // The encoder writes the slash in the schema name as \/ and sorts the members. Both are part
    // of the exact text, though a JSON reader gets a plain slash back.
    EXPECT_EQ(encoded, "{\"algorithm\":\"ES256\",\"jwk\":{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + std::string(testing::exampleX) +
                           "\",\"y\":\"" + std::string(testing::exampleY) + "\"},\"keyId\":\"" + root.keyId +
                           "\",\"protection\":\"tpm2\",\"purpose\":\"Authorize infrastructure token signer enrollment, revocation, and "
                           "recovery\",\"schemaVersion\":\"vantle.infrastructure-control-public-root\\/v1\"}");
    EXPECT_EQ(InfrastructureControlPublicRoot::fromJSON(BridgeJSON::decode(encoded)), root);

    // The same point under another protection gives an unequal root with the same key id. The id
    // covers the JWK alone, so matching ids say nothing about how the key is held.
    const auto testRoot = InfrastructureControlPublicRoot::fromPublicKey(point, InfrastructureControlIdentityProtection::syntheticTestKey);
    EXPECT_NE(testRoot, root);
    EXPECT_EQ(testRoot.keyId, root.keyId);

    nlohmann::json missing = BridgeJSON::decode(encoded);
    // The purpose is required when reading: it isn't filled in with the known text when it is
    // missing.
    missing.erase("purpose");
    EXPECT_THROW(InfrastructureControlPublicRoot::fromJSON(missing), DocumentError);
}

}  // namespace
}  // namespace vantle
