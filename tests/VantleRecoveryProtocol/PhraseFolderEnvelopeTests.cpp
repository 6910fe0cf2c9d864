/*
 * Tests the phrase folder format from the inside out: manifest entries, the manifest, the header
 * that wraps the data key and seals the manifest, and the chunk records that carry file content.
 * HeaderFixture builds one valid header from fixed inputs, and most refusal tests change a single
 * input or field and name the expected error. A file's content is tied to its header through the
 * digest passed to chunkAAD, so a header has to exist before its chunks can be sealed. Decoding is
 * held to one canonical byte form, which keeps that digest well defined.
 */
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"

#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include "support/PhraseFolderFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace PhraseFolderFixture;
using Case = PhraseFolderContractError::Case;
using Kind = PhraseFolderEntryKind;

// The accepted form is "archive_" followed by 32 lower-case hexadecimal digits. The second id is
// equally valid, so tests that swap it in fail on the binding to the archive and not on the
// syntax.
const std::string archiveId = "archive_0123456789abcdef0123456789abcdef";
const std::string otherArchiveId = "archive_fedcba9876543210fedcba9876543210";

// The entry constructor checks its fields, so this helper throws on bad values; the refusal tests
// rely on that.
PhraseFolderManifestEntry file(std::int64_t index, std::string path, std::int64_t size, std::int64_t mode = 0644) {
    return PhraseFolderManifestEntry(index, std::move(path), Kind::file, size, mode);
}

// The size is fixed at 0 because a directory entry with another size is refused.
PhraseFolderManifestEntry directory(std::int64_t index, std::string path, std::int64_t mode = 0755) {
    return PhraseFolderManifestEntry(index, std::move(path), Kind::directory, 0, mode);
}

// The entries are in byte order, as the manifest demands. The first file is one byte longer than a
// chunk of 1048576 bytes, which gives the chunk test its two records; the others cover an empty
// file and a name with non-ASCII letters.
PhraseFolderManifest sampleManifest() {
    return PhraseFolderManifest(
        archiveId, 0700,
        {directory(0, "docs"), file(1, "docs/notes.txt", 1048577), file(2, "docs0", 0), file(3, "r\xC3\xA9sum\xC3\xA9.pdf", 12, 0600)});
}

// Members are initialized in the order they are declared, so header must stay last: it is built
// from the ones above it. Each byte string has its own fill value, so exchanging two of them would
// change the result.
struct HeaderFixture {
    Bytes root = Bytes(32, 0x42);
    Bytes salt = Bytes(32, 0x5a);
    Bytes dek = Bytes(32, 0xd5);
    Bytes dekNonce = Bytes(12, 0x01);
    Bytes manifestNonce = Bytes(12, 0x02);
    PhraseFolderManifest manifest = sampleManifest();
    PhraseRootDomain domain = PhraseRootDomain("atlas");
    PhraseFolderHeader header = PhraseFolderCrypto::makeHeader(domain, root, archiveId, salt, dek, dekNonce, manifest, manifestNonce);
};

// Fixed values, entries and paths

TEST(PhraseFolderProfile, MagicTrailerAndArchiveIDs) {
    EXPECT_EQ(PhraseFolderProfile::magic.size(), 8u);
    EXPECT_EQ(PhraseFolderProfile::magic.back(), 0);
    // The magic is seven text bytes and a closing zero, so only the first seven are compared as
    // text. The trailer's eight bytes are text throughout and hold no zero byte.
    EXPECT_EQ(stringOf(ByteView(PhraseFolderProfile::magic.data(), 7)), "VTPHRF1");
    EXPECT_EQ(stringOf(ByteView(PhraseFolderProfile::trailer.data(), 8)), "VTPHEND1");
    EXPECT_TRUE(
        std::none_of(PhraseFolderProfile::trailer.begin(), PhraseFolderProfile::trailer.end(), [](std::uint8_t b) { return b == 0; }));
    // A file may have at most 0xFFFFFFFF chunks, which fits the four-byte chunk index in a record.
    // The factor is widened to 64 bits first, because the product, 2^52 - 2^20, does not fit in
    // 32.
    EXPECT_EQ(PhraseFolderProfile::maximumFileBytes, (std::int64_t{0xFFFFFFFF}) * PhraseFolderProfile::chunkSize);

    EXPECT_TRUE(PhraseFolderProfile::validArchiveID(archiveId));
    // In order: upper-case digits, 31 digits, 33 digits, a misspelled prefix, a hyphen for the
    // underscore, and empty text.
    for (const std::string bad : {"archive_0123456789ABCDEF0123456789abcdef", "archive_0123456789abcdef0123456789abcde",
                                  "archive_0123456789abcdef0123456789abcdef0", "archivx_0123456789abcdef0123456789abcdef",
                                  "archive-0123456789abcdef0123456789abcdef", ""}) {
        EXPECT_FALSE(PhraseFolderProfile::validArchiveID(bad)) << bad;
    }
}

