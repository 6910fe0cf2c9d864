// The signed release manifest: its strict reader, its signed bytes, its key id and its check
// against the release key the build carries.

#include "ReleaseSigning.h"

#include "VantleUpdateProtocol/ReleaseManifest.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "support/GoldenCorpus.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::runOpenSSLTool;
using testing::signedManifest;

// "rel_" and the first 8 bytes of openssl's SHA-256 of the key's X9.63 bytes.
std::string keyIdByOpenSSL(const std::filesystem::path& key) {
    // With -binary the tool prints the raw digest, not hex text, so each element is one byte of
    // the SHA-256.
    const Bytes digest = runOpenSSLTool({"dgst", "-sha256", "-binary"}, testing::publicX963ByOpenSSL(key));
    std::string id = "rel_";
    // The size check matters when openssl fails: runOpenSSLTool records the failure but still
    // returns its output, which may be empty. The id is then just the prefix instead of a read
    // past the end.
    for (std::size_t index = 0; index < 8 && index < digest.size(); ++index) {
        // Two hex digits and the terminating NUL. The zero padding in the format keeps byte 0x0a
        // as "0a", so the id is always 4 + 16 characters for a full digest.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[index]);
        id += pair;
    }
    return id;
}

// The members of a manifest as JSON texts, so a case can drop, add or retype any of them.
using Members = std::map<std::string, std::string>;

// Adds the quotes and escapes nothing, so the text must hold no quote, backslash or control
// character.
std::string jsonText(const std::string& text) { return "\"" + text + "\""; }

// The values are complete JSON texts with their quotes, which lets a case replace one by a bare 1
// or null. A new manifest field has to be added here too, or documentOf leaves it out.
Members membersOf(const ReleaseManifest& manifest) {
    return {{"schemaVersion", jsonText(manifest.schemaVersion)},
            {"platform", jsonText(manifest.platform)},
            {"version", jsonText(manifest.version)},
            {"sha256", jsonText(manifest.sha256)},
            {"url", jsonText(manifest.url)},
            {"publicKeyId", jsonText(manifest.publicKeyId)},
            {"signature", jsonText(manifest.signature)}};
}

// Values go in verbatim, in the map's key order. A comma is written only once the text is longer
// than the opening brace, so one member gives {"a":1} and none gives {}.
std::string documentOf(const Members& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) text += (text.size() > 1 ? "," : "") + jsonText(key) + ":" + value;
    return text + "}";
}

class ReleaseManifestTest : public ::testing::Test {
protected:
    // The key id has to come first, because the manifest is signed under it. Googletest builds a
    // new fixture for each test, so a test may change its manifest without touching another's.
    void SetUp() override {
        keyId = keyIdByOpenSSL(testing::testReleaseKeyPath());
        manifest = signedManifest(keyId);
    }
    std::string keyId;
    ReleaseManifest manifest;
};

// Compares the build's key and id with what openssl derives from the key file, so a mistake in the
// project's own hashing or encoding can't confirm itself.
TEST_F(ReleaseManifestTest, TheBuildCarriesTheTestReleaseKeyAndNamesItByItsDigest) {
    const std::optional<P256PublicKey> key = ReleaseTrust::builtInKey();
    ASSERT_TRUE(key.has_value()) << "the test build carries a release key";
    EXPECT_EQ(key->x963Representation(), testing::publicX963ByOpenSSL(testing::testReleaseKeyPath()));
    EXPECT_EQ(ReleaseTrust::publicKeyId(key->x963Representation()), keyId);
    // The id is a digest of whatever bytes it is given, so these 65-byte fills need not be points
    // on the curve. They check the form only: 4 characters of prefix and 16 lower-case hex digits.
    for (std::uint8_t fill : {0x00, 0x04, 0xff}) {
        const std::string id = ReleaseTrust::publicKeyId(Bytes(65, fill));
        EXPECT_EQ(id.size(), 20u);
        EXPECT_TRUE(id.starts_with("rel_"));
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    }
}

