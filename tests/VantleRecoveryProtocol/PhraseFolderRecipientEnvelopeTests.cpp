/*
 * Checks the folder header that several people can open, from its construction to its exact bytes.
 * makeHeader wraps one data key for each recipient's public key and seals the manifest, open
 * recovers both from a single recipient's root, and rewrap replaces the recipient list while the
 * manifest box and body binding stay the same. The body binding ties the separately sealed chunks
 * to the header, so chunks remain readable after a rewrap. The tests use fixed fill bytes instead
 * of random values, so an expected result can be recomputed. Most refusals are matched by error
 * case, because the order of the checks is part of what is being tested.
 */
#include "VantleRecoveryProtocol/PhraseFolderRecipientEnvelope.h"

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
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
namespace Recipients = PhraseFolderRecipientCrypto;

// The manifest carries an archive id too, so two ids of the same form are needed to show that a
// header and a manifest, or a header and its wraps, cannot disagree about it.
const std::string recipientArchiveId = "archive_00112233445566778899aabbccddeeff";
const std::string otherRecipientArchiveId = "archive_ffeeddccbbaa99887766554433221100";

// Roots are 32 bytes long; open refuses a 31-byte one. Different fills give different recipient
// keys.
Bytes root(std::uint8_t fill) { return Bytes(32, fill); }

// Seed i is 32 bytes of the value first + i, so seeds(3) holds fills 0x10, 0x11 and 0x12. A
// shorter list is a prefix of a longer one, which lets a test rebuild the seed a given recipient
// received. Even 65 seeds end at 0x50, so the cast does not wrap and no seed repeats.
std::vector<SecretBytes> seeds(std::size_t count, std::uint8_t first = 0x10) {
    std::vector<SecretBytes> out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(Bytes(32, static_cast<std::uint8_t>(first + i)));
    return out;
}

// Nonces follow the same scheme with 12 bytes each, starting at 0x60. The two emplace_back
// arguments are a count and a fill value, not two bytes of content.
std::vector<Bytes> nonces(std::size_t count, std::uint8_t first = 0x60) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(12, static_cast<std::uint8_t>(first + i));
    return out;
}

// The modes are octal literals, so the leading zero matters. The directory comes before the file
// inside it, and the manifest names recipientArchiveId, which makeHeader compares with the id it
// is given.
PhraseFolderManifest recipientManifest() {
    return PhraseFolderManifest(recipientArchiveId, 0700,
                                {PhraseFolderManifestEntry(0, "keys", PhraseFolderEntryKind::directory, 0, 0700),
                                 PhraseFolderManifestEntry(1, "keys/prod.env", PhraseFolderEntryKind::file, 2048, 0600)});
}

// Three people who can open the folder and one who cannot.
struct Fixture {
    Bytes rootA = root(0xA1), rootB = root(0xB2), rootC = root(0xC3), outsider = root(0xEE);
    RecipientPublicKey keyA = RecipientKeyCrypto::publicKey(rootA);
    RecipientPublicKey keyB = RecipientKeyCrypto::publicKey(rootB);
    RecipientPublicKey keyC = RecipientKeyCrypto::publicKey(rootC);
    Bytes dek = Bytes(32, 0xDE);
    Bytes manifestNonce = Bytes(12, 0x33);
    PhraseFolderManifest manifest = recipientManifest();
    PhraseRootDomain domain = PhraseRootDomain::personal();
    // Members are initialised in declaration order, and this initialiser reads the keys, data key,
    // manifest, nonce and domain above. Moving it up would read members that are not yet
    // constructed.
    PhraseFolderRecipientHeader header =
        Recipients::makeHeader(domain, recipientArchiveId, {keyA, keyB, keyC}, seeds(3), nonces(3), dek, manifest, manifestNonce);
};