TEST(PhraseFolderManifestEntry, ChunkCountFollowsTheChunkSize) {
    struct Row {
        PhraseFolderManifestEntry entry;
        std::int64_t chunks;
    };
    // The count is the size divided by the chunk size, rounded up: 1048576 bytes fill one chunk
    // and 1048577 need a second for the last byte. An empty file has no chunk, so its existence is
    // recorded by the manifest alone.
    const std::vector<Row> rows = {
        {file(0, "a", 1), 1}, {file(0, "a", 1048576), 1}, {file(0, "a", 1048577), 2},
        {file(0, "a", 0), 0}, {directory(0, "a"), 0},     {file(0, "a", PhraseFolderProfile::maximumFileBytes), 0xFFFFFFFF},
    };
    for (const Row& row : rows) EXPECT_EQ(row.entry.chunkCount(), row.chunks) << row.entry.size();
}

TEST(PhraseFolderManifestEntry, FieldRulesAreChecked) {
    using PhraseFolderProfile::maximumFileBytes;
    // These two calls sit on the accepted limits: the highest index, size and mode, then the
    // lowest. The rows below step one past them.
    EXPECT_NO_THROW(file(999999, "a", maximumFileBytes, 0777));
    EXPECT_NO_THROW(file(0, "a", 0, 0));
    struct Row {
        const char* situation;
        std::int64_t index;
        Kind kind;
        std::int64_t size;
        std::int64_t mode;
    };
    // Mode 512 is octal 01000, the first value beyond the nine permission bits, so set-user-id,
    // set-group-id and sticky bits cannot appear in an entry.
    const std::vector<Row> rows = {
        {"index 1000000", 1000000, Kind::file, 0, 0644},
        {"index -1", -1, Kind::file, 0, 0644},
        {"size one above the maximum", 0, Kind::file, maximumFileBytes + 1, 0644},
        {"negative size", 0, Kind::file, -1, 0644},
        {"mode 512", 0, Kind::file, 0, 512},
        {"negative mode", 0, Kind::file, 0, -1},
        {"a directory of size 1", 0, Kind::directory, 1, 0755},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        expectFolderError([&] { PhraseFolderManifestEntry(row.index, "a", row.kind, row.size, row.mode); }, Case::invalidDocument,
                          invalidDocument);
    }
}

TEST(PhraseFolderManifestEntry, RelativePathRule) {
    // Dots are refused only when they make up a whole piece, so "..a" and "a.." pass. Backslash
    // and colon are ordinary characters here. The last path is a single piece of 16384 bytes, the
    // longest accepted, which shows that there is no lower limit for one piece.
    const std::vector<std::string> accepted = {
        "a",
        "a b",
        ".hidden",
        "dir/file",
        "back\\slash",
        "c:olon",
        "\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC",
        "..a",
        "a..",
        std::string(16384, 'x'),
    };
    for (const std::string& path : accepted) EXPECT_NO_THROW(file(0, path, 0)) << path.substr(0, 40);

    // Invisible characters such as U+00AD and U+200B are refused along with control characters;
    // they would let two different names look the same. The NUL case passes an explicit length
    // because a plain literal would end at the zero byte. The byte order mark is split from the
    // "a" because a hex escape would otherwise take that letter as another digit.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"empty", ""},
        {"leading slash", "/a"},
        {"trailing slash", "a/"},
        {"double slash", "a//b"},
        {"leading dot piece", "./a"},
        {"inner dot piece", "a/./b"},
        {"inner dot-dot piece", "a/../b"},
        {"dot-dot", ".."},
        {"dot", "."},
        {"tab", "a\tb"},
        {"newline", "a\nb"},
        {"NUL", std::string("a\0b", 3)},
        {"DEL", "a\x7F"},
        {"soft hyphen U+00AD", "a\xC2\xAD"},
        {"zero-width space U+200B", "a\xE2\x80\x8B"},
        {"byte order mark U+FEFF",
         "\xEF\xBB\xBF"
         "a"},
        {"16385 bytes", std::string(16385, 'x')},
        {"invalid UTF-8", "a\xC3"},
        {"an encoded surrogate", "a\xED\xA0\x80"},
    };
    for (const auto& [situation, path] : refused) {
        SCOPED_TRACE(situation);
        expectFolderError([&] { file(0, path, 0); }, Case::invalidDocument, invalidDocument);
    }
}

// Manifest