TEST_F(ReleaseManifestTest, AManifestSignedByTheReleaseKeyIsAccepted) {
    const ReleaseManifest read = ReleaseManifest::decodeStrict(viewOf(documentOf(membersOf(manifest))));
    EXPECT_EQ(read, manifest);
    EXPECT_TRUE(read.verifyBakedIn());
    EXPECT_TRUE(read.isForThisPlatform());
    // Laid out as a person would write it: the reader takes any JSON text, not only canonical bytes.
    const std::string spaced = "{\n  \"url\" : " + jsonText(manifest.url) + ",\n  \"version\": " + jsonText(manifest.version) +
                               ", \"sha256\": " + jsonText(manifest.sha256) + ", \"signature\": " + jsonText(manifest.signature) +
                               ", \"schemaVersion\": " + jsonText(manifest.schemaVersion) +
                               ", \"publicKeyId\": " + jsonText(manifest.publicKeyId) + ", \"platform\": " + jsonText(manifest.platform) +
                               "\n}\n";
    EXPECT_EQ(ReleaseManifest::decodeStrict(viewOf(spaced)), manifest);
}

TEST_F(ReleaseManifestTest, TheSignedBytesAreTheFixedLabelAndTheFourFieldsJoinedAsTheyStand) {
    // The version contains the separator and the URL contains quotes, so escaping or quoting
    // either field would change the expected text. The exact bytes matter because openssl signs
    // this same payload in signedManifest.
    const Bytes payload = ReleaseManifest::signingPayload("linux", "1.2|3", "ab", "https://x/d?a=\"b\"");
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "vantle.release.v1|linux|1.2|3|ab|https://x/d?a=\"b\"");
}

TEST_F(ReleaseManifestTest, TheReaderRefusesEveryDocumentOutsideTheShape) {
    const Members good = membersOf(manifest);
    struct Case {
        std::string situation;
        std::string document;
    };
    // Each case should be wrong in one way only, so that its refusal can be put down to that. The
    // array, for instance, wraps a document that is valid by itself, and the repeated member is
    // added by cutting off the closing brace of a good one.
    std::vector<Case> cases = {
        {"not JSON", "{\"schemaVersion\":"},
        {"an array", "[" + documentOf(good) + "]"},
        {"a string", jsonText("vantle.release.v1")},
        {"an empty object", "{}"},
        {"a member named twice", documentOf(good).substr(0, documentOf(good).size() - 1) + ",\"url\":\"https://other/\"}"},
    };
    // Seven members, each left out once and retyped five times, give 42 cases.
    for (const auto& [key, value] : good) {
        Members missing = good;
        missing.erase(key);
        cases.push_back({"no " + key, documentOf(missing)});
        for (const char* other : {"1", "true", "null", "[]", "{}"}) {
            Members retyped = good;
            retyped[key] = other;
            cases.push_back({key + " as " + other, documentOf(retyped)});
        }
    }
    // Copies the good members and replaces one, leaving the rest valid. The value must already be
    // a JSON text, so callers wrap strings in jsonText.
    const auto with = [&](const std::string& key, const std::string& value) {
        Members changed = good;
        changed[key] = value;
        return documentOf(changed);
    };
    Members extra = good;
    extra["notes"] = jsonText("");
    cases.push_back({"an eighth member, even an empty one", documentOf(extra)});
    // The object's lookup folds canonically equivalent keys: the Kelvin sign is not the "K" of the name.
    Members kelvin = good;
    // Erasing the real name keeps the count at seven, so a reader that only counted members and
    // then looked them up with folding would accept this document.
    kelvin.erase("publicKeyId");
    kelvin["public\u212AeyId"] = jsonText(keyId);
    cases.push_back({"publicKeyId spelled with a Kelvin sign", documentOf(kelvin)});
    cases.push_back({"another schema", with("schemaVersion", jsonText("vantle.release.v2"))});
    cases.push_back({"the schema in capitals", with("schemaVersion", jsonText("VANTLE.RELEASE.V1"))});
    cases.push_back({"an upper-case digest", with("sha256", jsonText(std::string(64, 'A')))});
    // Seven characters of prefix and 57 digits make 64, the right length, so only the check of the
    // characters can refuse it.
    cases.push_back({"a prefixed digest", with("sha256", jsonText("sha256:" + std::string(57, 'a')))});
    cases.push_back({"a digest of 63 digits", with("sha256", jsonText(std::string(63, 'a')))});
    cases.push_back({"a digest of 65 digits", with("sha256", jsonText(std::string(65, 'a')))});
    cases.push_back({"a key id of 15 after the prefix", with("publicKeyId", jsonText("rel_" + std::string(15, 'a')))});
    cases.push_back({"a key id of 17 after the prefix", with("publicKeyId", jsonText("rel_" + std::string(17, 'a')))});
    cases.push_back({"a key id of another prefix", with("publicKeyId", jsonText("key_" + keyId.substr(4)))});
    cases.push_back({"a signature of 257 bytes", with("signature", jsonText(std::string(257, 'A')))});
    std::string accented = "A";
    // One byte for the A and two for each of the 128 accented letters make 257 bytes but only 129
    // characters: the bound of 256 is counted in bytes.
    for (int count = 0; count < 128; ++count) accented += "\u00e9";
    cases.push_back({"a signature of 257 bytes in 129 characters", with("signature", jsonText(accented))});
    std::string oversized = documentOf(good);
    // Trailing spaces are valid JSON whitespace, so the length is the only thing wrong. The
    // subtraction is unsigned and relies on the good document being shorter than the bound.
    oversized.append(ReleaseManifest::maximumDocumentBytes + 1 - oversized.size(), ' ');
    cases.push_back({"a document one byte over the bound", oversized});

    for (const Case& c : cases) {
        try {
            ReleaseManifest::decodeStrict(viewOf(c.document));
            // Reached only when the reader did not throw. It records the failure and lets the loop
            // go on, so one run names every case that was wrongly accepted.
            ADD_FAILURE() << c.situation << ": accepted";
        } catch (const ReleaseManifestError& error) {
            EXPECT_EQ(error.kind(), ReleaseManifestError::Case::invalidManifest) << c.situation;
            EXPECT_STREQ(error.what(), "The release manifest is invalid.") << c.situation;
        }
    }
}

