/*
 * Exercises the store that keeps one pending enrollment in two halves: a sealed file in a private
 * folder and a 69-byte authority item in a key store. Life runs in a fixed order, prepare,
 * optional folder replacement, markConfirmed, removeConfirmed, and state() both reports where it
 * stands and repairs what an interrupted step left. The PendingStore fixture keeps the authority
 * in memory, so tests can edit either half directly, and stops steps by throwing from an injected
 * hook. The second fixture uses the item store on disk, so that a forked child can die at a chosen
 * point and the parent can pick up from what was persisted. Stores are built anew for almost every
 * call, so results must come from the two halves and not from an object's memory.
 */
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"

#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "support/FileContents.h"
#include "support/MemoryPendingKeychain.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using PendingCase = PersonalRecoveryPendingEnrollmentError::Case;
using Point = PersonalRecoveryPendingEnrollmentCrashPoint;
using Kind = PersonalRecoveryPendingEnrollmentState::Kind;
using testing::MemoryPendingKeychain;
using testing::readBytes;

// Fixed so that the fixture can open and reseal the pending file itself. The authority carries the
// same 32 bytes after its phase byte, at offsets 1 to 32.
const Bytes fileKey(32, 0x42);
// Both ids have 36 characters, "txn_" plus 32 lower-case hex digits, and so fill offsets 33 to 68
// of the authority exactly: 1 + 32 + 36 = 69. This one ends in a letter, which lets a tampering
// row below change just the case of the last digit.
const std::string firstTransaction = "txn_00112233445566778899aabbccddeeff";
const std::string otherTransaction = "txn_ffeeddccbbaa99887766554433221100";

// Builds a full first generation from the seed's secrets, then keeps its root and package under
// the given id. Tests that need a competing enrollment change both the id and the seed, so that
// neither the transaction nor the secrets match the pending one.
PersonalRecoveryPreparedEnrollment preparedFor(const std::string& transactionId, std::uint8_t seed = 1) {
    const RecoveryVaultFirstGenerationSecrets secrets = RecoveryVaultFixture::firstSecrets(seed);
    const RecoveryVaultFirstGeneration first = RecoveryVaultFixture::buildFirst(secrets);
    return PersonalRecoveryPreparedEnrollment(transactionId, RecoveryVaultFixture::createdAt,
                                              static_cast<std::int64_t>(RecoveryVaultFixture::sampleInventory().size()),
                                              secrets.prr.clone(), first.package);
}

// Two folder identities, the number an enrollment requires. They differ in length and content, 40
// bytes of seed and 41 bytes of seed + 1, so swapped or mixed-up entries would not compare equal.
std::vector<Bytes> identities(std::uint8_t seed) { return {Bytes(40, seed), Bytes(41, static_cast<std::uint8_t>(seed + 1))}; }