TEST(PhraseFolderManifest, OrderUniquenessIndexesAndSum) {
    // The slash (0x2F) sorts before the digit zero (0x30), so a directory comes right before
    // everything under it.
    const PhraseFolderManifest accepted(archiveId, 0755, {directory(0, "a"), file(1, "a/x", 3), file(2, "a0", 4)});
    // The counts cover listed entries only: the root folder has a mode but no entry, so it is not
    // counted as a directory. The byte total is 3 + 4 = 7.
    EXPECT_EQ(accepted.fileCount(), 2);
    EXPECT_EQ(accepted.directoryCount(), 1);
    EXPECT_EQ(accepted.plaintextBytes(), 7);
    // An empty folder is a valid manifest.
    EXPECT_NO_THROW(PhraseFolderManifest(archiveId, 0, {}));

    using PhraseFolderProfile::maximumFileBytes;
    // Two files of the maximum size come to 2^53 - 2^21 bytes, which is still below the total
    // limit, so a third file supplies the rest and lands exactly on it. The refused row further
    // down adds one more byte.
    const std::int64_t toLimit = PhraseFolderProfile::maximumPlaintextBytes - 2 * maximumFileBytes;
    EXPECT_NO_THROW(
        PhraseFolderManifest(archiveId, 0, {file(0, "a", maximumFileBytes), file(1, "b", maximumFileBytes), file(2, "c", toLimit)}));

    struct Row {
        const char* situation;
        std::string archive;
        std::int64_t rootMode;
        std::vector<PhraseFolderManifestEntry> entries;
    };
    // The e-acute and Kelvin sign pairs are in correct byte order and differ as bytes, but each
    // pair is canonically equivalent in Unicode. A check on bytes alone would accept them, and
    // they could collide on a file system that normalizes names. Indexes must equal the position
    // in the list, starting at 0.
    const std::vector<Row> rows = {
        {"b before a", archiveId, 0755, {file(0, "b", 0), file(1, "a", 0)}},
        {"a twice", archiveId, 0755, {file(0, "a", 0), file(1, "a", 0)}},
        {"a0 before a/x", archiveId, 0755, {directory(0, "a"), file(1, "a0", 0), file(2, "a/x", 0)}},
        {"e-acute composed and decomposed", archiveId, 0755, {file(0, "caf\x65\xCC\x81", 0), file(1, "caf\xC3\xA9", 0)}},
        {"Kelvin sign and K", archiveId, 0755, {file(0, "K", 0), file(1, "\xE2\x84\xAA", 0)}},
        {"first index 1", archiveId, 0755, {file(1, "a", 0)}},
        {"indexes 0, 2", archiveId, 0755, {file(0, "a", 0), file(2, "b", 0)}},
        {"sizes adding up to 2^53",
         archiveId,
         0755,
         {file(0, "a", maximumFileBytes), file(1, "b", maximumFileBytes), file(2, "c", toLimit + 1)}},
        {"upper-case archive id", "archive_0123456789ABCDEF0123456789abcdef", 0755, {}},
        {"root mode 512", archiveId, 512, {}},
        {"negative root mode", archiveId, -1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        expectFolderError([&] { PhraseFolderManifest(row.archive, row.rootMode, row.entries); }, Case::invalidDocument, invalidDocument);
    }
}

TEST(PhraseFolderManifest, CanonicalBytesRoundTripAndDecodingIsStrict) {
    const PhraseFolderManifest manifest(archiveId, 0700, {directory(0, "d", 0755), file(1, "d/f", 5, 0600)});
    const Bytes bytes = manifest.canonicalData();
    // The canonical form is JSON with sorted member names and no spaces. Modes are written in
    // decimal: 0755 is 493, 0600 is 384 and 0700 is 448.
    EXPECT_EQ(stringOf(bytes), "{\"archiveId\":\"" + archiveId +
                                   "\",\"entries\":[{\"index\":0,\"kind\":\"directory\",\"mode\":493,\"path\":\"d\",\"size\":0},"
                                   "{\"index\":1,\"kind\":\"file\",\"mode\":384,\"path\":\"d/f\",\"size\":5}],\"rootMode\":448,"
                                   "\"schemaVersion\":\"vantle.phrase-folder.manifest.v1\"}");
    EXPECT_EQ(PhraseFolderManifest::decodeCanonical(bytes), manifest);
    EXPECT_EQ(PhraseFolderManifest::decodeCanonical(sampleManifest().canonicalData()), sampleManifest());

    // The added space leaves the JSON meaning unchanged, so only the comparison with the canonical
    // form can refuse it.
    expectNotCanonical([&] { PhraseFolderManifest::decodeCanonical(replaced(bytes, "{\"archiveId\"", "{ \"archiveId\"")); });

    // These edits keep the text canonical so that the rules of the document are what refuses them.
    // The added member names are chosen to stay in sorted order: "s" falls between "rootMode" and
    // "schemaVersion", and "q" between "path" and "size". Changing "d/f" to "c" puts the second
    // entry before "d".
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"a fifth member", replaced(bytes, "\"rootMode\":448,", "\"rootMode\":448,\"s\":1,")},
        {"a missing member", replaced(bytes, "\"rootMode\":448,", "")},
        {"another schema", replaced(bytes, "manifest.v1", "manifest.v2")},
        {"a text root mode", replaced(bytes, "\"rootMode\":448", "\"rootMode\":\"448\"")},
        {"an entry with a sixth member", replaced(bytes, "\"path\":\"d\",", "\"path\":\"d\",\"q\":1,")},
        {"an entry of another kind", replaced(bytes, "\"directory\"", "\"symlink\"")},
        {"an entry path that breaks the rule", replaced(bytes, "\"path\":\"d/f\"", "\"path\":\"d//\"")},
        {"entries out of order", replaced(bytes, "\"path\":\"d/f\"", "\"path\":\"c\"")},
        {"an object instead of entries",
         replaced(PhraseFolderManifest(archiveId, 0, {}).canonicalData(), "\"entries\":[]", "\"entries\":{}")},
    };
    for (const auto& [situation, document] : refused) {
        SCOPED_TRACE(situation);
        expectFolderError([&] { PhraseFolderManifest::decodeCanonical(document); }, Case::invalidDocument, invalidDocument);
    }
}