// Opens the header and compares both results. An exception from open is not caught here, so it
// fails the calling test.
void expectOpens(const PhraseFolderRecipientHeader& header, const PhraseRootDomain& domain, const Bytes& phraseRoot, const Bytes& dek,
                 const PhraseFolderManifest& manifest) {
    const PhraseFolderOpened opened = Recipients::open(header, domain, phraseRoot);
    EXPECT_TRUE(opened.dek.equals(dek));
    EXPECT_EQ(opened.manifest, manifest);
}

// Making and opening

TEST(PhraseFolderRecipientHeader, EveryRecipientOpensToTheSameKeyAndManifest) {
    const Fixture f;
    // The header holds a separate wrap for each person, and all three must lead to the same data
    // key and manifest. The loop takes addresses to avoid copying the roots.
    for (const Bytes* phraseRoot : {&f.rootA, &f.rootB, &f.rootC}) expectOpens(f.header, f.domain, *phraseRoot, f.dek, f.manifest);

    // This root has the right length, so it is refused only because its public key is not in the
    // list.
    expectFolderError([&] { Recipients::open(f.header, f.domain, f.outsider); }, Case::notARecipient, notARecipient);
    // A root one byte short gets its own error, which shows that the length is checked before the
    // recipient list is searched.
    expectFolderError([&] { Recipients::open(f.header, f.domain, Bytes(31, 0xA1)); }, Case::invalidRoot, invalidRoot);
    // The domain is checked before the root's length.
    expectFolderError([&] { Recipients::open(f.header, PhraseRootDomain("personal"), Bytes(31, 0xA1)); }, Case::wrongDomain, wrongDomain);
}

TEST(PhraseFolderRecipientHeader, RecipientsAreSortedByKeyIdAndTakeSeedsInThatOrder) {
    const Fixture f;
    // Key ids do not follow from the fill bytes in an obvious way, so the order is worked out at
    // run time. std::min returns a reference to one of its arguments, which is what makes the
    // address comparison on the next line work.
    const RecipientPublicKey& first = std::min(f.keyA, f.keyB, [](auto& a, auto& b) { return a.keyId() < b.keyId(); });
    const RecipientPublicKey& second = &first == &f.keyA ? f.keyB : f.keyA;
    // Given in descending order, listed in ascending order.
    const PhraseFolderRecipientHeader header =
        Recipients::makeHeader(f.domain, recipientArchiveId, {second, first}, seeds(2), nonces(2), f.dek, f.manifest, f.manifestNonce);
    // The size has to be asserted first, since element 0 is read below.
    ASSERT_EQ(header.recipients().size(), 2u);
    EXPECT_EQ(header.recipientKeyIds(), (std::vector<std::string>{first.keyId(), second.keyId()}));

    // Seed 0 and nonce 0 went to the first recipient in key-id order: the ephemeral key depends
    // on the seed alone.
    const std::vector<SecretBytes> seedList = seeds(2);
    // The probe uses other associated data, so its ciphertext is not expected to match the
    // header's. Only the ephemeral key is compared with it. seeds(2)[0] here equals the first seed
    // passed to makeHeader because both lists start at the same fill.
    const RecipientWrap probe = RecipientKeyCrypto::wrap(f.dek, first, seedList[0].exposedView(), nonces(1)[0], bytesOf("x"));
    EXPECT_EQ(header.recipients()[0].ephemeralPublicKey(), probe.ephemeralPublicKey());
    EXPECT_EQ(header.recipients()[0].wrappedKey().nonce(), nonces(1)[0]);
}

