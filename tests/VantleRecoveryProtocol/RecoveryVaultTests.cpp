/*
 * Pins the recovery vault's formats and refusals: derivation labels, identifiers, additional data,
 * the sealed snapshot's layout, and the shape and authentication of descriptor, manifest and
 * snapshot plaintext. Many tests are tables in which a case spoils some input, runs it through
 * errorOf and compares the exact sentence, so a reworded message or a changed order of checks
 * fails here. They share one sample vault made from the default firstSecrets(), which lets a test
 * derive the vault's keys and sign altered documents. Offline authority is exercised on a
 * hand-built generation, with record texts assembled by string helpers.
 */
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace RecoveryVaultFixture;
namespace Validator = RecoveryVaultContractValidator;

StrictJSONValue text(std::string value) { return StrictJSONValue(std::move(value)); }

// Built once, on the first call, and then shared by the tests through a const reference; whoever
// tampers with a document has to copy it first. Since firstSecrets() gives equal values on each
// call, a test can make its own secrets and they fit this vault.
const RecoveryVaultFirstGeneration& sampleVault() {
    static const RecoveryVaultFirstGeneration vault = buildFirst();
    return vault;
}

// Profile and key hierarchy

TEST(RecoveryVaultProfile, IdentifierChecks) {
    // These checks answer with a bool and don't throw. The wrong ids differ from a good one in a
    // single respect: letter case, 37 characters, 39 characters, or the prefix.
    EXPECT_TRUE(RecoveryVaultProfile::validateVaultId(vaultId));
    EXPECT_FALSE(RecoveryVaultProfile::validateVaultId("vault_0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(RecoveryVaultProfile::validateVaultId(vaultId.substr(0, 37)));
    EXPECT_FALSE(RecoveryVaultProfile::validateVaultId(vaultId + "0"));
    EXPECT_FALSE(RecoveryVaultProfile::validateVaultId("Vault_0123456789abcdef0123456789abcdef"));

    EXPECT_TRUE(RecoveryVaultProfile::validateKeyId(writerKeyId));
    // 44 characters are a complete encoding of 33 bytes, so it is the decoded length that is wrong
    // here, not the encoding.
    EXPECT_FALSE(RecoveryVaultProfile::validateKeyId(writerKeyId + "A"));
    // The key's last byte is 0x1a, so its last character is 'o', 101000 in bits: four data bits
    // and two spare zeros. 'B' is 000001, with a spare bit set. A lenient decoder would still find
    // 32 bytes, but encoding them again ends in 'A', so two texts would name one key.
    std::string notReencoding = writerKeyId;
    notReencoding.back() = 'B';  // sets unused low bits of the last character
    EXPECT_FALSE(RecoveryVaultProfile::validateKeyId(notReencoding));

    // Together with the check below this fixes the maximum as inclusive and zero as outside. The
    // sum needs the maximum to stay below the largest int64 value.
    for (std::int64_t generation : {std::int64_t{0}, std::int64_t{-1}, RecoveryVaultProfile::maximumGeneration + 1}) {
        EXPECT_FALSE(RecoveryVaultProfile::validateGeneration(generation)) << generation;
    }
    EXPECT_TRUE(RecoveryVaultProfile::validateGeneration(RecoveryVaultProfile::maximumGeneration));
}

TEST(RecoveryVaultCrypto, DerivationsCheckTheirInputs) {
    // Both inputs are good; a case replaces one of them, or an id or generation, so the refusal
    // can be traced to that one argument.
    const Bytes key = pattern(32, 1);
    const Bytes salt = pattern(32, 2);
    const Bytes zeroSalt(32, 0);
    const std::string recordId = RecoveryVaultCrypto::recordId(vaultId, "dynamic:infrastructure-break-glass-seed");
    // personalKEK reports with a sentence of its own, while the other derivations share one. The
    // expected text therefore also shows which kind of derivation refused.
    constexpr const char* kdf = "Recovery KDF input is invalid";
    constexpr const char* personal = "Personal recovery KDF input is invalid";
    using namespace RecoveryVaultCrypto;
    struct Case {
        const char* name;
        std::function<void()> derive;
        std::string expected;
    };
    // One past the inclusive maximum; the table also has the maximum itself, which must be
    // accepted.
    const std::int64_t tooLarge = RecoveryVaultProfile::maximumGeneration + 1;
    // Covers an all-zero salt, roots of 31 bytes and a salt of 33, so lengths have to match
    // exactly and not just reach a minimum. The derived keys are dropped, since only the outcome
    // counts.
    const Case cases[] = {
        {"personal, zero salt", [&] { personalKEK(key, zeroSalt, vaultId); }, personal},
        {"personal, short root", [&] { personalKEK(pattern(31, 1), salt, vaultId); }, personal},
        {"personal, bad vault", [&] { personalKEK(key, salt, "vault_x"); }, personal},
        {"manifest, zero salt", [&] { manifestAuthenticationKey(key, zeroSalt, vaultId); }, kdf},
        {"head, 33-byte salt", [&] { headAuthenticationKey(key, pattern(33, 2), vaultId); }, kdf},
        {"replica, short root", [&] { replicaDomainKey(pattern(31, 1), salt, vaultId); }, kdf},
        {"dek wrap, generation 0", [&] { snapshotDEKWrapKey(key, salt, vaultId, 0); }, kdf},
        {"dek wrap, beyond the maximum", [&] { snapshotDEKWrapKey(key, salt, vaultId, tooLarge); }, kdf},
        {"dek wrap, the maximum", [&] { snapshotDEKWrapKey(key, salt, vaultId, RecoveryVaultProfile::maximumGeneration); }, noError},
        {"break glass, zero salt", [&] { breakGlassWrapKey(key, zeroSalt, vaultId, recordId, 1); }, kdf},
        {"break glass, generation 0", [&] { breakGlassWrapKey(key, salt, vaultId, recordId, 0); }, kdf},
        {"break glass, bad record id", [&] { breakGlassWrapKey(key, salt, vaultId, "rec_ABC", 1); }, "Recovery record id is invalid"},
        // Input checks come before the record id check.
        {"break glass, both faults", [&] { breakGlassWrapKey(key, zeroSalt, vaultId, "rec_ABC", 1); }, kdf},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.derive), c.expected) << c.name;

    // The generation is the decimal tail of the info text, so each generation has its own key.
    const SecretBytes twelve = snapshotDEKWrapKey(key, salt, vaultId, 12);
    // Derives the key from the spelled-out info text. This holds the label, the separators and the
    // order of the parts in place: with any of them changed, a key wrapped earlier could no longer
    // be unwrapped.
    const SecretBytes expected = detail::derive(key, salt, "vantle.recovery-vault.v1|snapshot-dek-wrap|" + vaultId + "|12");
    EXPECT_TRUE(twelve.equals(expected));
    EXPECT_FALSE(twelve.equals(snapshotDEKWrapKey(key, salt, vaultId, 13)));
    // The personal key's info text ends with the vault id and has no generation, so one wrap of
    // the vault root can serve all generations.
    EXPECT_TRUE(personalKEK(key, salt, vaultId).equals(detail::derive(key, salt, "vantle.recovery-vault.v1|personal-kek|" + vaultId)));
}

TEST(RecoveryVaultCrypto, RecordAndReplicaDomainIdentifiers) {
    const std::string id = RecoveryVaultCrypto::recordId(vaultId, "dynamic:registry/groups");
    EXPECT_EQ(id, RecoveryVaultCrypto::recordId(vaultId, "dynamic:registry/groups"));
    // Recomputes the identifier by hand: the first 16 bytes of the SHA-256 hash give 32
    // hexadecimal digits after "rec_". The vault id is part of the hashed text, which is why the
    // same source gets another id in another vault.
    const Sha256Digest hash = Sha256::hash(bytesOf("vantle.recovery-vault.v1|record-id|" + vaultId + "|dynamic:registry/groups"));
    EXPECT_EQ(id, "rec_" + Hex::encode(ByteView(hash.data(), 16)));
    EXPECT_NE(id, RecoveryVaultCrypto::recordId(otherVaultId, "dynamic:registry/groups"));
    // A bad source id and a bad vault id lead to the same sentence, so callers can't tell from it
    // which of the two was wrong.
    EXPECT_EQ(errorOf([] { RecoveryVaultCrypto::recordId(vaultId, "Not An Identifier"); }), "Recovery record identity input is invalid");
    EXPECT_EQ(errorOf([] { RecoveryVaultCrypto::recordId("vault_", "a"); }), "Recovery record identity input is invalid");

    // The key is good throughout the table; its length is tested separately at the end and has its
    // own sentence.
    const Bytes key = pattern(32, 3);
    constexpr const char* domain = "Recovery replica domain input is invalid";
    struct Case {
        std::string rawDomain;
        std::string expected;
    };
    // The length limits are 1 and 512 bytes. A space and a tilde, the two ends of printable ASCII,
    // are accepted, while a tab and the two UTF-8 bytes of an accented letter are refused.
    const Case cases[] = {
        {"", domain},   {std::string(513, 'a'), domain}, {"a\tb", domain}, {"caf\xc3\xa9", domain}, {std::string(512, '~'), noError},
        {" ", noError},
    };
    for (const Case& c : cases) {
        // The size labels a failure because the text itself may be empty, hundreds of characters
        // long or hold unprintable bytes.
        EXPECT_EQ(errorOf([&] { RecoveryVaultCrypto::replicaDomainId(c.rawDomain, key); }), c.expected) << c.rawDomain.size();
    }
    const std::string replicaId = RecoveryVaultCrypto::replicaDomainId("volume:1", key);
    EXPECT_TRUE(Validator::validateHMACIdentifier(replicaId));
    EXPECT_EQ(errorOf([] { RecoveryVaultCrypto::replicaDomainId("volume:1", pattern(31, 3)); }), "Recovery HMAC key length is invalid");
}

TEST(RecoveryVaultCanonical, AdditionalDataDocuments) {
    // A well-formed digest, "sha256:" and 64 hexadecimal digits, that stands for parent,
    // classification and inventory alike, since only the form is judged here.
    const std::string digest = RecoveryVaultCrypto::digest(bytesOf("x"));
    const std::optional<std::string> none;
    const Bytes generationOne = RecoveryVaultCanonical::snapshotDEKWrapAAD(vaultId, 1, none, digest, digest);
    // Without a parent the key is still present, with null, so the document has the same fields in
    // each generation.
    EXPECT_NE(stringOf(generationOne).find("\"parentManifestDigest\":null"), std::string::npos);
    // Compares the whole text, as additional data is authenticated byte for byte. Another key
    // order, a space or a renamed field would make existing wraps impossible to open.
    EXPECT_EQ(stringOf(RecoveryVaultCanonical::breakGlassWrapAAD(vaultId, 3, "rec_" + std::string(32, 'a'), "dynamic:x")),
              R"({"classification":"offline-authority-wrapped","generation":3,"recordId":"rec_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
              R"("schemaVersion":"vantle.recovery-vault.break-glass-wrap-aad.v1","sourceId":"dynamic:x","vaultId":")" +
                  vaultId + "\"}");

    // Shared by faults in generation, parent, time and digest; the writer key id has its own
    // sentence, which makes the order of the checks visible.
    constexpr const char* metadata = "Recovery canonical metadata is invalid";
    using RecoveryVaultCanonical::snapshotAAD;
    struct Case {
        const char* name;
        std::function<void()> build;
        std::string expected;
    };
    // A parent is required exactly when the generation is above 1, so generation 1 fails with one
    // and generation 2 fails without one. Times run from 0 to 253402300799 inclusive, and the
    // first second past that is refused.
    const Case cases[] = {
        {"generation 1 with a parent", [&] { snapshotAAD(vaultId, 1, digest, digest, digest, 0, writerKeyId); }, metadata},
        {"generation 2 without one", [&] { snapshotAAD(vaultId, 2, none, digest, digest, 0, writerKeyId); }, metadata},
        {"generation 2 with one", [&] { snapshotAAD(vaultId, 2, digest, digest, digest, 0, writerKeyId); }, noError},
        {"last second of 9999", [&] { snapshotAAD(vaultId, 1, none, digest, digest, 253402300799, writerKeyId); }, noError},
        {"first second of 10000", [&] { snapshotAAD(vaultId, 1, none, digest, digest, 253402300800, writerKeyId); }, metadata},
        {"before 1970", [&] { snapshotAAD(vaultId, 1, none, digest, digest, -1, writerKeyId); }, metadata},
        {"upper-case digest", [&] { snapshotAAD(vaultId, 1, none, "SHA256:" + digest.substr(7), digest, 0, writerKeyId); }, metadata},
        {"bad writer", [&] { snapshotAAD(vaultId, 1, none, digest, digest, 0, "writer"); }, "Recovery writer key id is invalid"},
        // The writer key id is judged last.
        {"bad writer and time", [&] { snapshotAAD(vaultId, 1, none, digest, digest, -1, "writer"); }, metadata},
        {"uvr wrap, zero salt", [&] { RecoveryVaultCanonical::uvrWrapAAD(vaultId, 0, Bytes(32, 0)); },
         "Recovery UVR-wrap metadata is invalid"},
        {"uvr wrap, year 10000", [&] { RecoveryVaultCanonical::uvrWrapAAD(vaultId, 253402300800, pattern(32, 1)); },
         "Recovery UVR-wrap metadata is invalid"},
        {"break glass, bad source", [&] { RecoveryVaultCanonical::breakGlassWrapAAD(vaultId, 1, "rec_" + std::string(32, 'a'), "X"); },
         "Recovery break-glass metadata is invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.build), c.expected) << c.name;
}

TEST(RecoverySnapshotBinary, LayoutAndItsRefusals) {
    // Layout as the checks below show it: 8 bytes of magic, 8 of length, 12 of nonce, the
    // ciphertext, then a 16-byte tag. That is 44 bytes around the content, so an empty plaintext
    // seals to 44.
    const Bytes dek = pattern(32, 5);
    const Bytes nonce = pattern(12, 6);
    const Bytes aad = bytesOf("aad");

    const Bytes empty = RecoverySnapshotBinary::seal({}, dek, nonce, aad);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(stringOf(ByteView(empty).first(8)), "VTVAULT1");
    EXPECT_EQ(RecoverySnapshotBinary::open(empty, dek, aad).size(), 0u);

    const Bytes sealed = RecoverySnapshotBinary::seal(bytesOf("hello vault"), dek, nonce, aad);
    ASSERT_EQ(sealed.size(), 44u + 11u);
    // The length is big-endian in bytes 8 to 15, so for 11 bytes of content the last of them holds
    // 11.
    EXPECT_EQ(sealed[15], 11);
    EXPECT_TRUE(RecoverySnapshotBinary::open(sealed, dek, aad).equals(bytesOf("hello vault")));
    EXPECT_EQ(Bytes(sealed.begin() + 16, sealed.begin() + 28), nonce);

    // Returns a copy with the lowest bit of one byte flipped, leaving `sealed` intact for the next
    // case. At index 15 the length 11 becomes 10, which calls for 54 bytes where 55 are present.
    auto changed = [&](std::size_t index) {
        Bytes copy = sealed;
        copy[index] ^= 0x01;
        return copy;
    };
    // The stored length must match the size exactly; a trailing byte is not ignored.
    Bytes longer = sealed;
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes bytes;
        Bytes key;
        Bytes additionalData;
        std::string expected;
    };
    // Magic and length are refused with their own sentences. From byte 16 on a change is seen only
    // by the cipher: index 20 lies in the nonce, 30 in the ciphertext, which starts at 28, and the
    // last byte in the tag. 43 bytes, too few for header and tag, count as a bad header.
    const Case cases[] = {
        {"one byte appended", longer, dek, aad, "Recovery snapshot length is invalid"},
        {"magic changed", changed(0), dek, aad, "Recovery snapshot header is invalid"},
        {"length changed", changed(15), dek, aad, "Recovery snapshot length is invalid"},
        {"huge length",
         [&] {
             // Byte 8 is the most significant one, so the length reads as 0xff0000000000000b. That
             // is far beyond the data, and negative in a signed 64-bit type.
             Bytes c = sealed;
             c[8] = 0xff;
             return c;
         }(),
         dek, aad, "Recovery snapshot length is invalid"},
        {"43 bytes", Bytes(sealed.begin(), sealed.begin() + 43), dek, aad, "Recovery snapshot header is invalid"},
        {"nonce changed", changed(20), dek, aad, authFailed},
        {"ciphertext changed", changed(30), dek, aad, authFailed},
        {"tag changed", changed(sealed.size() - 1), dek, aad, authFailed},
        {"other key", sealed, pattern(32, 9), aad, authFailed},
        {"other additional data", sealed, dek, bytesOf("aae"), authFailed},
        {"short key", sealed, pattern(31, 5), aad, "Recovery AEAD key length is invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { RecoverySnapshotBinary::open(c.bytes, c.key, c.additionalData); }), c.expected) << c.name;
    }
    // The nonce has to be exactly 12 bytes; sealing with 11 is refused.
    EXPECT_EQ(errorOf([&] { RecoverySnapshotBinary::seal(bytesOf("x"), dek, pattern(11, 6), aad); }),
              "Recovery AEAD key or nonce length is invalid");
    // The limit holds before anything is encrypted.
    const Bytes oversized(static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes) + 1);
    // Key and nonce are empty on purpose. If they were checked first, the sentence would be the
    // one about key or nonce length.
    EXPECT_EQ(errorOf([&] { RecoverySnapshotBinary::seal(oversized, Bytes(), Bytes(), aad); }), "Recovery snapshot plaintext is oversized");
}

// Descriptor

TEST(RecoveryVaultDescriptor, ShapeRulesAndTheirSentences) {
    // validateDescriptor takes no key, so altered documents needn't be signed again: their
    // authenticator no longer fits, yet only the shape decides.
    const Bytes& descriptor = sampleVault().package.descriptor;
    EXPECT_EQ(errorOf([&] { Validator::validateDescriptor(descriptor); }), noError);

    // Both texts are proper base64url. The zero salt has the right length and is refused for its
    // content, the other is one byte short, and the two give different sentences.
    const std::string zeroSalt = Base64URL::encode(Bytes(32, 0));
    const std::string shortSalt = Base64URL::encode(Bytes(31, 1));
    constexpr const char* profile = "The recovery descriptor profile is invalid";
    constexpr const char* replica = "The recovery replica declaration is invalid";
    using Change = std::function<void(Object&)>;
    // Returns a copy of one entry, so a change to it has no effect until setReplicas writes it
    // back.
    auto replicaAt = [](Object& o, std::size_t i) -> Object { return *(*o.at("replicas").array())[i].object(); };
    // Replaces the whole array with the entries given, in that order and number, which lets a case
    // reverse, repeat or add some.
    auto setReplicas = [](Object& o, std::vector<Object> items) {
        Array array;
        for (Object& item : items) array.push_back(StrictJSONValue(std::move(item)));
        o.insert_or_assign("replicas", StrictJSONValue(std::move(array)));
    };
    struct Case {
        const char* name;
        Change change;
        std::string expected;
    };
    // A field can be wrong in three ways with three sentences: a wrong JSON type, a value outside
    // its range, or a key missing or added. The all-zero authenticator passes, as the ban on zeros
    // is for salts.
    const Case cases[] = {
        {"createdAt at the last second of 9999",
         [](Object& o) { o.insert_or_assign("createdAt", StrictJSONValue(std::int64_t{253402300799})); }, noError},
        {"createdAt in the year 10000", [](Object& o) { o.insert_or_assign("createdAt", StrictJSONValue(std::int64_t{253402300800})); },
         profile},
        {"createdAt before 1970", [](Object& o) { o.insert_or_assign("createdAt", StrictJSONValue(-1)); }, profile},
        {"createdAt as text", [](Object& o) { o.insert_or_assign("createdAt", text("0")); }, "A recovery field has the wrong type"},
        {"revision 0", [](Object& o) { o.insert_or_assign("descriptorRevision", StrictJSONValue(0)); }, profile},
        {"revision at the maximum",
         [](Object& o) { o.insert_or_assign("descriptorRevision", StrictJSONValue(RecoveryVaultProfile::maximumGeneration)); }, noError},
        {"other schema", [](Object& o) { o.insert_or_assign("schemaVersion", text("vantle.recovery-vault.v2")); }, profile},
        {"other profile", [](Object& o) { o.insert_or_assign("algorithmProfile", text("VTRV2")); }, profile},
        {"upper-case vault id", [](Object& o) { o.insert_or_assign("vaultId", text("vault_0123456789ABCDEF0123456789abcdef")); }, profile},
        {"zero personal salt", [&](Object& o) { o.insert_or_assign("personalKdfSalt", text(zeroSalt)); },
         "A recovery descriptor salt is invalid"},
        {"31-byte personal salt", [&](Object& o) { o.insert_or_assign("personalKdfSalt", text(shortSalt)); }, profile},
        {"zero authenticator", [&](Object& o) { o.insert_or_assign("headAuthenticator", text(zeroSalt)); }, noError},
        {"head generation 0",
         [](Object& o) {
             // Keeps the real manifest digest, so generation 0 is the only fault in the head.
             o.insert_or_assign("currentHead",
                                StrictJSONValue(Object{{"generation", StrictJSONValue(0)},
                                                       {"manifestDigest", o.at("currentHead").object()->at("manifestDigest")}}));
         },
         "The recovery descriptor head is invalid"},
        {"head digest in upper case",
         [](Object& o) {
             // "sha256:" and 64 digits have the right length; only the letter case is wrong.
             o.insert_or_assign("currentHead", StrictJSONValue(Object{{"generation", StrictJSONValue(1)},
                                                                      {"manifestDigest", text("sha256:" + std::string(64, 'A'))}}));
         },
         "The recovery descriptor head is invalid"},
        {"head with an extra key",
         [](Object& o) {
             // Nested objects have a closed set of keys too, and report an extra one with the same
             // sentence as the top level.
             Object h = *o.at("currentHead").object();
             h.emplace("x", StrictJSONValue(1));
             o.insert_or_assign("currentHead", StrictJSONValue(std::move(h)));
         },
         "A recovery object has missing or unknown fields"},
        {"wrapped uvr nonce of 11 bytes",
         [](Object& o) {
             // The nonce is valid base64url but decodes to 11 bytes instead of 12, so the shape
             // check finds it without a key.
             Object w = *o.at("wrappedUVR").object();
             w.insert_or_assign("nonce", text(Base64URL::encode(Bytes(11, 1))));
             o.insert_or_assign("wrappedUVR", StrictJSONValue(std::move(w)));
         },
         "The wrapped UVR shape is invalid"},
        {"no wrapped uvr", [](Object& o) { o.erase("wrappedUVR"); }, "A recovery object has missing or unknown fields"},
        {"an extra key", [](Object& o) { o.emplace("comment", text("x")); }, "A recovery object has missing or unknown fields"},
        {"replicas reversed",
         [&](Object& o) {
             // Both entries stay valid in themselves. Their order is part of the document's rules:
             // "replica-a" has to come first.
             Object a = replicaAt(o, 0), b = replicaAt(o, 1);
             setReplicas(o, {b, a});
         },
         replica},
        {"the same domain id twice",
         [&](Object& o) {
             // Role and kind still differ, so it is the shared identifier that is refused: two
             // replicas must not lie in one domain.
             Object a = replicaAt(o, 0), b = replicaAt(o, 1);
             b.insert_or_assign("replicaDomainId", a.at("replicaDomainId"));
             setReplicas(o, {a, b});
         },
         replica},
        {"upper-case domain id",
         [&](Object& o) {
             // This may also change the identifier's value, but without a key nobody can notice
             // that; the upper-case letter is what fails.
             Object a = replicaAt(o, 0), b = replicaAt(o, 1);
             std::string id = *a.at("replicaDomainId").string();
             id.back() = 'F';
             a.insert_or_assign("replicaDomainId", text(id));
             setReplicas(o, {a, b});
         },
         replica},
        {"unknown domain kind",
         [&](Object& o) {
             // The kind must be one of the known names; a new kind isn't passed through as plain
             // text.
             Object a = replicaAt(o, 0), b = replicaAt(o, 1);
             a.insert_or_assign("domainKind", text("cloud"));
             setReplicas(o, {a, b});
         },
         replica},
        {"three replicas",
         [&](Object& o) {
             // The repeated entry would be a fault as well. The sentence about two replicas shows
             // that the count is judged before the entries.
             Object a = replicaAt(o, 0), b = replicaAt(o, 1);
             setReplicas(o, {a, b, b});
         },
         "The recovery descriptor must contain two replicas"},
        {"replicas not an array", [](Object& o) { o.insert_or_assign("replicas", text("two")); },
         "The recovery descriptor must contain two replicas"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { Validator::validateDescriptor(rewritten(descriptor, c.change)); }), c.expected) << c.name;
    }

    // A space after the opening brace leaves the JSON's meaning alone, but the bytes are no longer
    // the canonical ones. The "contract: " prefix shows that a RecoveryContractError was thrown.
    Bytes spaced = descriptor;
    spaced.insert(spaced.begin() + 1, ' ');
    EXPECT_EQ(errorOf([&] { Validator::validateDescriptor(spaced); }), "contract: The strict JSON document is not in canonical form");
    // 65537 bytes are one more than 64 KiB. The padding would break the canonical form too, so the
    // size has to be checked first.
    Bytes huge = descriptor;
    huge.resize(65537, ' ');
    EXPECT_EQ(errorOf([&] { Validator::validateDescriptor(huge); }), "contract: The strict JSON document is empty or oversized");
}