TEST_F(ReleaseManifestTest, WhatTheReaderAcceptsAtItsBoundsStillNeedsTheReleaseKey) {
    const Members good = membersOf(manifest);
    // Unlike the helper of the previous test, this one quotes the value itself, so it takes plain
    // text.
    const auto read = [&](const std::string& key, const std::string& value) {
        Members changed = good;
        changed[key] = jsonText(value);
        return ReleaseManifest::decodeStrict(viewOf(documentOf(changed)));
    };
    // 256 base64 characters decode to 192 bytes, not the 64 of a raw signature. Verification has
    // to answer false here rather than throw.
    EXPECT_FALSE(read("signature", std::string(256, 'A')).verifyBakedIn()) << "256 bytes are read, but are no signature";
    // The key id is not among the signed bytes, so the signature is still genuine for the release
    // key. Only the comparison of ids can refuse this manifest.
    EXPECT_FALSE(read("publicKeyId", "rel_" + std::string(16, '0')).verifyBakedIn()) << "a well-formed id of another key";
    // The characters after the prefix are counted, not examined.
    EXPECT_NO_THROW(read("publicKeyId", "rel_" + std::string(15, 'z') + "\u00e9"));

    std::string document = documentOf(good);
    // Whitespace outside the members changes no signed field, so the padded document must still
    // verify.
    document.append(ReleaseManifest::maximumDocumentBytes - document.size(), ' ');
    EXPECT_TRUE(ReleaseManifest::decodeStrict(viewOf(document)).verifyBakedIn()) << "a document of exactly the bound is read";
}

