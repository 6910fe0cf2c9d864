/*
 * Pins down how a P-256 device key is named, used for signing, restored from its private scalar
 * and written as JSON. Fresh identities supply keys and signatures, which are then fed back in
 * both intact and damaged. One case also exchanges keys and signatures with the openssl tool
 * through files in a temporary folder, so both directions are held against an independent
 * implementation. The Base64 form the JSON depends on gets its own cases at the end.
 */
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DeviceIdentityError.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/P256.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

using testing::readBytes;
using testing::runOpenSSL;
using testing::TemporaryFolder;
using testing::writeFile;

// An empty string passes too, so the caller checks the length first.
bool isLowerHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(DevicePublicKey, KeyIDIsTheDigestPrefixOfTheStoredBytes) {
    EXPECT_EQ(DevicePublicKey(Bytes{}).keyID(), "devkey_e3b0c44298fc1c149afbf4c8996fb924");
    // Any bytes have a key id, a point or not; the key is never re-encoded first.
    for (const Bytes& bytes : {Bytes(64, 0x04), Bytes(65, 0xff), Bytes{0x04}}) {
        const std::string id = DevicePublicKey(bytes).keyID();
        // Seven characters of prefix plus 32 hex digits, which is 16 bytes of digest.
        EXPECT_EQ(id.size(), 39u);
        EXPECT_EQ(id.substr(0, 7), "devkey_");
        EXPECT_TRUE(isLowerHex(id.substr(7)));
    }
    const DeviceIdentity identity;
    const DeviceIdentity restored(identity.rawPrivateKey().exposedView());
    EXPECT_EQ(restored.publicKey(), identity.publicKey());
    EXPECT_EQ(restored.publicKey().keyID(), identity.publicKey().keyID());
    EXPECT_EQ(identity.publicKey().x963().size(), 65u);
}

TEST(DeviceIdentity, SignaturesAreRawAndBoundToKeyAndData) {
    const DeviceIdentity signer;
    const DeviceIdentity other;
    const Bytes data = bytesOf("quillmark.presence.v1|payload");
    const Bytes signature = signer.sign(data);
    // r and s take 32 bytes each. The test stops here on any other size, because end() - 1 below
    // needs a non-empty buffer.
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(signer.publicKey().isValidSignature(signature, data));
    EXPECT_FALSE(signer.publicKey().isValidSignature(signature, bytesOf("quillmark.presence.v1|payloaD")));
    EXPECT_FALSE(other.publicKey().isValidSignature(signature, data));

    const std::optional<Bytes> der = P256SignatureForm::derFromRaw(signature);
    ASSERT_TRUE(der);
    EXPECT_FALSE(signer.publicKey().isValidSignature(*der, data)) << "a DER signature is refused";
    Bytes shorter(signature.begin(), signature.end() - 1);
    Bytes longer = signature;
    longer.push_back(0);
    EXPECT_FALSE(signer.publicKey().isValidSignature(shorter, data));
    EXPECT_FALSE(signer.publicKey().isValidSignature(longer, data));

    // Keys that are not points can be held, compared and named, but check nothing.
    Bytes offCurve = signer.publicKey().x963();
    // An X has at most two matching Y values, y and p - y, so flipping the lowest bit of Y takes
    // the point off the curve.
    offCurve.back() ^= 0x01;
    Bytes wrongPrefix = signer.publicKey().x963();
    // 0x03 announces a compressed point, which is 33 bytes long, so it contradicts the 65 bytes
    // here.
    wrongPrefix[0] = 0x03;
    for (const Bytes& bad : {Bytes(signer.publicKey().x963().begin() + 1, signer.publicKey().x963().end()), offCurve, wrongPrefix}) {
        EXPECT_FALSE(DevicePublicKey(bad).isValidSignature(signature, data));
    }
}

TEST(DeviceIdentity, AgreesWithTheOpenSSLTool) {
    TemporaryFolder folder("vt-device-openssl");
    const auto key = folder.path() / "key.pem";
    const auto data = folder.path() / "data.bin";
    const auto signatureFile = folder.path() / "signature.der";
    runOpenSSL({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key.string()});
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the c of challenge would become part of the escape.
    const Bytes message = bytesOf(
        "quillmark.verification.sign.v1\x1f"
        "challenge-1");
    writeFile(data, message);
    runOpenSSL({"dgst", "-sha256", "-sign", key.string(), "-out", signatureFile.string(), data.string()});

    // The public point is the last 65 bytes of the key's SubjectPublicKeyInfo.
    const Bytes spki = runOpenSSL({"pkey", "-in", key.string(), "-pubout", "-outform", "DER"});
    ASSERT_GE(spki.size(), 65u);
    const DevicePublicKey publicKey(Bytes(spki.end() - 65, spki.end()));

    const Bytes der = readBytes(signatureFile);
    const std::optional<Bytes> raw = P256SignatureForm::rawFromDER(der);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(publicKey.isValidSignature(*raw, message));
    EXPECT_FALSE(publicKey.isValidSignature(der, message)) << "the tool's own DER form is refused";
    // DER allows one encoding per integer, so going to raw and back must give the tool's exact
    // bytes, including any leading zero that keeps r or s positive.
    EXPECT_EQ(P256SignatureForm::derFromRaw(*raw), der);

    // The scalar of the SEC 1 private key (bytes 7 to 38) rebuilds the same device.
    const Bytes sec1 = runOpenSSL({"ec", "-in", key.string(), "-outform", "DER"});
    ASSERT_GE(sec1.size(), 39u);
    // The seven bytes skipped are the sequence header (2), the version integer (3) and the octet
    // string header (2).
    Bytes scalar(sec1.begin() + 7, sec1.begin() + 39);
    const DeviceIdentity identity(scalar);
    // Wiped before the identity is used, so the signing below also needs the identity to hold its
    // own copy of the scalar.
    wipeBytes(scalar);
    EXPECT_EQ(identity.publicKey(), publicKey);

    // And the tool accepts this device's signature once it is in DER.
    const Bytes ours = identity.sign(message);
    writeFile(signatureFile, *P256SignatureForm::derFromRaw(ours));
    const Bytes verdict = runOpenSSL({"dgst", "-sha256", "-prverify", key.string(), "-signature", signatureFile.string(), data.string()});
    EXPECT_EQ(stringOf(verdict), "Verified OK\n");
}