// Version 1 header

TEST(PhraseFolderHeader, MakeThenOpenGivesTheKeyAndManifestBack) {
    const HeaderFixture f;
    // The key id is the digest of the root, so a header can name the root it needs without
    // containing it.
    EXPECT_EQ(f.header.rootKeyId(), RecoveryVaultCrypto::digest(f.root));
    EXPECT_EQ(PhraseFolderCrypto::rootKeyId(f.root), f.header.rootKeyId());

    const Bytes bytes = f.header.canonicalData();
    const PhraseFolderHeader decoded = PhraseFolderHeader::decodeCanonical(bytes);
    EXPECT_EQ(decoded, f.header);

    // Opening uses the decoded header and a newly built domain, so the key and manifest are
    // recovered from the serialized bytes and not from objects left over from sealing.
    const PhraseFolderOpened opened = PhraseFolderCrypto::open(decoded, PhraseRootDomain("atlas"), f.root);
    EXPECT_TRUE(opened.dek.equals(f.dek));
    EXPECT_EQ(opened.manifest, f.manifest);
}

TEST(PhraseFolderHeader, KeyEncryptionKeyIsBoundToDomainArchiveAndSalt) {
    const HeaderFixture f;
    // Derives the key a second time directly with HKDF, which pins the exact info text: purpose,
    // domain kind, project name and archive id, with the header's salt beside it. A change to this
    // text or its order yields another key, and headers sealed before the change would no longer
    // open.
    const std::string info = "vantle.phrase-folder.v1|kek|vantle.phrase-domain.v1|project|atlas|" + archiveId;
    const SecretBytes expected = HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(f.root)), f.salt, viewOf(info), 32);
    EXPECT_TRUE(PhraseFolderCrypto::keyEncryptionKey(f.root, f.header).equals(expected));
    expectFolderError([&] { PhraseFolderCrypto::keyEncryptionKey(Bytes(31, 1), f.header); }, Case::invalidRoot, invalidRoot);
    expectFolderError([&] { PhraseFolderCrypto::rootKeyId(Bytes(33, 1)); }, Case::invalidRoot, invalidRoot);
}

TEST(PhraseFolderHeader, OpenRefusesOtherDomainsAndRoots) {
    const HeaderFixture f;
    // The domain is checked first, before the root's length.
    expectFolderError([&] { PhraseFolderCrypto::open(f.header, PhraseRootDomain("other"), f.root); }, Case::wrongDomain, wrongDomain);
    // Both the domain and the root are wrong here, and the domain error must win. With the right
    // domain, the root's length is checked next, and a root of the right length but wrong value
    // ends as an authentication failure.
    expectFolderError([&] { PhraseFolderCrypto::open(f.header, PhraseRootDomain::personal(), Bytes(31, 0x42)); }, Case::wrongDomain,
                      wrongDomain);
    expectFolderError([&] { PhraseFolderCrypto::open(f.header, f.domain, Bytes(31, 0x42)); }, Case::invalidRoot, invalidRoot);
    expectFolderError([&] { PhraseFolderCrypto::open(f.header, f.domain, Bytes(32, 0x43)); }, Case::authenticationFailed,
                      authenticationFailed);
}