TEST(PhraseFolderRecipientHeader, MakeHeaderRefusesBadInputs) {
    const Fixture f;
    std::vector<RecipientPublicKey> many;
    // Fills 0 to 64 give 65 different roots, so the oversized list is refused for its length and
    // not for a repeated key.
    for (int i = 0; i < 65; ++i) many.push_back(RecipientKeyCrypto::publicKey(root(static_cast<std::uint8_t>(i))));
    // 64 recipients is the largest accepted list. Checking it beside the refusal of 65 fixes the
    // limit from both sides.
    const std::vector<RecipientPublicKey> sixtyFour(many.begin(), many.begin() + 64);
    EXPECT_EQ(Recipients::makeHeader(f.domain, recipientArchiveId, sixtyFour, seeds(64), nonces(64), f.dek, f.manifest, f.manifestNonce)
                  .recipients()
                  .size(),
              64u);

    // Each row breaks one input and keeps the others valid; the recipient-count rows, for example,
    // pass matching numbers of seeds and nonces. The calls are stored as lambdas and run in the
    // loop below, so the captured locals must outlive the table.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"65 recipients",
         [&] { Recipients::makeHeader(f.domain, recipientArchiveId, many, seeds(65), nonces(65), f.dek, f.manifest, f.manifestNonce); }},
        {"no recipient",
         [&] { Recipients::makeHeader(f.domain, recipientArchiveId, {}, seeds(0), nonces(0), f.dek, f.manifest, f.manifestNonce); }},
        {"one key twice",
         [&] {
             // The repeated key is not next to its twin in the input, so a check that compared
             // only neighbours in the given order would miss it.
             Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA, f.keyB, f.keyA}, seeds(3), nonces(3), f.dek, f.manifest,
                                    f.manifestNonce);
         }},
        {"3 recipients and 2 seeds",
         [&] {
             // One seed too few here and one nonce too many in the next row: the counts must equal
             // the number of recipients, and a surplus is not ignored.
             Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA, f.keyB, f.keyC}, seeds(2), nonces(3), f.dek, f.manifest,
                                    f.manifestNonce);
         }},
        {"3 recipients and 4 nonces",
         [&] {
             Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA, f.keyB, f.keyC}, seeds(3), nonces(4), f.dek, f.manifest,
                                    f.manifestNonce);
         }},
        {"16-byte data key",
         [&] {
             Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA}, seeds(1), nonces(1), Bytes(16, 1), f.manifest, f.manifestNonce);
         }},
        {"manifest of another archive",
         [&] {
             // The manifest names recipientArchiveId while the header would carry the other id, so
             // the two would contradict each other.
             Recipients::makeHeader(f.domain, otherRecipientArchiveId, {f.keyA}, seeds(1), nonces(1), f.dek, f.manifest, f.manifestNonce);
         }},
    };
    for (const auto& [situation, call] : refused) {
        // Adds the row's name to a failure message, since the assertion below is the same for all
        // rows.
        SCOPED_TRACE(situation);
        expectFolderError(call, Case::invalidDocument, invalidDocument);
    }

    // The errors of a wrap pass through unchanged.
    std::vector<SecretBytes> shortSeed;
    // There is one seed for one recipient, so the count check passes and the wrong length is only
    // found while wrapping.
    shortSeed.emplace_back(Bytes(16, 1));
    try {
        Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA}, shortSeed, nonces(1), f.dek, f.manifest, f.manifestNonce);
        // Reached only when nothing was thrown. An exception of another type leaves the try block
        // and fails the test as well.
        ADD_FAILURE() << "a 16-byte seed was accepted";
    } catch (const RecipientKeyError& error) {
        EXPECT_EQ(error.kind(), RecipientKeyError::Case::invalidKeyMaterial);
    }
    // A bad nonce surfaces as RecoveryVaultError, not as the RecipientKeyError of a bad seed, so
    // callers of makeHeader can meet three error types.
    try {
        Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA}, seeds(1), {Bytes(11, 1)}, f.dek, f.manifest, f.manifestNonce);
        ADD_FAILURE() << "an 11-byte nonce was accepted";
    } catch (const RecoveryVaultError& error) {
        EXPECT_EQ(error.kind(), RecoveryVaultError::Case::invalid);
    }
}