TEST(RecoveryVaultDescriptor, KeysAreUsedOnlyAfterTheShape) {
    // Equal to the secrets that sampleVault() was built with, so the keys derived from them fit
    // its descriptor.
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const Bytes& descriptor = sampleVault().package.descriptor;

    const auto artifact = Validator::authenticatedDescriptor(descriptor, secrets.uvr.exposedView());
    EXPECT_EQ(artifact.vaultId, vaultId);
    EXPECT_EQ(artifact.descriptorRevision, 1);
    // Compares the head read from the document with the one the builder returned beside the
    // package.
    EXPECT_EQ(artifact.currentHead, sampleVault().head);
    EXPECT_EQ(artifact.manifestAuthenticationSalt, secrets.manifestAuthenticationSalt);
    ASSERT_EQ(artifact.replicas.size(), 2u);
    EXPECT_EQ(artifact.replicas[0].role, "replica-a");
    EXPECT_EQ(artifact.replicas[0].domainKind, RecoveryReplicaDomainKind::volume);
    EXPECT_EQ(artifact.replicas[1].domainKind, RecoveryReplicaDomainKind::fileProvider);
    // The phrase root alone recovers the vault root; the caller doesn't hand over a salt, as the
    // descriptor brings it along.
    EXPECT_TRUE(Validator::unwrapUVR(descriptor, secrets.prr.exposedView()).equals(secrets.uvr));

    // Moves createdAt from 1700000000 to 1 and keeps the old authenticator. The next document
    // makes the same change but is signed again, so the pair separates what the authenticator
    // protects from what the wrap protects.
    const Bytes laterCreation = rewritten(descriptor, [](Object& o) { o.insert_or_assign("createdAt", StrictJSONValue(1)); });
    const Bytes resignedLaterCreation =
        resignedDescriptor(descriptor, secrets, [](Object& o) { o.insert_or_assign("createdAt", StrictJSONValue(1)); });
    // All zeros pass the shape check, so the refusal has to come from comparing the authenticator.
    const Bytes alteredAuthenticator =
        rewritten(descriptor, [](Object& o) { o.insert_or_assign("headAuthenticator", text(Base64URL::encode(Bytes(32, 0)))); });
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string expected;
    };
    // In the case with the right phrase the wrap itself is intact, so its failure shows that
    // unwrapUVR also checks the descriptor's authenticator. The re-signed descriptor is accepted
    // by authenticatedDescriptor, which doesn't open the wrap, and refused by unwrapUVR, which
    // does. The 31-byte roots are the true ones cut short.
    const Case cases[] = {
        {"31-byte vault root", [&] { Validator::authenticatedDescriptor(descriptor, pattern(31, 2)); }, "Recovery KDF input is invalid"},
        {"wrong vault root", [&] { Validator::authenticatedDescriptor(descriptor, pattern(32, 99)); }, authFailed},
        {"wrong phrase root", [&] { Validator::unwrapUVR(descriptor, pattern(32, 99)); }, authFailed},
        {"31-byte phrase root", [&] { Validator::unwrapUVR(descriptor, pattern(31, 1)); }, "Personal recovery KDF input is invalid"},
        {"right phrase, altered authenticator", [&] { Validator::unwrapUVR(alteredAuthenticator, secrets.prr.exposedView()); }, authFailed},
        {"changed creation time, authenticated", [&] { Validator::authenticatedDescriptor(laterCreation, secrets.uvr.exposedView()); },
         authFailed},
        // Even with a fresh authenticator, the vault root's wrap is bound to the creation time.
        {"changed creation time, re-signed", [&] { Validator::unwrapUVR(resignedLaterCreation, secrets.prr.exposedView()); }, authFailed},
        {"re-signed descriptor, right root", [&] { Validator::authenticatedDescriptor(resignedLaterCreation, secrets.uvr.exposedView()); },
         noError},
        // The shape fault is reported, not a key failure, even with the wrong key.
        {"bad shape, wrong root",
         [&] { Validator::authenticatedDescriptor(rewritten(descriptor, [](Object& o) { o.erase("replicas"); }), pattern(32, 99)); },
         "A recovery object has missing or unknown fields"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.read), c.expected) << c.name;
}