TEST(PhraseFolderHeader, MakeHeaderRefusesBadInputs) {
    const HeaderFixture f;
    const Bytes zeroSalt(32, 0);
    // Each row spoils one argument. A 31-byte root is reported here as an invalid document,
    // whereas open and keyEncryptionKey report an invalid root. The row with the other archive
    // fails because the manifest carries its own archive id, which must match the one given to the
    // header.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"31-byte root",
         [&] {
             PhraseFolderCrypto::makeHeader(f.domain, Bytes(31, 1), archiveId, f.salt, f.dek, f.dekNonce, f.manifest, f.manifestNonce);
         }},
        {"16-byte data key",
         [&] {
             PhraseFolderCrypto::makeHeader(f.domain, f.root, archiveId, f.salt, Bytes(16, 1), f.dekNonce, f.manifest, f.manifestNonce);
         }},
        {"another archive",
         [&] { PhraseFolderCrypto::makeHeader(f.domain, f.root, otherArchiveId, f.salt, f.dek, f.dekNonce, f.manifest, f.manifestNonce); }},
        {"zero salt",
         [&] { PhraseFolderCrypto::makeHeader(f.domain, f.root, archiveId, zeroSalt, f.dek, f.dekNonce, f.manifest, f.manifestNonce); }},
        {"31-byte salt",
         [&] {
             PhraseFolderCrypto::makeHeader(f.domain, f.root, archiveId, Bytes(31, 1), f.dek, f.dekNonce, f.manifest, f.manifestNonce);
         }},
    };
    for (const auto& [situation, call] : refused) {
        SCOPED_TRACE(situation);
        expectFolderError(call, Case::invalidDocument, invalidDocument);
    }
    // One nonce is wrong at a time: 11 bytes for the data key, then 13 for the manifest. These
    // refusals arrive as a RecoveryVaultError and not as a folder error, so they are kept apart
    // from the rows above.
    for (const auto& [dekNonce, manifestNonce] : {std::pair{Bytes(11, 1), Bytes(12, 2)}, std::pair{Bytes(12, 1), Bytes(13, 2)}}) {
        try {
            PhraseFolderCrypto::makeHeader(f.domain, f.root, archiveId, f.salt, f.dek, dekNonce, f.manifest, manifestNonce);
            // Without this line, a call that throws nothing would let the test pass.
            ADD_FAILURE() << "a nonce of the wrong length was accepted";
        } catch (const RecoveryVaultError& error) {
            EXPECT_EQ(error.kind(), RecoveryVaultError::Case::invalid);
            EXPECT_STREQ(error.what(), "Recovery AEAD nonce or tag length is invalid");
        }
    }
}

TEST(PhraseFolderHeader, DecodingIsStrict) {
    const HeaderFixture f;
    const Bytes bytes = f.header.canonicalData();
    expectNotCanonical([&] { PhraseFolderHeader::decodeCanonical(replaced(bytes, "{\"algorithmProfile\"", "{ \"algorithmProfile\"")); });

    const std::string salt = Base64URL::encode(f.salt);
    // As with the manifest, added names keep the sorted order: "d" goes between "chunkSize" and
    // "domain", and "j" between "identifier" and "kind". The salt is replaced through its
    // Base64URL text, so the 31-byte value is well encoded and fails for its length.
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"a tenth member", replaced(bytes, "\"chunkSize\":1048576,", "\"chunkSize\":1048576,\"d\":1,")},
        {"a missing member", replaced(bytes, "\"chunkSize\":1048576,", "")},
        {"chunk size 1048575", replaced(bytes, "\"chunkSize\":1048576", "\"chunkSize\":1048575")},
        {"another schema", replaced(bytes, "\"vantle.phrase-folder.v1\"", "\"vantle.phrase-folder.v2\"")},
        {"another algorithm", replaced(bytes, "VTPF1-HKDF", "VTPF9-HKDF")},
        {"a zero salt", replaced(bytes, salt, Base64URL::encode(Bytes(32, 0)))},
        {"a 31-byte salt", replaced(bytes, salt, Base64URL::encode(Bytes(31, 0x5a)))},
        {"an upper-case root key id", replaced(bytes, "\"rootKeyId\":\"sha256:", "\"rootKeyId\":\"SHA256:")},
        {"an upper-case archive id",
         replaced(bytes, "\"archiveId\":\"archive_0123456789abcdef", "\"archiveId\":\"archive_0123456789ABCDEF")},
        {"a domain with a third member", replaced(bytes, "\"identifier\":\"atlas\",", "\"identifier\":\"atlas\",\"j\":1,")},
        {"a box with an 11-byte nonce",
         replaced(bytes, "\"nonce\":\"" + Base64URL::encode(f.dekNonce), "\"nonce\":\"" + Base64URL::encode(Bytes(11, 1)))},
    };
    for (const auto& [situation, document] : refused) {
        SCOPED_TRACE(situation);
        expectFolderError([&] { PhraseFolderHeader::decodeCanonical(document); }, Case::invalidDocument, invalidDocument);
    }

    const HeaderFixture personal;
    const Bytes personalBytes = PhraseFolderCrypto::makeHeader(PhraseRootDomain::personal(), personal.root, archiveId, personal.salt,
                                                               personal.dek, personal.dekNonce, personal.manifest, personal.manifestNonce)
                                    .canonicalData();
    // A personal domain must carry the identifier "personal", and the kind must be a known one.
    // Both faults surface as PhraseRootDomainError with the project message, even though no
    // project is involved.
    for (const Bytes& document : {replaced(personalBytes, "\"identifier\":\"personal\"", "\"identifier\":\"x\""),
                                  replaced(personalBytes, "\"kind\":\"personal\"", "\"kind\":\"pirate\"")}) {
        try {
            PhraseFolderHeader::decodeCanonical(document);
            ADD_FAILURE() << "a bad domain was accepted";
        } catch (const PhraseRootDomainError& error) {
            EXPECT_EQ(error.kind(), PhraseRootDomainError::Case::invalidProject);
            EXPECT_STREQ(error.what(), "A project phrase requires a canonical ASCII project identifier");
        }
    }
}