TEST(PhraseFolderRecipientHeader, BothVersionsMadeFromOneManifestOpenToEqualManifests) {
    const Fixture f;
    // Version 1 is built from root A itself, whereas version 2 takes public keys. A is also a
    // recipient of the fixture's header, so the same root can open both.
    const PhraseFolderHeader version1 = PhraseFolderCrypto::makeHeader(f.domain, f.rootA, recipientArchiveId, Bytes(32, 0x5a), f.dek,
                                                                       Bytes(12, 1), f.manifest, Bytes(12, 2));
    const PhraseFolderAnyHeader any1 = PhraseFolderAnyHeader::decodeCanonical(version1.canonicalData());
    const PhraseFolderAnyHeader any2 = PhraseFolderAnyHeader::decodeCanonical(f.header.canonicalData());

    // The accessors below return pointers that are dereferenced straight away, so a wrong kind has
    // to stop the test here.
    ASSERT_EQ(any1.kind(), PhraseFolderAnyHeader::Case::singleRecipient);
    ASSERT_EQ(any2.kind(), PhraseFolderAnyHeader::Case::multiRecipient);
    EXPECT_EQ(*any1.singleRecipient(), version1);
    EXPECT_EQ(*any2.multiRecipient(), f.header);
    EXPECT_EQ(any1.schemaVersion(), "vantle.phrase-folder.v1");
    EXPECT_EQ(any2.schemaVersion(), "vantle.phrase-folder.v2");
    EXPECT_EQ(any1.archiveId(), recipientArchiveId);
    EXPECT_EQ(any2.domain(), f.domain);
    EXPECT_NE(any1, any2);

    const PhraseFolderOpened opened1 = PhraseFolderCrypto::open(*any1.singleRecipient(), f.domain, f.rootA);
    const PhraseFolderOpened opened2 = Recipients::open(*any2.multiRecipient(), f.domain, f.rootA);
    EXPECT_EQ(opened1.manifest, opened2.manifest);
    EXPECT_TRUE(opened1.dek.equals(opened2.dek));
}

TEST(PhraseFolderRecipientHeader, FieldsChangedAfterMakingFailAuthentication) {
    const Fixture f;
    const PhraseFolderRecipientHeader& h = f.header;
    // A genuine box over the same manifest and data key, sealed with nonce fill 0x34 instead of
    // 0x33. It is well formed but was not made for the fixture's header.
    const PhraseFolderRecipientHeader otherBox =
        Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA}, seeds(1), nonces(1), f.dek, f.manifest, Bytes(12, 0x34));
    const PhraseRootDomain project("atlas");
    // expected is the domain handed to open. It has to match the changed header's domain, or open
    // would stop with wrongDomain before any authentication took place.
    struct Row {
        const char* situation;
        PhraseFolderRecipientHeader header;
        PhraseRootDomain expected;
    };
    // Each row rebuilds the header through its constructor with one field replaced and the wraps
    // left as they were. The shortened list keeps the first two recipients in order, so it is
    // still sorted and only authentication can reject it.
    const std::vector<Row> rows = {
        {"archive id", PhraseFolderRecipientHeader(otherRecipientArchiveId, h.domain(), h.recipients(), h.manifestBox()), f.domain},
        {"manifest box", PhraseFolderRecipientHeader(recipientArchiveId, h.domain(), h.recipients(), otherBox.manifestBox()), f.domain},
        {"recipient list shortened",
         PhraseFolderRecipientHeader(recipientArchiveId, h.domain(), {h.recipients()[0], h.recipients()[1]}, h.manifestBox()), f.domain},
        {"domain, expected the same way", PhraseFolderRecipientHeader(recipientArchiveId, project, h.recipients(), h.manifestBox()),
         project},
    };
    // Each row is opened with the roots of recipients that the changed header still lists.
    auto rootOf = [&](const std::string& keyId) -> const Bytes& {
        // Which two people remain in the shortened list depends on key-id order, so the root is
        // looked up by id. The explicit reference return type lets the caller take the address of
        // the fixture's own root.
        return keyId == f.keyA.keyId() ? f.rootA : keyId == f.keyB.keyId() ? f.rootB : f.rootC;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        for (const std::string& keyId : row.header.recipientKeyIds()) {
            const Bytes* phraseRoot = &rootOf(keyId);
            expectFolderError([&] { Recipients::open(row.header, row.expected, *phraseRoot); }, Case::authenticationFailed,
                              authenticationFailed);
        }
    }
}