TEST(RecoveryVaultDescriptor, EveryFlippedByteIsRefused) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const Bytes& descriptor = sampleVault().package.descriptor;
    // Flipping the lowest bit often leaves valid JSON, for instance '0' becomes '1', so the parser
    // alone can't catch every position and the authenticator has to catch the remaining ones.
    for (std::size_t i = 0; i < descriptor.size(); ++i) {
        Bytes flipped = descriptor;
        flipped[i] ^= 0x01;
        const std::string error = errorOf([&] { Validator::unwrapUVR(flipped, secrets.prr.exposedView()); });
        // Which sentence appears depends on the byte, so any is accepted as long as it comes from
        // a vault or contract error. "other:" would mean that a different exception escaped from
        // the parsing.
        EXPECT_TRUE(error != noError && !error.starts_with("other:")) << i << ": " << error;
    }
}

// Manifest

TEST(RecoveryVaultManifest, ShapeRulesAndTheirSentences) {
    // As with the descriptor, no key is involved, so the cases skip signing. The digests inside
    // the manifest are still recomputed, and a case that alters covered fields has to expect that.
    const Bytes& manifest = sampleVault().package.manifest;
    EXPECT_EQ(errorOf([&] { Validator::validateManifest(manifest); }), noError);

    const std::string digest = RecoveryVaultCrypto::digest(bytesOf("parent"));
    constexpr const char* profile = "The recovery manifest profile is invalid";
    constexpr const char* row = "The recovery inventory row is invalid or non-canonical";
    constexpr const char* reference = "The recovery snapshot reference is invalid";
    using Change = std::function<void(Object&)>;
    // Changes a copy of the rows and writes it back without touching inventoryDigest. A row fault
    // is therefore reported only because rows are judged before the digest.
    auto withRows = [](Object& o, const std::function<void(Array&)>& change) {
        Array rows = *o.at("inventory").array();
        change(rows);
        o.insert_or_assign("inventory", StrictJSONValue(std::move(rows)));
    };
    // Gives back a changed copy of the row, so calls can be nested to replace two fields.
    auto rowWith = [](const StrictJSONValue& value, const char* key, StrictJSONValue replacement) {
        Object row = *value.object();
        row.insert_or_assign(key, std::move(replacement));
        return StrictJSONValue(std::move(row));
    };
    // Replaces one field of the snapshot reference and keeps the others, so a digest and a path
    // can be made to disagree.
    auto withSnapshot = [](Object& o, const char* key, StrictJSONValue value) {
        Object snapshot = *o.at("snapshot").object();
        snapshot.insert_or_assign(key, std::move(value));
        o.insert_or_assign("snapshot", StrictJSONValue(std::move(snapshot)));
    };
    struct Case {
        const char* name;
        Change change;
        std::string expected;
    };
    // Dropping the last row leaves the others well formed and in order, so the digest is what
    // fails; a repeated or reversed row fails earlier, as ids must ascend strictly. Byte counts
    // run from 44, an empty snapshot, to 67108908, which is 64 MiB plus the same 44 bytes. The
    // other creation time is valid in itself but no longer gives the recorded additional-data
    // digest.
    const Case cases[] = {
        {"no parent key", [](Object& o) { o.erase("parentManifestDigest"); }, "A recovery object has missing or unknown fields"},
        {"generation 1 with a parent", [&](Object& o) { o.insert_or_assign("parentManifestDigest", text(digest)); }, profile},
        {"generation 2 without one", [](Object& o) { o.insert_or_assign("generation", StrictJSONValue(2)); }, profile},
        {"parent as a number", [](Object& o) { o.insert_or_assign("parentManifestDigest", StrictJSONValue(1)); },
         "A recovery field has the wrong type"},
        {"bad writer key id", [](Object& o) { o.insert_or_assign("writerKeyId", text("writer")); }, profile},
        {"short authenticator", [](Object& o) { o.insert_or_assign("manifestAuthenticator", text(Base64URL::encode(Bytes(31, 1)))); },
         profile},
        {"zero authenticator", [](Object& o) { o.insert_or_assign("manifestAuthenticator", text(Base64URL::encode(Bytes(32, 0)))); },
         noError},
        {"zero dek wrap salt",
         [](Object& o) {
             // The wrap keeps its real ciphertext, nonce and tag, so the zero salt is the only
             // fault.
             Object w = *o.at("dekWrap").object();
             w.insert_or_assign("salt", text(Base64URL::encode(Bytes(32, 0))));
             o.insert_or_assign("dekWrap", StrictJSONValue(std::move(w)));
         },
         "The recovery manifest DEK wrap is invalid"},
        {"inventory as an object", [](Object& o) { o.insert_or_assign("inventory", StrictJSONValue(Object{})); },
         "The recovery inventory is invalid"},
        {"unknown classification",
         [&](Object& o) { withRows(o, [&](Array& r) { r[0] = rowWith(r[0], "classification", text("keep-forever")); }); },
         "The recovery classification is unknown"},
        {"issuer-rotate-only marked excluded",
         [&](Object& o) {
             // The classification is a known one, so this passes the check on names and is refused
             // as a row. Row 0 is the excluded source, and its disposition is written out again to
             // make the pairing plain.
             withRows(o, [&](Array& r) {
                 r[0] = rowWith(rowWith(r[0], "classification", text("issuer-rotate-only")), "contentDisposition", text("excluded"));
             });
         },
         row},
        {"a row twice", [&](Object& o) { withRows(o, [&](Array& r) { r.insert(r.begin(), r[0]); }); }, row},
        {"rows descending", [&](Object& o) { withRows(o, [&](Array& r) { std::reverse(r.begin(), r.end()); }); }, row},
        {"record id of another vault",
         [&](Object& o) {
             // The id is well formed and made from the right source id but for the other vault. It
             // is found only because the validator computes the id again from the manifest's own
             // vault.
             withRows(o, [&](Array& r) {
                 r[0] =
                     rowWith(r[0], "recordId", text(RecoveryVaultCrypto::recordId(otherVaultId, *r[0].object()->at("sourceId").string())));
             });
         },
         row},
        {"a row dropped", [&](Object& o) { withRows(o, [&](Array& r) { r.pop_back(); }); }, "The recovery inventory digest is invalid"},
        {"byte count 43", [&](Object& o) { withSnapshot(o, "byteCount", StrictJSONValue(43)); }, reference},
        {"byte count 67108909", [&](Object& o) { withSnapshot(o, "byteCount", StrictJSONValue(67108909)); }, reference},
        {"byte count 44", [&](Object& o) { withSnapshot(o, "byteCount", StrictJSONValue(44)); }, noError},
        {"byte count 67108908", [&](Object& o) { withSnapshot(o, "byteCount", StrictJSONValue(67108908)); }, noError},
        {"path with a single hyphen",
         [&](Object& o) {
             // The digest is hexadecimal, so the first "--" is the separator after the generation.
             std::string p = *o.at("snapshot").object()->at("path").string();
             p.replace(p.find("--"), 2, "-");
             withSnapshot(o, "path", text(p));
         },
         reference},
        {"path with a leading zero",
         [&](Object& o) {
             // "snapshots/" has 10 characters, so the zero lands in front of the generation and
             // gives "snapshots/01--". A number has a single accepted spelling in the path.
             std::string p = *o.at("snapshot").object()->at("path").string();
             p.insert(10, "0");
             withSnapshot(o, "path", text(p));
         },
         reference},
        {"path in upper case",
         [&](Object& o) {
             // Skips "snapshots/1--", 13 characters, and stops before ".vtvault", 8 characters, so
             // only the digest is put in upper case. The offset 13 holds for a one-digit
             // generation.
             std::string p = *o.at("snapshot").object()->at("path").string();
             std::transform(p.begin() + 13, p.end() - 8, p.begin() + 13, ::toupper);
             withSnapshot(o, "path", text(p));
         },
         reference},
        {"other creation time", [](Object& o) { o.insert_or_assign("createdAt", StrictJSONValue(5)); },
         "The recovery snapshot AAD digest is invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { Validator::validateManifest(rewritten(manifest, c.change)); }), c.expected) << c.name;
    }
}

TEST(RecoveryVaultManifest, AuthenticationAndSnapshotBinding) {
    // Both authenticators of the sample vault hang on the vault root in these secrets, and the
    // salts tell them apart.
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const RecoveryVaultGenerationPackage& package = sampleVault().package;
    const auto manifest = Validator::authenticatedManifest(package.manifest, secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt);
    // The digest computed on reading must be the one the builder put into the head, which links
    // descriptor and manifest.
    EXPECT_EQ(manifest.digest, sampleVault().head.manifestDigest);
    EXPECT_EQ(manifest.generation, 1);
    EXPECT_EQ(manifest.parentManifestDigest, std::nullopt);
    EXPECT_EQ(manifest.classificationDigest, RecoveryClassificationCatalog::document().digest());
    // All five sources are listed, including the excluded one that has no record in the snapshot.
    ASSERT_EQ(manifest.inventory.size(), 5u);
    EXPECT_EQ(manifest.inventory[0].contentDisposition, "excluded");
    EXPECT_TRUE(manifest.snapshotPath.starts_with("snapshots/1--"));

    // The snapshot changed after sealing, with a manifest re-signed to name it, still fails
    // at the cipher.
    Bytes tampered = package.snapshot;
    // Byte 40 lies behind the 28-byte header, in the ciphertext, so header and length stay valid.
    tampered[40] ^= 0x01;
    const std::string tamperedDigest = RecoveryVaultCrypto::digest(tampered);
    // Size, digest and path are all brought in line with the altered bytes, as the path contains
    // the digest. With a valid authenticator as well, nothing before the cipher can object.
    const Bytes renamed = resignedManifest(package.manifest, secrets, [&](Object& o) {
        o.insert_or_assign("snapshot", StrictJSONValue(Object{{"byteCount", StrictJSONValue(static_cast<std::int64_t>(tampered.size()))},
                                                              {"digest", text(tamperedDigest)},
                                                              {"path", text("snapshots/1--" + tamperedDigest.substr(7) + ".vtvault")}}));
    });
    // Reading this has to succeed. If it threw, the test would end here and the cipher would not
    // be reached.
    const auto renamedManifest = Validator::authenticatedManifest(renamed, secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt);

    // A complete vault with seeds 50 to 60, apart from the 1 to 11 of the sample. Its manifest is
    // sound under its own root, so it is refused only because the sample's root and salt are used.
    const Bytes otherVaultManifest = [] {
        RecoveryVaultFirstGenerationSecrets other = firstSecrets(50);
        return RecoveryVaultBuilder::firstGeneration(otherVaultId, createdAt, writerKeyId, sampleInventory(), replicas(), other)
            .package.manifest;
    }();
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string expected;
    };
    // Handing the head salt to the manifest check fails although the root is right, so the two
    // salts aren't interchangeable. Three zero bytes serve as the short root: where the KDF
    // sentence appears, the code got as far as deriving a key, and where authFailed appears, it
    // stopped earlier.
    const Case cases[] = {
        {"head salt instead of manifest salt",
         [&] { Validator::authenticatedManifest(package.manifest, secrets.uvr.exposedView(), secrets.headAuthenticationSalt); },
         authFailed},
        {"wrong vault root",
         [&] { Validator::authenticatedManifest(package.manifest, pattern(32, 99), secrets.manifestAuthenticationSalt); }, authFailed},
        {"manifest of another vault",
         [&] { Validator::authenticatedManifest(otherVaultManifest, secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt); },
         authFailed},
        {"zero manifest salt", [&] { Validator::authenticatedManifest(package.manifest, secrets.uvr.exposedView(), Bytes(32, 0)); },
         "Recovery KDF input is invalid"},
        {"snapshot one byte short",
         [&] {
             // The manifest records the byte count, so a shortened snapshot is refused with the
             // general sentence and not with the one about snapshot length.
             Validator::openSnapshot(ByteView(package.snapshot).first(package.snapshot.size() - 1), manifest, secrets.uvr.exposedView());
         },
         authFailed},
        // The length check comes before any key: a short root is not even looked at.
        {"snapshot one byte short, short root",
         [&] { Validator::openSnapshot(ByteView(package.snapshot).first(package.snapshot.size() - 1), manifest, Bytes(3)); }, authFailed},
        {"snapshot of the right size, short root", [&] { Validator::openSnapshot(package.snapshot, manifest, Bytes(3)); },
         "Recovery KDF input is invalid"},
        {"wrong vault root at the data key", [&] { Validator::openSnapshot(package.snapshot, manifest, pattern(32, 99)); }, authFailed},
        {"tampered snapshot, re-signed manifest", [&] { Validator::openSnapshot(tampered, renamedManifest, secrets.uvr.exposedView()); },
         authFailed},
        {"the sealed snapshot", [&] { Validator::openSnapshot(package.snapshot, manifest, secrets.uvr.exposedView()); }, noError},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.read), c.expected) << c.name;
}