TEST(PhraseFolderHeader, FieldsChangedAfterSealingFailAuthentication) {
    const HeaderFixture f;
    const PhraseFolderHeader& h = f.header;
    Bytes otherSalt = f.salt;
    // Flipping one bit turns 0x5a into 0x5b, so the salt stays well formed and non-zero and the
    // field rules still accept it.
    otherSalt[0] ^= 0x01;
    struct Row {
        const char* situation;
        PhraseFolderHeader header;
        PhraseRootDomain expected;
    };
    // Each header is built from valid fields, so construction succeeds and the refusal must come
    // from open. The domain row also expects "other", which gets it past the domain check and
    // leaves the key derivation and sealing to expose the change. In the last row the wrapped key
    // is genuine, but the manifest slot holds the wrong box.
    const std::vector<Row> rows = {
        {"salt", PhraseFolderHeader(h.archiveId(), h.domain(), h.rootKeyId(), otherSalt, h.wrappedDEK(), h.manifestBox()), f.domain},
        {"archive id", PhraseFolderHeader(otherArchiveId, h.domain(), h.rootKeyId(), h.kekSalt(), h.wrappedDEK(), h.manifestBox()),
         f.domain},
        {"domain",
         PhraseFolderHeader(h.archiveId(), PhraseRootDomain("other"), h.rootKeyId(), h.kekSalt(), h.wrappedDEK(), h.manifestBox()),
         PhraseRootDomain("other")},
        {"manifest box swapped for the wrap",
         PhraseFolderHeader(h.archiveId(), h.domain(), h.rootKeyId(), h.kekSalt(), h.wrappedDEK(), h.wrappedDEK()), f.domain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        expectFolderError([&] { PhraseFolderCrypto::open(row.header, row.expected, f.root); }, Case::authenticationFailed,
                          authenticationFailed);
    }
    // The replacement id is a proper digest, only of something else. The header is refused even
    // though the root itself is right.
    const PhraseFolderHeader otherKeyId(h.archiveId(), h.domain(), RecoveryVaultCrypto::digest(bytesOf("x")), h.kekSalt(), h.wrappedDEK(),
                                        h.manifestBox());
    expectFolderError([&] { PhraseFolderCrypto::open(otherKeyId, f.domain, f.root); }, Case::authenticationFailed, authenticationFailed);
}

TEST(PhraseFolderHeader, EveryFlippedBitIsRefusedNeverOpened) {
    const HeaderFixture f;
    const Bytes bytes = f.header.canonicalData();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Two bits are tried in each byte: 0x01 gives a neighbouring character, and 0x20 changes
        // the case of an ASCII letter, which catches comparisons that ignore case.
        for (const std::uint8_t bit : {0x01, 0x20}) {
            Bytes tampered = bytes;
            tampered[i] ^= bit;
            try {
                const PhraseFolderOpened opened = PhraseFolderCrypto::open(PhraseFolderHeader::decodeCanonical(tampered), f.domain, f.root);
                ADD_FAILURE() << "flipping bit " << int(bit) << " of byte " << i << " still opened";
            } catch (const PhraseFolderContractError& error) {
                // Which error appears depends on where the flip lands. Changing the "t" of "atlas"
                // gives "aulas", another project name, which is why a wrong domain is allowed. An
                // invalid root is not, since the root is never touched. The two empty handlers
                // accept refusals from the canonical form and domain checks; other exception types
                // fail the test.
                EXPECT_TRUE(error.kind() == Case::invalidDocument || error.kind() == Case::authenticationFailed ||
                            error.kind() == Case::wrongDomain)
                    << i;
            } catch (const RecoveryContractError&) {
            } catch (const PhraseRootDomainError&) {
            }
        }
    }
}

// Chunks

TEST(PhraseFolderChunks, ChunkAdditionalDataRanges) {
    const std::string digest = RecoveryVaultCrypto::digest(bytesOf("header"));
    // Pins the additional data as canonical JSON. It names the header digest, the entry, the chunk
    // and the length, so a sealed chunk cannot be moved to another place or archive without
    // failing authentication.
    EXPECT_EQ(stringOf(PhraseFolderCrypto::chunkAAD(digest, 0, 0, 1048576)),
              "{\"chunkIndex\":0,\"entryIndex\":0,\"headerDigest\":\"" + digest +
                  "\",\"plaintextLength\":1048576,\"schemaVersion\":\"vantle.phrase-folder.chunk-aad.v1\"}");
    EXPECT_NO_THROW(PhraseFolderCrypto::chunkAAD(digest, 999999, 7, 1));

    std::string upper = digest;
    // The first 7 characters are the "sha256:" prefix and stay as they are, so only the
    // hexadecimal digits turn upper case.
    std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, [](char c) { return static_cast<char>(std::toupper(c)); });
    struct Row {
        const char* situation;
        std::string digest;
        std::int64_t entry, chunk, length;
    };
    // A chunk holds 1 to 1048576 bytes. Length 0 is refused because an empty file has no chunks at
    // all.
    const std::vector<Row> rows = {
        {"length 0", digest, 0, 0, 0},
        {"length 1048577", digest, 0, 0, 1048577},
        {"entry 1000000", digest, 1000000, 0, 1},
        {"entry -1", digest, -1, 0, 1},
        {"chunk -1", digest, 0, -1, 1},
        {"upper-case digest", upper, 0, 0, 1},
        {"not a digest", "sha256:", 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        expectFolderError([&] { PhraseFolderCrypto::chunkAAD(row.digest, row.entry, row.chunk, row.length); }, Case::invalidDocument,
                          invalidDocument);
    }
}