TEST(PhraseFolderRecipientHeader, EveryFlippedBitIsRefusedOrOpensToTheTruth) {
    const Fixture f;
    const PhraseFolderRecipientHeader single =
        Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA}, seeds(1), nonces(1), f.dek, f.manifest, f.manifestNonce);
    struct Row {
        const PhraseFolderRecipientHeader* header;
        // With one recipient every flip must be refused. With two, a flip inside the other
        // person's wrap leaves this person's wrap intact, and opening must still give the truth.
        bool mustRefuse;
    };
    const PhraseFolderRecipientHeader pair =
        Recipients::makeHeader(f.domain, recipientArchiveId, {f.keyA, f.keyB}, seeds(2), nonces(2), f.dek, f.manifest, f.manifestNonce);
    // Both headers include A and are opened with root A, so in the pair it is B's wrap that can
    // change without affecting the result.
    for (const Row& row : {Row{&single, true}, Row{&pair, false}}) {
        const Bytes bytes = row.header->canonicalData();
        std::size_t refusals = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Two flips per byte reach different kinds of damage in JSON text: 0x01 turns '0' into
            // '1', and 0x20 turns 'a' into 'A', which keeps a letter a letter.
            for (const std::uint8_t bit : {0x01, 0x20}) {
                Bytes tampered = bytes;
                tampered[i] ^= bit;
                try {
                    const PhraseFolderAnyHeader any = PhraseFolderAnyHeader::decodeCanonical(tampered);
                    // No single flip used here can turn the schema's final '2' (0x32) into '1'
                    // (0x31): 0x01 gives '3' and 0x20 gives 0x12. A document that decodes is
                    // therefore still version 2.
                    ASSERT_NE(any.multiRecipient(), nullptr);
                    const PhraseFolderOpened opened = Recipients::open(*any.multiRecipient(), f.domain, f.rootA);
                    EXPECT_FALSE(row.mustRefuse) << "flipping bit " << int(bit) << " of byte " << i << " still opened";
                    // Opening with a wrong key or manifest would be worse than a refusal, so
                    // whatever does open must match the original exactly.
                    EXPECT_TRUE(opened.dek.equals(f.dek)) << i;
                    EXPECT_EQ(opened.manifest, f.manifest) << i;
                } catch (const PhraseFolderContractError&) {
                    ++refusals;
                } catch (const PhraseRootDomainError&) {
                    // Damage to the domain member is reported with the domain's own error type,
                    // and it counts as a refusal too.
                    ++refusals;
                }
            }
        }
        // There are two attempts per byte, so this demands that more than half are refused: for
        // 1000 bytes, at least 1001 of 2000. It keeps the pair's row from passing when nearly
        // every flip goes unnoticed.
        EXPECT_GT(refusals, bytes.size());
    }
}

// Rewrap