// Runs the call and returns the kind of the store's refusal. Success or another standard exception
// records a test failure and gives nullopt, which also fails the caller's comparison with an
// expected case, so a call that wrongly succeeds cannot pass unnoticed.
template <class Call>
std::optional<PendingCase> pendingRefusal(Call&& call) {
    try {
        call();
    } catch (const PersonalRecoveryPendingEnrollmentError& error) {
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

// Keeps the folder and the in-memory authority for the length of a test while the store objects
// come and go. Tests reach into keychain_->item to inspect or alter the authority without going
// through the store.
class PendingStore : public ::testing::Test {
protected:
    PendingStore() { keychain_ = std::make_shared<MemoryPendingKeychain>(); }

    // A store on the same folder and authority, as the next launch of the helper makes it.
    std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> store(std::optional<Point> crashAt = std::nullopt,
                                                                  std::function<SecretBytes()> key = nullptr) {
        // Without a key source of its own, a store gets the fixed test key, which
        // writeSealedDocument and openedDocument depend on.
        if (!key) key = [] { return SecretBytes(ByteView(fileKey)); };
        PersonalRecoveryPendingEnrollmentStore::CrashInjector injector;
        if (crashAt) {
            // The point is copied into the closure because the hook outlives this function's
            // parameter. Points other than the chosen one pass through, so the steps before it
            // really take effect; the throw then leaves the later ones undone.
            injector = [point = *crashAt](Point reached) {
                if (reached == point) throw PersonalRecoveryPendingEnrollmentError::injectedCrash(point);
            };
        }
        return std::make_unique<PersonalRecoveryPendingEnrollmentStore>(root(), keychain_, key, injector);
    }
    // The folder lies below the temporary folder and is not created here: the first test checks
    // that the store creates it on prepare and not on a mere query.
    fs::path root() const { return temporary_.path() / "helper" / std::string(PersonalRecoveryPendingEnrollmentStore::relativePath); }
    fs::path pendingFile() const { return root() / "pending-enrollment.bin"; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root())) names.push_back(entry.path().filename().string());
        return names;
    }

    // Seals a pending document under the test's key, as the store frames it.
    void writeSealedDocument(const std::string& document) const {
        // The label is passed as associated data, so it is authenticated but not written to the
        // file. It has to be the same bytes when sealing and opening, or the tag check fails
        // before the document is ever parsed.
        const AesGcm::Sealed sealed =
            AesGcm::seal(ByteView(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
                         AesGcmKey(SecretBytes(ByteView(fileKey))), bytesOf("Vantle-Personal-Recovery-Pending-Enrollment-v1"));
        // The explicit length 8 takes in the literal's terminating zero, making an 8-byte header.
        // The file is then header (8), nonce (12), ciphertext and tag (16), which is 36 bytes more
        // than the document.
        Bytes file = bytesOf(std::string("VTPEND1", 8));
        file.insert(file.end(), sealed.nonce.begin(), sealed.nonce.end());
        file.insert(file.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
        file.insert(file.end(), sealed.tag.begin(), sealed.tag.end());
        RecoveryVaultChain::writeFile(pendingFile(), file);
    }
    std::string openedDocument() const {
        const Bytes file = readBytes(pendingFile());
        // Undoes that framing by offset: nonce at 8, ciphertext from 20, tag in the last 16 bytes.
        // For a file of 136 bytes the ciphertext is the 100 bytes from 20 to 119 and the tag
        // starts at 120. A file shorter than 36 bytes would make the subtraction wrap, so this is
        // for files the store has just written.
        const SecretBytes plain = AesGcm::open(ByteView(file).subspan(20, file.size() - 36), ByteView(file).subspan(file.size() - 16),
                                               AesGcmKey(SecretBytes(ByteView(fileKey))), ByteView(file).subspan(8, 12),
                                               bytesOf("Vantle-Personal-Recovery-Pending-Enrollment-v1"));
        return std::string(exposedText(plain));
    }

    testing::TemporaryFolder temporary_{"vt-pending"};
    std::shared_ptr<MemoryPendingKeychain> keychain_;
};

// Walks the whole life in order and tries the refused calls at each stage, checking that a repeat
// of the same request is harmless while a differing one is turned down. The order of the blocks
// matters, since each starts from the state the previous one left.
TEST_F(PendingStore, AnEnrollmentIsPreparedConfirmedAndRemovedAndIsGoneOnceDone) {
    EXPECT_EQ(store()->state(), std::nullopt);
    EXPECT_FALSE(fs::exists(root())) << "asking creates nothing";

    const PersonalRecoveryPreparedEnrollment prepared = preparedFor(firstTransaction);
    const PersonalRecoveryPendingEnrollment stored = store()->prepare(prepared, identities(1));
    EXPECT_EQ(stored.prepared(), prepared);
    EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(pendingFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // One phase byte, a 32-byte key and a 36-character transaction id. The phase byte is 1 while
    // installing, 2 once prepared and 3 once confirmed.
    EXPECT_EQ(keychain_->item->size(), 69u);
    EXPECT_EQ(keychain_->item->at(0), 2) << "phase prepared";

    std::optional<PersonalRecoveryPendingEnrollmentState> pending = store()->state();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->kind, Kind::prepared);
    EXPECT_EQ(*pending->enrollment, stored);

    // The same enrollment again writes nothing; another is refused and changes nothing.
    const Bytes file = readBytes(pendingFile());
    // The write counter catches a rewrite with identical bytes, which comparing the item's content
    // would miss.
    const int writes = keychain_->writes;
    EXPECT_EQ(store()->prepare(prepared, identities(1)), stored);
    EXPECT_EQ(readBytes(pendingFile()), file);
    EXPECT_EQ(keychain_->writes, writes);
    EXPECT_EQ(pendingRefusal([&] { store()->prepare(preparedFor(otherTransaction, 2), identities(1)); }), PendingCase::alreadyPending);
    // The transaction and secrets match here and just the folder identities differ. That is still
    // another enrollment to prepare(); changing folders has to go through
    // replaceReplicaFolderIdentities.
    EXPECT_EQ(pendingRefusal([&] { store()->prepare(prepared, identities(5)); }), PendingCase::alreadyPending);
    EXPECT_EQ(readBytes(pendingFile()), file);

    // New folders for the same enrollment: same key, transaction and phase.
    const Bytes authority = *keychain_->item;
    // A single identity is refused before anything is written, so the sealed file stays byte for
    // byte the same.
    EXPECT_EQ(pendingRefusal([&] { store()->replaceReplicaFolderIdentities(firstTransaction, {Bytes(3, 1)}); }),
              PendingCase::invalidRecord);
    EXPECT_EQ(readBytes(pendingFile()), file);
    EXPECT_EQ(store()->replaceReplicaFolderIdentities(firstTransaction, identities(7)).replicaFolderIdentities(), identities(7));
    // Replacement touches the file alone. Because the authority stays as it was, there is no
    // moment at which the two halves could disagree about key, transaction or phase.
    EXPECT_EQ(*keychain_->item, authority);
    EXPECT_NE(readBytes(pendingFile()), file);
    EXPECT_EQ(store()->state()->enrollment->replicaFolderIdentities(), identities(7));
    EXPECT_EQ(pendingRefusal([&] { store()->replaceReplicaFolderIdentities(otherTransaction, identities(8)); }),
              PendingCase::wrongTransaction);

    EXPECT_EQ(pendingRefusal([&] { store()->markConfirmed(otherTransaction); }), PendingCase::wrongTransaction);
    store()->markConfirmed(firstTransaction);
    // The second call is deliberate: confirming an already confirmed transaction succeeds, so a
    // caller unsure whether its first attempt was stored can simply try again.
    store()->markConfirmed(firstTransaction);
    pending = store()->state();
    EXPECT_EQ(pending->kind, Kind::confirmed);
    EXPECT_EQ(pending->transactionId, firstTransaction);
    EXPECT_FALSE(pending->enrollment) << "a confirmed enrollment hands out no root";
    EXPECT_EQ(pendingRefusal([&] { store()->prepare(preparedFor(otherTransaction, 2), identities(1)); }), PendingCase::alreadyPending);
    // The transaction is the right one, so the refusal comes from the phase: folders can be
    // replaced while prepared, not after confirmation.
    EXPECT_EQ(pendingRefusal([&] { store()->replaceReplicaFolderIdentities(firstTransaction, identities(8)); }),
              PendingCase::invalidAuthorityState);

    EXPECT_EQ(pendingRefusal([&] { store()->removeConfirmed(otherTransaction); }), PendingCase::wrongTransaction);
    store()->removeConfirmed(firstTransaction);
    EXPECT_EQ(store()->state(), std::nullopt);
    EXPECT_FALSE(keychain_->item);
    EXPECT_EQ(entries(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(root())) << "the store's folder stays";
}

// Stops one operation at one point, then asks a new store what it finds. The installation of the
// file is the dividing line: before it a preparation counts as never made and a replacement keeps
// the old folders, after it the new content holds even if the authority has not caught up.
TEST_F(PendingStore, AStopAtEachStepLeavesWhatTheNextLaunchResumesOrCleans) {
    struct Row {
        Point point;
        const char* during;
        std::optional<Kind> after;
        int identitiesSeed;  // of the prepared enrollment reported afterwards
    };
    // Some points appear twice because prepare and replace both write the file. For
    // encryptedFileInstalled, a stopped prepare reports seed 1, the first identities, while a
    // stopped replace reports seed 2, the new ones. On removal the file goes before the authority,
    // so a stop between the two still reads as confirmed and removal can be repeated.
    const std::vector<Row> rows = {
        {Point::installingAuthorityStored, "prepare", std::nullopt, 0},
        {Point::encryptedFileDataSynchronized, "prepare", std::nullopt, 0},
        {Point::encryptedFileInstalled, "prepare", Kind::prepared, 1},
        {Point::preparedAuthorityStored, "prepare", Kind::prepared, 1},
        {Point::encryptedFileDataSynchronized, "replace", Kind::prepared, 1},
        {Point::encryptedFileInstalled, "replace", Kind::prepared, 2},
        {Point::confirmedAuthorityStored, "confirm", Kind::confirmed, 0},
        {Point::encryptedFileRemoved, "remove", Kind::confirmed, 0},
        {Point::authorityRemoved, "remove", std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.point)) + " in " + row.during);
        // Rows must not inherit from one another, so both halves are cleared: the folder on disk
        // and the item in memory.
        fs::remove_all(root());
        keychain_->item.reset();
        const PersonalRecoveryPreparedEnrollment prepared = preparedFor(firstTransaction);
        const std::string during = row.during;
        // Requires the call to end in the injected stop at this row's point. An operation that
        // finishes without reaching the point is a failure, otherwise the row would be testing an
        // uninterrupted run.
        const auto stopped = [&](auto call) {
            try {
                call();
                ADD_FAILURE() << "no stop";
            } catch (const PersonalRecoveryPendingEnrollmentError& error) {
                EXPECT_EQ(error.crashPoint(), row.point);
                EXPECT_EQ(std::string(error.what()), "Injected pending-enrollment crash at " + std::string(rawValue(row.point)));
            }
        };
        if (during == "prepare") {
            stopped([&] { store(row.point)->prepare(prepared, identities(1)); });
        } else {
            store()->prepare(prepared, identities(1));
            if (during == "replace") stopped([&] { store(row.point)->replaceReplicaFolderIdentities(firstTransaction, identities(2)); });
            if (during == "confirm") stopped([&] { store(row.point)->markConfirmed(firstTransaction); });
            if (during == "remove") {
                store()->markConfirmed(firstTransaction);
                stopped([&] { store(row.point)->removeConfirmed(firstTransaction); });
            }
        }
        const std::optional<PersonalRecoveryPendingEnrollmentState> after = store()->state();
        ASSERT_EQ(after.has_value(), row.after.has_value());
        if (!after) {
            EXPECT_FALSE(keychain_->item) << "an early stop leaves no authority behind";
            // Seed 3 makes this a real check: were the stopped enrollment still pending with seed
            // 1, the same transaction with other identities would be refused as alreadyPending.
            EXPECT_NO_THROW(store()->prepare(prepared, identities(3))) << "and a new preparation starts afresh";
            continue;
        }
        EXPECT_EQ(after->kind, *row.after);
        EXPECT_EQ(after->transactionId, firstTransaction);
        if (after->kind == Kind::prepared) {
            EXPECT_EQ(after->enrollment->prepared(), prepared) << "the same root and generation";
            EXPECT_EQ(after->enrollment->replicaFolderIdentities(), identities(static_cast<std::uint8_t>(row.identitiesSeed)));
            // For the row stopped at encryptedFileInstalled the authority was still in the
            // installing phase, so it is the state() call above that raised it to 2.
            EXPECT_EQ(keychain_->item->at(0), 2) << "the authority is promoted to prepared";
        } else {
            store()->removeConfirmed(firstTransaction);
            EXPECT_EQ(store()->state(), std::nullopt);
        }
    }
}

// Alters one thing at a time in an otherwise valid pair and checks which refusal state() gives.
// Content that cannot be opened or parsed as the exact expected document is invalidRecord; a
// malformed authority, halves that do not belong together, or unexpected folder entries are
// invalidAuthorityState.
TEST_F(PendingStore, ATamperedHalfIsRefused) {
    const PersonalRecoveryPreparedEnrollment prepared = preparedFor(firstTransaction);
    const auto fresh = [&] {
        fs::remove_all(root());
        keychain_->item.reset();
        store()->prepare(prepared, identities(1));
    };
    const auto setAuthority = [&](const std::function<void(Bytes&)>& change) { change(*keychain_->item); };
    // Taken once from a freshly prepared enrollment and used as the base for the rows that reseal
    // a changed document. Those files authenticate correctly under the test key, so the refusal
    // has to come from the document check and not from decryption.
    const std::string document = [&] {
        fresh();
        return openedDocument();
    }();
    struct Row {
        const char* tampering;
        std::function<void()> apply;
        PendingCase refusal;
    };
    const std::vector<Row> rows = {
        {"one byte of the file changed",
         [&] {
             // The middle of the file falls within the ciphertext, so header and length remain
             // right and it is the authentication tag that no longer matches.
             Bytes file = readBytes(pendingFile());
             file[file.size() / 2] ^= 0x01;
             RecoveryVaultChain::writeFile(pendingFile(), file);
         },
         PendingCase::invalidRecord},
        {"a file of 35 bytes", [&] { RecoveryVaultChain::writeFile(pendingFile(), Bytes(35, 1)); }, PendingCase::invalidRecord},
        {"a link in the file's place",
         [&] {
             fs::rename(pendingFile(), temporary_.path() / "moved");
             fs::create_symlink(temporary_.path() / "moved", pendingFile());
         },
         PendingCase::invalidRecord},
        {"a file open to the group", [&] { fs::permissions(pendingFile(), fs::perms::group_read, fs::perm_options::add); },
         PendingCase::invalidRecord},
        {"a document with a tenth key", [&] { writeSealedDocument("{\"aaa\":1," + document.substr(1)); }, PendingCase::invalidRecord},
        {"a document with whitespace", [&] { writeSealedDocument("{ " + document.substr(1)); }, PendingCase::invalidRecord},
        {"a document whose keys are out of order",
         [&] {
             // Moves the descriptor member to the front without changing any value. For example
             // {"a":1,"descriptor":2,"inventoryCount":3} becomes
             // {"descriptor":2,"a":1,"inventoryCount":3}: still valid JSON with the same members,
             // refused for its order alone.
             const std::size_t at = document.find(",\"descriptor\"");
             const std::size_t end = document.find(",\"inventoryCount\"");
             writeSealedDocument("{" + document.substr(at + 1, end - at - 1) + "," + document.substr(1, at - 1) + document.substr(end));
         },
         PendingCase::invalidRecord},
        {"an authority of another transaction under the same key",
         [&] { setAuthority([&](Bytes& a) { std::memcpy(a.data() + 33, otherTransaction.data(), 36); }); },
         PendingCase::invalidAuthorityState},
        {"an authority of 68 bytes", [&] { setAuthority([](Bytes& a) { a.pop_back(); }); }, PendingCase::invalidAuthorityState},
        {"an authority of 70 bytes", [&] { setAuthority([](Bytes& a) { a.push_back('0'); }); }, PendingCase::invalidAuthorityState},
        {"phase 0", [&] { setAuthority([](Bytes& a) { a[0] = 0; }); }, PendingCase::invalidAuthorityState},
        {"phase 4", [&] { setAuthority([](Bytes& a) { a[0] = 4; }); }, PendingCase::invalidAuthorityState},
        {"an upper-case digit", [&] { setAuthority([](Bytes& a) { a[68] = 'F'; }); }, PendingCase::invalidAuthorityState},
        {"another key", [&] { setAuthority([](Bytes& a) { a[5] ^= 0x01; }); }, PendingCase::invalidRecord},
        {"a file without an authority", [&] { keychain_->item.reset(); }, PendingCase::invalidAuthorityState},
        {"a prepared authority without its file", [&] { fs::remove(pendingFile()); }, PendingCase::invalidAuthorityState},
        {"a foreign entry", [&] { std::ofstream(root() / "notes.txt") << "x"; }, PendingCase::invalidAuthorityState},
        {"a temporary that is a link", [&] { fs::create_symlink("/etc/passwd", root() / ".vt-pending-1.tmp"); },
         PendingCase::invalidAuthorityState},
        {"a temporary with a second link",
         [&] {
             // Outside the store's folder a second name now refers to the same file, giving it a
             // link count of 2. The name has the form of the store's own temporaries, so the
             // refusal shows that a matching name is not enough for it to be cleaned up.
             std::ofstream(root() / ".vt-pending-2.tmp") << "x";
             fs::create_hard_link(root() / ".vt-pending-2.tmp", temporary_.path() / "second-link");
         },
         PendingCase::invalidAuthorityState},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tampering);
        fresh();
        row.apply();
        // Copied after the tampering, since several rows change or remove the authority
        // themselves. What is compared is the effect of state(), not of the row.
        const std::optional<Bytes> authority = keychain_->item;
        EXPECT_EQ(pendingRefusal([&] { store()->state(); }), row.refusal);
        EXPECT_EQ(keychain_->item, authority) << "a refusal changes neither half";
        // These two names lie outside the folder that fresh() clears, so they are removed here.
        // Removing a name that does not exist is not an error, which is why it can run for all
        // rows.
        fs::remove(temporary_.path() / "moved");
        fs::remove(temporary_.path() / "second-link");
    }

    // A leftover temporary of a crashed write is removed, and nothing else changes.
    fresh();
    // A regular file with a single link and a temporary's name is the leftover state() may delete.
    // Its content plays no part, and the installed file beside it must survive.
    std::ofstream(root() / ".vt-pending-0d0e0f10-1112-4314-9516-171819202122.tmp") << "half written";
    EXPECT_EQ(store()->state()->kind, Kind::prepared);
    EXPECT_EQ(entries(), std::vector<std::string>{"pending-enrollment.bin"});
}