TEST(RecoveryVaultManifest, EveryFlippedByteOfManifestOrSnapshotIsRefused) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const RecoveryVaultGenerationPackage& package = sampleVault().package;
    for (std::size_t i = 0; i < package.manifest.size(); ++i) {
        // The manifest is altered on a copy, while the snapshot below stays the original one. Both
        // steps run in one action, so a refusal in either counts.
        Bytes flipped = package.manifest;
        flipped[i] ^= 0x01;
        const std::string error = errorOf([&] {
            const auto artifact = Validator::authenticatedManifest(flipped, secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt);
            Validator::openSnapshot(package.snapshot, artifact, secrets.uvr.exposedView());
        });
        EXPECT_TRUE(error != noError && !error.starts_with("other:")) << i << ": " << error;
    }
    const auto manifest = Validator::authenticatedManifest(package.manifest, secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt);
    for (std::size_t i = 0; i < package.snapshot.size(); ++i) {
        // Expects authFailed for each position, even in the magic and the length, where
        // RecoverySnapshotBinary::open alone gives other sentences. The bytes thus have to be
        // compared with the manifest before the layout is read.
        Bytes flipped = package.snapshot;
        flipped[i] ^= 0x80;
        EXPECT_EQ(errorOf([&] { Validator::openSnapshot(flipped, manifest, secrets.uvr.exposedView()); }), authFailed) << i;
    }
}