TEST(PhraseFolderRecipientHeader, RewrapReplacesTheRecipientsAndKeepsTheBody) {
    const Fixture f;
    const Bytes rootD = root(0xD4);
    const RecipientPublicKey keyD = RecipientKeyCrypto::publicKey(rootD);
    // Taken before the rewrap, so the chunk below is sealed against the original header alone.
    const std::string binding = f.header.bodyBinding();

    // A chunk sealed against the original header.
    const Bytes chunk = bytesOf("DATABASE_URL=postgres://...");
    const auto length = static_cast<std::int64_t>(chunk.size());
    Bytes record(PhraseFolderChunkRecord::recordBytes(chunk.size()));
    // The pair 1, 0 stands for entry 1, the file in the manifest, and its chunk 0. The same pair
    // and length go into the associated data and must be repeated when the record is opened.
    PhraseFolderChunkRecord::seal(record.data(), record.size(), 1, 0, chunk, f.dek, Bytes(12, 7),
                                  Recipients::chunkAAD(binding, 1, 0, length));

    // B is dropped, D is added.
    const PhraseFolderRecipientHeader rewrapped =
        Recipients::rewrap(f.header, f.dek, {f.keyC, keyD, f.keyA}, seeds(3, 0x40), nonces(3, 0x70));
    // The binding is computed without the recipient list, so it survives a change of people. If it
    // did not, every chunk would have to be sealed again after a rewrap.
    EXPECT_EQ(rewrapped.bodyBinding(), binding);
    EXPECT_EQ(rewrapped.manifestBox(), f.header.manifestBox());
    EXPECT_EQ(rewrapped.archiveId(), f.header.archiveId());
    EXPECT_EQ(rewrapped.domain(), f.header.domain());

    // A and C get new wraps from the new seeds and nonces, and D gets a first one; all three
    // recover the unchanged data key.
    for (const Bytes* phraseRoot : {&f.rootA, &f.rootC, &rootD}) expectOpens(rewrapped, f.domain, *phraseRoot, f.dek, f.manifest);
    expectFolderError([&] { Recipients::open(rewrapped, f.domain, f.rootB); }, Case::notARecipient, notARecipient);

    // The body still opens under the rewrapped header's binding.
    Bytes out(chunk.size());
    // Uses the rewrapped header's binding, as a reader who has only the new header would.
    PhraseFolderChunkRecord::open(out.data(), record, 1, 0, length, f.dek, Recipients::chunkAAD(rewrapped.bodyBinding(), 1, 0, length));
    EXPECT_EQ(out, chunk);

    // A rewrapped header survives its own canonical bytes.
    EXPECT_EQ(PhraseFolderRecipientHeader::decodeCanonical(rewrapped.canonicalData()), rewrapped);
}

TEST(PhraseFolderRecipientHeader, RewrapWithAWrongDataKeyIsRefusedAndChangesNothing) {
    const Fixture f;
    const Bytes before = f.header.canonicalData();
    Bytes wrongKey = f.dek;
    // The last byte goes from 0xDE to 0xDF. The length stays right, so the key passes the shape
    // checks and has to be tested against the header itself.
    wrongKey[31] ^= 0x01;
    // Without this refusal, rewrap would hand out a key that cannot open the manifest box it
    // carries over, and the new header would be useless to its recipients.
    expectFolderError([&] { Recipients::rewrap(f.header, wrongKey, {f.keyA}, seeds(1), nonces(1)); }, Case::wrongDataKey, wrongDataKey);
    expectFolderError([&] { Recipients::rewrap(f.header, Bytes(32, 0), {f.keyA}, seeds(1), nonces(1)); }, Case::wrongDataKey, wrongDataKey);
    EXPECT_EQ(f.header.canonicalData(), before);
    for (const Bytes* phraseRoot : {&f.rootA, &f.rootB, &f.rootC}) expectOpens(f.header, f.domain, *phraseRoot, f.dek, f.manifest);

    // The shape checks keep their own error and come before the key is tried.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"16-byte data key", [&] { Recipients::rewrap(f.header, Bytes(16, 1), {f.keyA}, seeds(1), nonces(1)); }},
        {"no recipient", [&] { Recipients::rewrap(f.header, wrongKey, {}, seeds(0), nonces(0)); }},
        {"one key twice",
         [&] {
             // These rows pass the wrong key on purpose. Getting invalidDocument and not
             // wrongDataKey is what proves that the shape checks run first.
             Recipients::rewrap(f.header, wrongKey, {f.keyA, f.keyA}, seeds(2), nonces(2));
         }},
        {"2 recipients and 1 nonce",
         [&] {
             Recipients::rewrap(f.header, wrongKey, {f.keyA, f.keyB}, seeds(2), nonces(1));
         }},
    };
    for (const auto& [situation, call] : refused) {
        SCOPED_TRACE(situation);
        expectFolderError(call, Case::invalidDocument, invalidDocument);
    }
}