// Covers two conditions of the folder. If the group can read it, all five operations refuse before
// doing their work, even ones that would otherwise succeed or write nothing. If it is gone, the
// phase byte decides: 2 is refused, 3 can still be finished, and 1 is discarded.
TEST_F(PendingStore, AFolderOpenToOthersAndAMissingFolderAreHandledAsTheAuthoritySays) {
    const PersonalRecoveryPreparedEnrollment prepared = preparedFor(firstTransaction);
    store()->prepare(prepared, identities(1));
    fs::permissions(root(), fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    EXPECT_EQ(pendingRefusal([&] { store()->state(); }), PendingCase::unavailable);
    EXPECT_EQ(pendingRefusal([&] { store()->prepare(prepared, identities(1)); }), PendingCase::unavailable);
    EXPECT_EQ(pendingRefusal([&] { store()->markConfirmed(firstTransaction); }), PendingCase::unavailable);
    EXPECT_EQ(pendingRefusal([&] { store()->replaceReplicaFolderIdentities(firstTransaction, identities(2)); }), PendingCase::unavailable);
    EXPECT_EQ(pendingRefusal([&] { store()->removeConfirmed(firstTransaction); }), PendingCase::unavailable);
    // Private again, so that the refusals below come from the absent folder and not from its
    // permissions.
    fs::permissions(root(), fs::perms::owner_all);

    // The folder gone: a prepared authority cannot be trusted, a confirmed one is finished.
    fs::remove_all(root());
    EXPECT_EQ(pendingRefusal([&] { store()->state(); }), PendingCase::invalidAuthorityState);
    EXPECT_EQ(pendingRefusal([&] { store()->removeConfirmed(firstTransaction); }), PendingCase::invalidAuthorityState);
    (*keychain_->item)[0] = 3;
    EXPECT_EQ(store()->state()->kind, Kind::confirmed);
    // Finishing needs the authority alone here: the item goes, and the checks that follow confirm
    // the folder is not created again just to be emptied.
    store()->removeConfirmed(firstTransaction);
    EXPECT_FALSE(keychain_->item);
    EXPECT_FALSE(fs::exists(root()));
    (*keychain_).item = Bytes(69, 1);
    // Together with the line above this builds a well-formed authority by hand: 69 bytes of 1 give
    // phase 1 and a key of 32 ones, and the id then overwrites offsets 33 to 68.
    std::memcpy(keychain_->item->data() + 33, firstTransaction.data(), 36);
    EXPECT_EQ(store()->state(), std::nullopt) << "an installing authority without its folder is dropped";
    EXPECT_FALSE(keychain_->item);
}

// The key is judged before the authority is stored, so a bad key source leaves nothing to clean
// up. The rest covers what the key source and the enrollment's constructor accept.
TEST_F(PendingStore, AKeyThatIsNotAKeyStopsThePreparationBeforeTheAuthorityIsAdded) {
    // 31 is refused for its length. 32 is the right length and is refused as well, so checking the
    // size alone would not satisfy this test.
    for (const std::size_t length : {std::size_t{32}, std::size_t{31}}) {
        const auto zeroKey = [length] { return SecretBytes(length); };
        EXPECT_EQ(pendingRefusal([&] { store(std::nullopt, zeroKey)->prepare(preparedFor(firstTransaction), identities(1)); }),
                  PendingCase::unavailable);
        EXPECT_FALSE(keychain_->item);
    }
    const SecretBytes key = PersonalRecoveryPendingEnrollmentStore::systemKey();
    EXPECT_EQ(key.size(), 32u);
    // Two calls must give different keys, so a key belongs to one enrollment and cannot be fetched
    // again later. The copy in the authority is what opens the file.
    EXPECT_FALSE(key.equals(PersonalRecoveryPendingEnrollmentStore::systemKey()));
    // The constructor itself enforces the rules on identities, whichever way an enrollment is
    // made: one entry is too few, an empty entry is refused, and so is one of 1048577 bytes, a
    // single byte over 1 MiB.
    EXPECT_EQ(pendingRefusal([&] { PersonalRecoveryPendingEnrollment(preparedFor(firstTransaction), {Bytes(1, 1)}); }),
              PendingCase::invalidRecord);
    EXPECT_EQ(pendingRefusal([&] {
                  PersonalRecoveryPendingEnrollment(preparedFor(firstTransaction), {Bytes(1, 1), Bytes()});
              }),
              PendingCase::invalidRecord);
    EXPECT_EQ(pendingRefusal([&] {
                  PersonalRecoveryPendingEnrollment(preparedFor(firstTransaction), {Bytes(1, 1), Bytes(1048577, 1)});
              }),
              PendingCase::invalidRecord);
}

// ---- The real item store and a real kill ----

class PendingStoreOnTheItemStore : public ::testing::Test {
protected:
    std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> store(PersonalRecoveryPendingEnrollmentStore::CrashInjector injector = {}) {
        return std::make_unique<PersonalRecoveryPendingEnrollmentStore>(
            root(), std::make_shared<SystemPersonalRecoveryPendingEnrollmentKeychain>(), &PersonalRecoveryPendingEnrollmentStore::systemKey,
            std::move(injector));
    }
    fs::path root() const { return folders_.tree() / "helper" / std::string(PersonalRecoveryPendingEnrollmentStore::relativePath); }

    testing::ProtectedStateStandIn state_;
    PersonalRecoveryFixture::AdmittedFolders folders_;
};

// Checks the paths of the production store, then the contract the store relies on in its key
// store: add never overwrites, replace needs an existing item, remove may be repeated, and loading
// an absent item gives nullopt rather than an error.
TEST_F(PendingStoreOnTheItemStore, TheAuthorityIsASealedItemOfTheProtectedStore) {
    const std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> production = PersonalRecoveryPendingEnrollmentStore::system();
    EXPECT_TRUE(production->rootPath().string().ends_with("/.local/share/VantleRecoveryHelper/Vantle/RecoveryHelper/PendingEnrollment/v1"))
        << production->rootPath();
    EXPECT_EQ(production->pendingFilePath(), production->rootPath() / "pending-enrollment.bin");

    SystemPersonalRecoveryPendingEnrollmentKeychain keychain;
    EXPECT_EQ(keychain.load(), std::nullopt);
    const SecretBytes first(ByteView(Bytes(69, 0x61)));
    keychain.add(first);
    try {
        // An add that silently replaced would destroy the key of an enrollment already pending,
        // and its file could then no longer be opened. The duplicate therefore has to surface as
        // an error that carries the status.
        keychain.add(first);
        ADD_FAILURE() << "a second add must not replace the item";
    } catch (const PersonalRecoveryPendingEnrollmentError& error) {
        EXPECT_EQ(error.kind(), PendingCase::keychain);
        EXPECT_EQ(error.status(), KeychainItems::statusDuplicateItem);
        EXPECT_STREQ(error.what(), "The key store item already exists");
    }
    keychain.replace(SecretBytes(ByteView(Bytes(69, 0x62))));
    EXPECT_TRUE(keychain.load()->equals(ByteView(Bytes(69, 0x62))));
    const KeychainItems items;
    const Bytes sealed = readBytes(
        items.itemPath(SystemPersonalRecoveryPendingEnrollmentKeychain::service, SystemPersonalRecoveryPendingEnrollmentKeychain::account));
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), Bytes(16, 0x62).begin(), Bytes(16, 0x62).end()), sealed.end());
    keychain.remove();
    // The second removal finds no item and must still succeed, so that a removal interrupted after
    // its effect can be run again.
    keychain.remove();
    EXPECT_EQ(keychain.load(), std::nullopt);
    try {
        keychain.replace(first);
        ADD_FAILURE() << "a replace of no item succeeded";
    } catch (const PersonalRecoveryPendingEnrollmentError& error) {
        EXPECT_EQ(error.status(), KeychainItems::statusItemNotFound);
    }
}