TEST_F(ReleaseManifestTest, OnlyTheReleaseKeysSignatureOverTheseVeryFieldsVerifies) {
    testing::TemporaryFolder folder("vt-release");
    const std::filesystem::path otherKey = folder.path() / "other.pem";
    runOpenSSLTool({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", otherKey.string()});

    const std::string& signature = manifest.signature;
    // 64 raw bytes encode to 88 characters, the last two of them padding. The index 85 and the cut
    // to 86 below depend on this, hence the fatal assertions.
    ASSERT_EQ(signature.size(), 88u);
    ASSERT_TRUE(signature.ends_with("=="));
    // The last character before the padding carries 2 bits of the signature and 4 that must be 0.
    std::string strayBits = signature;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 86 characters carry 516 bits for 512 bits of signature. With the 4 spare bits zero the last
    // character is A, Q, g or w, so the next in the alphabet always exists and differs only in a
    // spare bit: a lenient decoder would return the same 64 bytes.
    strayBits[85] = alphabet[alphabet.find(strayBits[85]) + 1];
    std::string urlAlphabet = signature;
    for (char& c : urlAlphabet) c = c == '+' ? '-' : c == '/' ? '_' : c;
    const Bytes raw = *Base64::decode(signature);

    struct Case {
        std::string situation;
        ReleaseManifest manifest;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the valid manifest, so the changes don't add up.
    const auto changed = [&](std::string situation, auto change) {
        ReleaseManifest copy = manifest;
        change(copy);
        cases.push_back({std::move(situation), std::move(copy)});
    };
    changed("another platform", [](ReleaseManifest& m) { m.platform = "linuy"; });
    changed("another version", [](ReleaseManifest& m) { m.version = "0.9.201"; });
    changed("another digest", [](ReleaseManifest& m) { m.sha256[0] = 'b'; });
    changed("another URL", [](ReleaseManifest& m) { m.url += "/"; });
    changed("a signature over other bytes", [&](ReleaseManifest& m) {
        m.signature = Base64::encode(testing::signByOpenSSL(testing::testReleaseKeyPath(), viewOf("vantle.release.v1|linux")));
    });
    // Here the id matches and the signature must fail; in the next case the manifest is consistent
    // in itself and the id must fail.
    changed("a signature by another key under the release key's id", [&](ReleaseManifest& m) { m = signedManifest(keyId, otherKey); });
    changed("a signature by another key under its own id",
            [&](ReleaseManifest& m) { m = signedManifest(keyIdByOpenSSL(otherKey), otherKey); });
    // The signed label is fixed and does not come from this field, so the signature still fits and
    // the schema must be compared separately.
    changed("another schema", [](ReleaseManifest& m) { m.schemaVersion = "vantle.release.v0"; });
    changed("a trailing line feed", [](ReleaseManifest& m) { m.signature += "\n"; });
    changed("a line break inside", [](ReleaseManifest& m) { m.signature.insert(44, "\n"); });
    changed("no padding", [](ReleaseManifest& m) { m.signature.resize(86); });
    changed("stray bits before the padding", [&](ReleaseManifest& m) { m.signature = strayBits; });
    // The same signature in its other standard encoding: only the raw r and s form is accepted.
    changed("the DER form", [&](ReleaseManifest& m) { m.signature = Base64::encode(*P256SignatureForm::derFromRaw(raw)); });
    changed("63 bytes of it", [&](ReleaseManifest& m) { m.signature = Base64::encode(ByteView(raw).first(63)); });
    // A signature without + or / is the same in both alphabets and would rightly verify, so the
    // case is added only when the texts differ. Openssl's ECDSA signatures vary from run to run,
    // so either can happen.
    if (urlAlphabet != signature) changed("the URL alphabet", [&](ReleaseManifest& m) { m.signature = urlAlphabet; });

    // Without this, a manifest that never verified would make all the cases below pass.
    ASSERT_TRUE(manifest.verifyBakedIn());
    for (const Case& c : cases) EXPECT_FALSE(c.manifest.verifyBakedIn()) << c.situation;

    // The platform is the callers' to check: another one verifies, but is not this one.
    const ReleaseManifest forAnother = signedManifest(keyId, testing::testReleaseKeyPath(), "macos");
    EXPECT_TRUE(forAnother.verifyBakedIn());
    // Holds only where the tests run on a platform whose name is not "macos".
    EXPECT_FALSE(forAnother.isForThisPlatform());
}

TEST_F(ReleaseManifestTest, WithoutAReleaseKeyNothingIsTrusted) {
    // The manifest's signature is well-formed base64, but its 64 bytes are one short of an X9.63
    // public key, so decoding alone must not be enough.
    for (const std::string& text : std::vector<std::string>{"", "not base64", "BA==", manifest.signature})
        EXPECT_FALSE(ReleaseTrust::keyFromText(text).has_value()) << text;
    const std::optional<P256PublicKey> key = ReleaseTrust::keyFromText(ReleaseTrust::builtInKeyText());
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(manifest.verify(*key));
}

TEST_F(ReleaseManifestTest, WritesTheSevenFieldsUnderTheirOwnNames) {
    // The values are constants and the signature is not a real one, since a fresh openssl
    // signature would change the stored bytes on each run. All seven fields are strings, so
    // swapping two of them here would still compile.
    ReleaseManifest fixed{std::string(ReleaseManifest::schema),
                          "linux",
                          "0.9.200",
                          std::string(64, 'c'),
                          "https://releases.example/download",
                          "rel_0123456789abcdef",
                          std::string(86, 'A') + "=="};
    const std::string stored = testing::expectGoldenBytes("VantleUpdateProtocol/ReleaseManifest", testing::bridgeBytes(fixed.toJSON()));
    // With no stored bytes there is nothing to read back, and the strict reader would throw.
    if (stored.empty()) return;
    EXPECT_EQ(ReleaseManifest::decodeStrict(viewOf(stored)), fixed);
}

}  // namespace
}  // namespace vantle