TEST(PhraseFolderChunks, AFileSplitIntoRecordsIsRebuiltInOrder) {
    const HeaderFixture f;
    const std::string headerDigest = RecoveryVaultCrypto::digest(f.header.canonicalData());
    // This is "docs/notes.txt" with 1048577 bytes. Its place in the list, 1, is also its entry
    // index, and the record header checked below depends on that.
    const PhraseFolderManifestEntry& entry = f.manifest.entries()[1];
    ASSERT_EQ(entry.chunkCount(), 2);

    Bytes content(static_cast<std::size_t>(entry.size()));
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 + 7);

    std::vector<Bytes> records;
    for (std::int64_t chunk = 0; chunk < entry.chunkCount(); ++chunk) {
        const std::size_t offset = static_cast<std::size_t>(chunk * PhraseFolderProfile::chunkSize);
        // The first chunk takes 1048576 bytes, and the second takes the single byte left after
        // offset 1048576.
        const std::size_t length = std::min<std::size_t>(content.size() - offset, PhraseFolderProfile::chunkSize);
        Bytes record(PhraseFolderChunkRecord::recordBytes(length));
        // The nonce differs per chunk because both are sealed with the same data key, and reusing
        // a nonce under one key breaks an AEAD cipher. The second chunk's nonce is filled with
        // 0x81, which is easy to find in the header bytes below.
        const Bytes nonce(12, static_cast<std::uint8_t>(0x80 + chunk));
        PhraseFolderChunkRecord::seal(record.data(), record.size(), entry.index(), chunk, ByteView(content).subspan(offset, length), f.dek,
                                      nonce,
                                      PhraseFolderCrypto::chunkAAD(headerDigest, entry.index(), chunk, static_cast<std::int64_t>(length)));
        records.push_back(std::move(record));
    }
    ASSERT_EQ(records[1].size(), PhraseFolderChunkRecord::recordBytes(1));
    // Entry index, chunk index and length, big-endian, then the nonce.
    EXPECT_EQ(Bytes(records[1].begin(), records[1].begin() + 24),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81}));

    Bytes rebuilt;
    for (std::int64_t chunk = 0; chunk < entry.chunkCount(); ++chunk) {
        // The size of an empty record is the fixed overhead, so subtracting it leaves the
        // plaintext length: 1048576 for the first record and 1 for the second.
        const auto length = static_cast<std::int64_t>(records[chunk].size() - PhraseFolderChunkRecord::recordBytes(0));
        Bytes plaintext(static_cast<std::size_t>(length));
        PhraseFolderChunkRecord::open(plaintext.data(), records[chunk], entry.index(), chunk, length, f.dek,
                                      PhraseFolderCrypto::chunkAAD(headerDigest, entry.index(), chunk, length));
        rebuilt.insert(rebuilt.end(), plaintext.begin(), plaintext.end());
    }
    EXPECT_EQ(rebuilt, content);

    // The same record read as another chunk, entry or length is refused.
    Bytes out(1);
    // The additional data is built to agree with the false position each time, so the caller's
    // claim is consistent and the record itself has to contradict it.
    expectFolderError(
        [&] { PhraseFolderChunkRecord::open(out.data(), records[1], 1, 0, 1, f.dek, PhraseFolderCrypto::chunkAAD(headerDigest, 1, 0, 1)); },
        Case::authenticationFailed, authenticationFailed);
    expectFolderError(
        [&] { PhraseFolderChunkRecord::open(out.data(), records[1], 3, 1, 1, f.dek, PhraseFolderCrypto::chunkAAD(headerDigest, 3, 1, 1)); },
        Case::authenticationFailed, authenticationFailed);
    // The record has room for one plaintext byte, so a claimed length of 2 is an error of shape,
    // reported as an invalid document and not as failed authentication.
    expectFolderError(
        [&] { PhraseFolderChunkRecord::open(out.data(), records[1], 1, 1, 2, f.dek, PhraseFolderCrypto::chunkAAD(headerDigest, 1, 1, 2)); },
        Case::invalidDocument, invalidDocument);
}