// Snapshot plaintext and records

std::string recordJSON(const std::string& sourceId, const std::string& classification, const std::string& formKey,
                       const std::string& formValue, const std::string& id = vaultId) {
    // Writes the keys in sorted order, as the canonical form demands; "value" and "wrappedValue"
    // both sort after "sourceId". `formValue` is raw JSON, so a string has to bring its own
    // quotes, and nothing is escaped. Another `id` gives a record id that doesn't fit the
    // plaintext's vault.
    return R"({"classification":")" + classification + R"(","recordId":")" + RecoveryVaultCrypto::recordId(id, sourceId) +
           R"(","sourceId":")" + sourceId + R"(",")" + formKey + R"(":)" + formValue + "}";
}

// Joins the records with commas in the order given, so a test can make an unsorted or repeated
// list; no records give an empty array. The vault id is fixed, and only the generation can be
// varied.
std::string plaintextJSON(const std::vector<std::string>& records, std::int64_t generation = 1) {
    std::string joined;
    for (const std::string& record : records) joined += (joined.empty() ? "" : ",") + record;
    return R"({"generation":)" + std::to_string(generation) + R"(,"records":[)" + joined +
           R"(],"schemaVersion":"vantle.recovery-vault.snapshot-plaintext.v1","vaultId":")" + vaultId + R"("})";
}