TEST(DeviceIdentity, StoredKeysOutsideTheScalarRangeAreMalformed) {
    Bytes order = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                   0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
    Bytes belowOrder = order;
    // The order ends in 0x51, so lowering the last byte by one gives n - 1, the largest scalar
    // allowed.
    belowOrder.back() = 0x50;
    const struct {
        const char* situation;
        Bytes raw;
        bool valid;
    } rows[] = {
        {"31 bytes", Bytes(31, 0x11), false},
        {"33 bytes", Bytes(33, 0x11), false},
        {"zero", Bytes(32, 0x00), false},
        {"the group order", order, false},
        {"all ones", Bytes(32, 0xff), false},
        {"one",
         [] {
             Bytes one(32, 0);
             one.back() = 1;
             return one;
         }(),
         true},
        {"n - 1", belowOrder, true},
    };
    for (const auto& row : rows) {
        if (row.valid) {
            EXPECT_NO_THROW(DeviceIdentity{row.raw}) << row.situation;
            continue;
        }
        try {
            DeviceIdentity identity(row.raw);
            // ADD_FAILURE records the failure without throwing. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << row.situation << " was accepted";
        } catch (const DeviceIdentityError& error) {
            EXPECT_EQ(error.kind(), DeviceIdentityError::Case::invalidPublicKey) << row.situation;
            EXPECT_STREQ(error.what(), "The device public key is malformed.") << row.situation;
        }
    }
}

TEST(DevicePublicKey, JSONFormIsOneStandardBase64Member) {
    const DeviceIdentity identity;
    const std::string encoded = BridgeJSON::encodeString(identity.publicKey().toJSON());
    // The bridge encoder writes a solidus escaped.
    std::string base64 = Base64::encode(identity.publicKey().x963());
    // The inserted backslash pushes the slash to at + 1, so the search resumes at at + 2; starting
    // any earlier would find the same slash again without end.
    for (std::size_t at = base64.find('/'); at != std::string::npos; at = base64.find('/', at + 2)) base64.insert(at, "\\");
    EXPECT_EQ(encoded, "{\"x963\":\"" + base64 + "\"}");
    const DevicePublicKey decoded = DevicePublicKey::decode(BridgeJSON::decode(encoded));
    EXPECT_EQ(decoded, identity.publicKey());
    EXPECT_EQ(BridgeJSON::encodeString(decoded.toJSON()), encoded);
    // An unknown member is skipped, and two bytes are enough: decoding does not ask for a point.
    EXPECT_EQ(DevicePublicKey::decode(nlohmann::json::parse(R"({"x963":"AQI=","agreement":"ignored"})")).x963(), (Bytes{0x01, 0x02}));

    // Decoding is strict about the text: the one canonical padded standard form only.
    for (const char* text : {R"({})", R"({"x963":null})", R"({"x963":"AQI"})", R"({"x963":"AQ-_"})", R"({"x963":"AQJ="})",
                             R"({"x963":"AQ I="})", R"({"x963":"AQI=\n"})", R"({"x963":7})"}) {
        // Refused in turn: no member, null, missing padding, the URL-safe alphabet, spare bits
        // that are not zero (J is 001001 and its last two bits are unused), a space, a newline and
        // a number.
        EXPECT_THROW(DevicePublicKey::decode(nlohmann::json::parse(text)), DocumentError) << text;
    }
}

TEST(StandardBase64, RoundTripsEveryTailLength) {
    // Lengths 0 to 3 cover each padding case. The last row reaches both special characters: fb ff
    // splits into 111110, 111111 and 1111 plus two zero bits, giving +, / and 8.
    const struct {
        Bytes bytes;
        const char* text;
    } rows[] = {{{}, ""}, {{0x66}, "Zg=="}, {{0x66, 0x6f}, "Zm8="}, {{0x66, 0x6f, 0x6f}, "Zm9v"}, {{0xfb, 0xff}, "+/8="}};
    for (const auto& row : rows) {
        EXPECT_EQ(Base64::encode(row.bytes), row.text);
        EXPECT_EQ(Base64::decode(row.text), row.bytes) << row.text;
    }
    // Padding that is missing, short, surplus, or followed by more text is refused, and so are
    // spare bits that are not zero (Zh==) and a lone character, which holds only 6 bits.
    for (const char* text : {"Zg", "Zg=", "Zh==", "Z===", "====", "Zm9v=", "Zg==Zg==", "Zm=v"}) {
        EXPECT_FALSE(Base64::decode(text)) << text;
    }
}

}  // namespace
}  // namespace vantle