// Each step of the pending enrollment's life, with the process killed right after it: the next
// launch finds the same transaction, the same root and the same vault generation, or nothing
// when the kill came before the enrollment was kept, and the enrollment completes from there.
TEST_F(PendingStoreOnTheItemStore, AKillAfterAnyStepResumesTheSameEnrollmentAndItIsGoneOnceDone) {
    const PersonalRecoveryEngine engine(folders_.coordinator());
    for (const Point point :
         {Point::installingAuthorityStored, Point::encryptedFileDataSynchronized, Point::encryptedFileInstalled,
          Point::preparedAuthorityStored, Point::confirmedAuthorityStored, Point::encryptedFileRemoved, Point::authorityRemoved}) {
        SCOPED_TRACE(rawValue(point));
        // Made before the fork so that parent and child hold the same enrollment. The parent can
        // then compare what it recovers from disk with exactly what the child was storing.
        const PersonalRecoveryPreparedEnrollment prepared =
            engine.prepareEnrollment(folders_.admission(), RecoveryVaultFixture::sampleInventory(), 1700000000);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child dies at the point as a killed helper would: no clean-up runs.
            auto dying = store([point](Point reached) {
                // _exit ends the process without destructors, exit handlers or flushing of
                // streams, and keeps the child from returning into the test runner. The exit codes
                // tell the outcomes apart: 0 at the point, 3 for an exception, 4 if the whole life
                // ran without meeting the point.
                if (reached == point) ::_exit(0);
            });
            try {
                // The three calls pass all seven points in sequence, so one child body serves for
                // each of them. A point is taken at its first occurrence;
                // encryptedFileDataSynchronized is thus met inside prepare.
                dying->prepare(prepared, identities(1));
                dying->markConfirmed(prepared.transactionId());
                dying->removeConfirmed(prepared.transactionId());
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child reached the point";

        std::optional<PersonalRecoveryPendingEnrollmentState> next = store()->state();
        // Nothing is left in three cases: twice because the file was not yet installed, and once
        // because removal was already complete. Of the other four, a kill at
        // encryptedFileInstalled or preparedAuthorityStored comes back as prepared, and one at
        // confirmedAuthorityStored or encryptedFileRemoved as confirmed.
        const bool kept =
            point != Point::installingAuthorityStored && point != Point::encryptedFileDataSynchronized && point != Point::authorityRemoved;
        ASSERT_EQ(next.has_value(), kept);
        if (next && next->kind == Kind::prepared) {
            EXPECT_EQ(next->enrollment->prepared(), prepared) << "the same root and generation";
            // The session gets the store's markConfirmed as a callback, which links the engine to
            // the pending record: once confirmWriteDown has returned, the store must report the
            // enrollment as confirmed.
            auto session = engine.resumeEnrollment(next->enrollment->prepared(), folders_.admission(),
                                                   [&](const std::string& id) { store()->markConfirmed(id); });
            EXPECT_EQ(session->replicateAndVerify(1700000001).generation, 1);
            const SecretBytes phrase = session->phraseForSingleDisplay();
            // Decoding the phrase back to the root shows that the words offered after the restart
            // belong to the enrollment prepared before the kill, not to a newly generated one.
            EXPECT_TRUE(RecoveryMnemonic::decode(exposedText(phrase)).equals(prepared.personalRecoveryRoot()));
            session->confirmWriteDown(exposedText(phrase));
            // Read again because the session has moved the phase on. Both routes, resumed here or
            // found confirmed at once, then share the removal below.
            next = store()->state();
        }
        if (next) {
            EXPECT_EQ(next->kind, Kind::confirmed);
            store()->removeConfirmed(prepared.transactionId());
        }
        EXPECT_EQ(store()->state(), std::nullopt);
        // Also covers the temporary left by a kill at encryptedFileDataSynchronized, which the
        // state() call has to have cleared. The folder itself must still exist, as is_empty throws
        // for a path that does not.
        EXPECT_TRUE(fs::is_empty(root())) << "nothing of the enrollment stays once it is done";
        // The next enrollment gets folders of its own.
        for (const fs::path& folder : {folders_.local(), folders_.replicaA(), folders_.replicaB()}) {
            fs::remove_all(folder);
        }
        // The two replica folders are made again while the local one is left absent, so the next
        // round's preparation starts without any vault from this one.
        fs::create_directory(folders_.replicaA());
        fs::create_directory(folders_.replicaB());
    }
}

}  // namespace
}  // namespace vantle