// Has the form of a sealed value, with a 12-byte nonce and a 16-byte tag, but the bytes are
// patterns that were never encrypted. It passes a shape check and can't be opened.
std::string wrappedJSON(std::size_t ciphertextBytes, const Bytes& salt = pattern(32, 4)) {
    return R"({"ciphertext":")" + Base64URL::encode(pattern(ciphertextBytes, 1)) + R"(","nonce":")" + Base64URL::encode(pattern(12, 2)) +
           R"(","salt":")" + Base64URL::encode(salt) + R"(","tag":")" + Base64URL::encode(pattern(16, 3)) + R"("})";
}

TEST(RecoveryVaultSnapshotPlaintext, ShapeRulesAndTheirSentences) {
    // The records below use these ids to try both forms, a plain value and a wrapped one.
    // "dynamic:project-key/a/b" sorts before the first, so placing it second breaks the order.
    const std::string groups = "dynamic:registry/groups";
    const std::string seed = "dynamic:infrastructure-break-glass-seed";
    // Base64url of the word "value" without padding, with the JSON quotes included as recordJSON
    // needs them.
    const std::string value = R"("dmFsdWU")";
    constexpr const char* record = "A recovery snapshot record is invalid or non-canonical";
    struct Case {
        const char* name;
        std::string plaintext;
        std::string expected;
    };
    // The form must fit the classification: a plain value is refused on offline authority, and a
    // wrapped one on anything else. An empty value and the single character "A", whose 6 bits
    // can't make a byte, get the same sentence as a forbidden value. A wrapped value of 31 bytes
    // passes, since this check doesn't judge the authority's length.
    const Case cases[] = {
        {"no records", plaintextJSON({}), noError},
        {"one value", plaintextJSON({recordJSON(groups, "rewrap-on-restore", "value", value)}), noError},
        {"one wrapped value of 31 bytes", plaintextJSON({recordJSON(seed, "offline-authority-wrapped", "wrappedValue", wrappedJSON(31))}),
         noError},
        {"value on offline authority", plaintextJSON({recordJSON(seed, "offline-authority-wrapped", "value", value)}),
         "This recovery classification may not carry value bytes"},
        {"value on an excluded source",
         plaintextJSON({recordJSON("dynamic:device-identity", "device-bound-non-exportable", "value", value)}),
         "This recovery classification may not carry value bytes"},
        {"value of one character", plaintextJSON({recordJSON(groups, "rewrap-on-restore", "value", R"("A")")}),
         "This recovery classification may not carry value bytes"},
        {"empty value", plaintextJSON({recordJSON(groups, "rewrap-on-restore", "value", R"("")")}),
         "This recovery classification may not carry value bytes"},
        {"wrapped on rewrap", plaintextJSON({recordJSON(groups, "rewrap-on-restore", "wrappedValue", wrappedJSON(32))}),
         "Only offline authority may carry a wrapped value"},
        {"wrapped with a zero salt",
         plaintextJSON({recordJSON(seed, "offline-authority-wrapped", "wrappedValue", wrappedJSON(32, Bytes(32, 0)))}),
         "The wrapped offline authority is invalid"},
        {"unknown classification", plaintextJSON({recordJSON(groups, "keep", "value", value)}), "The recovery classification is unknown"},
        {"record of another vault", plaintextJSON({recordJSON(groups, "rewrap-on-restore", "value", value, otherVaultId)}), record},
        {"records out of order",
         plaintextJSON({recordJSON(groups, "rewrap-on-restore", "value", value),
                        recordJSON("dynamic:project-key/a/b", "rewrap-on-restore", "value", value)}),
         record},
        {"a record twice",
         plaintextJSON({recordJSON(groups, "rewrap-on-restore", "value", value), recordJSON(groups, "rewrap-on-restore", "value", value)}),
         record},
        {"a record that is a number", plaintextJSON({"1"}), "A recovery record is not an object"},
        {"records not an array",
         R"({"generation":1,"records":{},"schemaVersion":"vantle.recovery-vault.snapshot-plaintext.v1","vaultId":")" + vaultId + "\"}",
         "The recovery snapshot record count is invalid"},
        {"generation 2", plaintextJSON({}, 2), "The recovery snapshot plaintext scope is invalid"},
        {"not canonical", plaintextJSON({}) + " ", "contract: The strict JSON document is not in canonical form"},
    };
    for (const Case& c : cases) {
        // The last two arguments are the vault and generation the plaintext must state, which is
        // why a text for generation 2 fails on its scope.
        EXPECT_EQ(errorOf([&] { Validator::validateSnapshotPlaintext(bytesOf(c.plaintext), vaultId, 1); }), c.expected) << c.name;
    }
    // Made of spaces, so it isn't JSON at all. The sentence about size, without the "contract: "
    // prefix, shows that the limit is applied before parsing.
    const Bytes oversized(static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes) + 1, ' ');
    EXPECT_EQ(errorOf([&] { Validator::validateSnapshotPlaintext(oversized, vaultId, 1); }),
              "The recovery snapshot plaintext is oversized");
}