TEST(PhraseFolderChunks, EveryFlippedByteOfARecordOrItsAdditionalDataFails) {
    const Bytes dek(32, 0x17);
    const Bytes plaintext = bytesOf("the quick brown fox jumps over the lazy dog");
    const Bytes aad = PhraseFolderCrypto::chunkAAD(RecoveryVaultCrypto::digest(bytesOf("h")), 4, 2, plaintext.size());
    Bytes record(PhraseFolderChunkRecord::recordBytes(plaintext.size()));
    PhraseFolderChunkRecord::seal(record.data(), record.size(), 4, 2, plaintext, dek, Bytes(12, 9), aad);

    const auto length = static_cast<std::int64_t>(plaintext.size());
    Bytes out(plaintext.size());
    // Opening the untouched record first shows that the failures below come from the changes and
    // not from the setup.
    PhraseFolderChunkRecord::open(out.data(), record, 4, 2, length, dek, aad);
    EXPECT_EQ(out, plaintext);

    // A writer may read the chunk straight into its record and seal it there.
    Bytes inPlace(record.size());
    // The plaintext belongs 24 bytes in, after three four-byte numbers and the 12-byte nonce.
    // Sealing over the same memory must give the same record as sealing from a separate buffer,
    // which is why key, nonce and additional data are repeated.
    std::copy(plaintext.begin(), plaintext.end(), inPlace.begin() + 24);
    PhraseFolderChunkRecord::seal(inPlace.data(), inPlace.size(), 4, 2, ByteView(inPlace).subspan(24, plaintext.size()), dek, Bytes(12, 9),
                                  aad);
    EXPECT_EQ(inPlace, record);

    // The loop covers the whole record, header included, so a changed index, length or nonce byte
    // must fail in the same way as changed ciphertext.
    for (std::size_t i = 0; i < record.size(); ++i) {
        Bytes tampered = record;
        tampered[i] ^= 0x01;
        // 0xEE marks bytes that open never wrote. After a failure each byte must be this mark or
        // zero; the sample text is plain ASCII without zero bytes, so leftover plaintext would
        // match neither.
        std::fill(out.begin(), out.end(), 0xEE);
        expectFolderError([&] { PhraseFolderChunkRecord::open(out.data(), tampered, 4, 2, length, dek, aad); }, Case::authenticationFailed,
                          authenticationFailed);
        // No unauthenticated plaintext is left behind.
        EXPECT_TRUE(std::none_of(out.begin(), out.end(), [&](std::uint8_t b) { return b != 0 && b != 0xEE; })) << i;
    }
    // The additional data is not stored in the record, so the caller must supply exactly the bytes
    // used for sealing; one changed bit anywhere in it is enough to refuse.
    for (std::size_t i = 0; i < aad.size(); ++i) {
        Bytes tampered = aad;
        tampered[i] ^= 0x01;
        expectFolderError([&] { PhraseFolderChunkRecord::open(out.data(), record, 4, 2, length, dek, tampered); },
                          Case::authenticationFailed, authenticationFailed);
    }
    expectFolderError([&] { PhraseFolderChunkRecord::open(out.data(), record, 4, 2, length, Bytes(32, 0x18), aad); },
                      Case::authenticationFailed, authenticationFailed);
}

TEST(PhraseFolderChunks, SealingRefusesFramingOutOfRange) {
    const Bytes dek(32, 1);
    const Bytes nonce(12, 2);
    const Bytes one(1, 3);
    Bytes record(PhraseFolderChunkRecord::recordBytes(1));
    // Each row breaks one rule and keeps the rest valid. The empty chunk gets a record size that
    // fits it, so the missing content is the only cause. A nonce of the wrong length is an invalid
    // document here, unlike in makeHeader, where it surfaces as a RecoveryVaultError.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"entry 1000000", [&] { PhraseFolderChunkRecord::seal(record.data(), record.size(), 1000000, 0, one, dek, nonce, {}); }},
        {"chunk -1", [&] { PhraseFolderChunkRecord::seal(record.data(), record.size(), 0, -1, one, dek, nonce, {}); }},
        {"empty chunk",
         [&] { PhraseFolderChunkRecord::seal(record.data(), PhraseFolderChunkRecord::recordBytes(0), 0, 0, {}, dek, nonce, {}); }},
        {"record too small", [&] { PhraseFolderChunkRecord::seal(record.data(), record.size() - 1, 0, 0, one, dek, nonce, {}); }},
        {"16-byte key", [&] { PhraseFolderChunkRecord::seal(record.data(), record.size(), 0, 0, one, Bytes(16, 1), nonce, {}); }},
        {"11-byte nonce", [&] { PhraseFolderChunkRecord::seal(record.data(), record.size(), 0, 0, one, dek, Bytes(11, 1), {}); }},
    };
    for (const auto& [situation, call] : refused) {
        SCOPED_TRACE(situation);
        expectFolderError(call, Case::invalidDocument, invalidDocument);
    }
}

}  // namespace
}  // namespace vantle