// Documents

TEST(PhraseFolderRecipientHeader, BodyBindingIsTheDigestOfTheFixedDocument) {
    const Fixture f;
    // The document is spelled out by hand, with sorted member names and no spaces, because any
    // change to these bytes changes the binding of existing folders. It has no recipients member,
    // and the manifest box goes in as its own canonical JSON.
    const std::string document = "{\"algorithmProfile\":\"VTPF2-ECDH-P256-HKDF-SHA256-AES-256-GCM-CHUNKED\",\"archiveId\":\"" +
                                 recipientArchiveId +
                                 "\",\"chunkSize\":1048576,\"domain\":{\"identifier\":\"personal\",\"kind\":\"personal\"},\"manifest\":" +
                                 stringOf(RecoveryVaultCrypto::boxJSON(f.header.manifestBox()).canonicalData()) +
                                 ",\"purpose\":\"phrase-folder-body\",\"schemaVersion\":\"vantle.phrase-folder.v2\"}";
    EXPECT_EQ(f.header.bodyBinding(), RecoveryVaultCrypto::digest(bytesOf(document)));

    // Uses 1048576, the largest plaintext length allowed. Members are sorted by name, so
    // chunkIndex comes before entryIndex although the call takes the entry first.
    EXPECT_EQ(
        stringOf(Recipients::chunkAAD(f.header.bodyBinding(), 0, 0, 1048576)),
        "{\"bodyBinding\":\"" + f.header.bodyBinding() +
            "\",\"chunkIndex\":0,\"entryIndex\":0,\"plaintextLength\":1048576,\"schemaVersion\":\"vantle.phrase-folder.chunk-aad.v2\"}");
    // 999999 is the highest entry index accepted; the first row below is one past it.
    EXPECT_NO_THROW(Recipients::chunkAAD(f.header.bodyBinding(), 999999, 0, 1));
    struct Row {
        const char* situation;
        std::string binding;
        std::int64_t entry, chunk, length;
    };
    // Each row spoils one argument. Together with the accepted calls, they limit the length to 1
    // through 1048576, refuse negative indexes and require the binding to have the form of a
    // digest.
    const std::vector<Row> rows = {
        {"entry 1000000", f.header.bodyBinding(), 1000000, 0, 1},
        {"entry -1", f.header.bodyBinding(), -1, 0, 1},
        {"length 0", f.header.bodyBinding(), 0, 0, 0},
        {"length 1048577", f.header.bodyBinding(), 0, 0, 1048577},
        {"chunk -1", f.header.bodyBinding(), 0, -1, 1},
        {"not a digest", "sha256:00", 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        expectFolderError([&] { Recipients::chunkAAD(row.binding, row.entry, row.chunk, row.length); }, Case::invalidDocument,
                          invalidDocument);
    }
}

TEST(PhraseFolderRecipientHeader, DecodingIsStrict) {
    const Fixture f;
    const Bytes bytes = f.header.canonicalData();
    EXPECT_EQ(PhraseFolderRecipientHeader::decodeCanonical(bytes), f.header);

    // Two members out of sorted order: the version 2 reader says not canonical, the reader of
    // either version says invalid.
    const Bytes swapped = replaced(
        bytes, "{\"algorithmProfile\":\"VTPF2-ECDH-P256-HKDF-SHA256-AES-256-GCM-CHUNKED\",\"archiveId\":\"" + recipientArchiveId + "\"",
        "{\"archiveId\":\"" + recipientArchiveId + "\",\"algorithmProfile\":\"VTPF2-ECDH-P256-HKDF-SHA256-AES-256-GCM-CHUNKED\"");
    // notCanonical is kept for bytes that carry valid content in the wrong form. The reader of
    // either version folds it into invalidDocument.
    expectNotCanonical([&] { PhraseFolderRecipientHeader::decodeCanonical(swapped); });
    expectFolderError([&] { PhraseFolderAnyHeader::decodeCanonical(swapped); }, Case::invalidDocument, invalidDocument);

    // Recipients out of key-id order.
    StrictJSONValue::Object object = *StrictJSONValue::parse(bytes, 1 << 24).object();
    // This is a copy, so the swap does not reach the object until the array is put back.
    StrictJSONValue::Array recipients = *object.at("recipients").array();
    std::swap(recipients[0], recipients[1]);
    object.insert_or_assign("recipients", recipients);
    // Serialising again yields canonical bytes, so the order of the recipients is the only thing
    // left to refuse.
    const Bytes unordered = StrictJSONValue(object).canonicalData();

    // Extra members are inserted where sorting would put them, for example "d" between "chunkSize"
    // and "domain". The bytes stay in canonical order, and the refusal comes from the unexpected
    // member.
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"chunk size 1048575", replaced(bytes, "\"chunkSize\":1048576", "\"chunkSize\":1048575")},
        {"an eighth member", replaced(bytes, "\"chunkSize\":1048576,", "\"chunkSize\":1048576,\"d\":0,")},
        {"another algorithm", replaced(bytes, "VTPF2-ECDH", "VTPF1-ECDH")},
        {"recipients out of key-id order", unordered},
        {"a recipient with a sixth member", replaced(bytes, "\"ephemeralPublicKey\":", "\"e\":\"\",\"ephemeralPublicKey\":")},
        {"no recipients",
         [&] {
             // Works on a copy, so emptying the list here leaves the shared object alone.
             StrictJSONValue::Object o = object;
             o.insert_or_assign("recipients", StrictJSONValue::Array{});
             return StrictJSONValue(o).canonicalData();
         }()},
        {"a manifest box with a fourth member", replaced(bytes, "\"manifest\":{", "\"manifest\":{\"a\":\"\",")},
    };
    for (const auto& [situation, document] : refused) {
        SCOPED_TRACE(situation);
        expectFolderError([&] { PhraseFolderRecipientHeader::decodeCanonical(document); }, Case::invalidDocument, invalidDocument);
        expectFolderError([&] { PhraseFolderAnyHeader::decodeCanonical(document); }, Case::invalidDocument, invalidDocument);
    }

    // A bad domain keeps its own error type on the way out of the header decoder, so it cannot go
    // in the table above. Both an identifier that does not fit the personal kind and an unknown
    // kind give invalidProject.
    for (const Bytes& document : {replaced(bytes, "\"identifier\":\"personal\"", "\"identifier\":\"me\""),
                                  replaced(bytes, "\"kind\":\"personal\"", "\"kind\":\"team\"")}) {
        try {
            PhraseFolderAnyHeader::decodeCanonical(document);
            ADD_FAILURE() << "a bad domain was accepted";
        } catch (const PhraseRootDomainError& error) {
            EXPECT_EQ(error.kind(), PhraseRootDomainError::Case::invalidProject);
        }
    }

    // None of these names a schema the reader knows, so it cannot choose a version. The number 2
    // is not taken as version 2, and empty input is an ordinary refusal.
    const std::vector<std::pair<const char*, Bytes>> unreadable = {
        {"not JSON", bytesOf("VTPHRF1")},
        {"another schema", replaced(bytes, "\"vantle.phrase-folder.v2\"", "\"vantle.phrase-folder.v3\"")},
        {"a number for a schema", replaced(bytes, "\"schemaVersion\":\"vantle.phrase-folder.v2\"", "\"schemaVersion\":2")},
        {"no schema", bytesOf("{\"archiveId\":\"x\"}")},
        {"an array", bytesOf("[]")},
        {"empty", Bytes{}},
    };
    for (const auto& [situation, document] : unreadable) {
        SCOPED_TRACE(situation);
        expectFolderError([&] { PhraseFolderAnyHeader::decodeCanonical(document); }, Case::invalidDocument, invalidDocument);
    }
}

}  // namespace
}  // namespace vantle