TEST(RecoveryVaultSnapshotPlaintext, OfflineAuthorityRecordsAndTheInventory) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    // 32 bytes, the only length that can be restored as an offline authority.
    const Bytes authority = pattern(32, 0x77);
    // In ascending source-id order, because the hand-built generation keeps the order it is given.
    // There is one source of each kind: excluded, wrapped and plain.
    const std::vector<HandRecord> sources = {
        {"dynamic:device-identity", RecoveryClassification::deviceBoundNonExportable, {}},
        {"dynamic:infrastructure-break-glass-seed", RecoveryClassification::offlineAuthorityWrapped, authority},
        {"dynamic:registry/groups", RecoveryClassification::rewrapOnRestore, bytesOf("groups")},
    };
    // Generation 3 exists here without 1 and 2; its parent is only a made-up digest, which the
    // readers accept.
    const RecoveryVaultGenerationPackage package = handBuiltGeneration(secrets, 3, 3, sources);
    const auto records = restoreWithPhrase(package, secrets.prr.exposedView());
    // Three sources but two records, as the excluded one is listed in the inventory alone.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sourceId, "dynamic:infrastructure-break-glass-seed");
    EXPECT_EQ(records[0].classification, RecoveryClassification::offlineAuthorityWrapped);
    EXPECT_TRUE(records[0].value.equals(authority));
    EXPECT_TRUE(records[1].value.equals(bytesOf("groups")));

    // Comes from the real package, so the cases can hand plaintexts straight to the later checks
    // without sealing them.
    const auto manifest = Validator::authenticatedManifest(package.manifest, secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt);
    const std::string seed = "dynamic:infrastructure-break-glass-seed";
    const std::string groups = "dynamic:registry/groups";
    // Base64url of "groups", the content that the hand-built generation holds for this source.
    const std::string value = R"("Z3JvdXBz")";
    // Leaves out the offline authority, which the inventory lists as restorable. The text is well
    // formed, so only the comparison with the manifest can find the gap.
    const std::string missingOne = plaintextJSON({recordJSON(groups, "rewrap-on-restore", "value", value)}, 3);
    // The ciphertext is as long as the value inside it, so 31 bytes mean an authority that is one
    // byte short.
    const std::string shortCiphertext = plaintextJSON({recordJSON(seed, "offline-authority-wrapped", "wrappedValue", wrappedJSON(31)),
                                                       recordJSON(groups, "rewrap-on-restore", "value", value)},
                                                      3);
    // The length is right this time, so the value gets as far as the cipher, where the made-up tag
    // fails.
    const std::string wrongAuthority = plaintextJSON({recordJSON(seed, "offline-authority-wrapped", "wrappedValue", wrappedJSON(32)),
                                                      recordJSON(groups, "rewrap-on-restore", "value", value)},
                                                     3);
    struct Case {
        const char* name;
        std::function<void()> check;
        std::string expected;
    };
    // The inventory check compares sources and form, so the 31-byte value passes there and is
    // refused only on restoring, before any decryption.
    const Case cases[] = {
        {"a restorable row without its record", [&] { Validator::validateSnapshotInventory(bytesOf(missingOne), manifest); },
         "The recovery snapshot does not match its manifest inventory"},
        {"31-byte authority passes the inventory", [&] { Validator::validateSnapshotInventory(bytesOf(shortCiphertext), manifest); },
         noError},
        {"31-byte authority cannot be restored",
         [&] { Validator::restoredRecords(bytesOf(shortCiphertext), manifest, secrets.uvr.exposedView()); },
         "Recovery base64url field is invalid"},
        {"authority sealed under another key",
         [&] { Validator::restoredRecords(bytesOf(wrongAuthority), manifest, secrets.uvr.exposedView()); }, authFailed},
        {"plaintext of generation 2 for generation 3",
         [&] { Validator::validateSnapshotInventory(bytesOf(plaintextJSON({}, 2)), manifest); },
         "The recovery snapshot plaintext scope is invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.check), c.expected) << c.name;
}

}  // namespace
}  // namespace vantle
