// The custody pairing store on real files: the file form and its modes, write-once (also between
// two processes racing), the refusals of ids and paths, and the listing.

#include "Vantle/Groups/CustodyPairingStore.h"
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
namespace Ceremony = CustodyPairingCeremony;
using Case = CustodyPairingStoreError::Case;
using Kind = CustodyPairingStore::RecordKind;

// This instant is 794145600 seconds after the start of 2001 in UTC: 9191 days of 86400 seconds
// plus 43200 for midday. The expected file texts below carry that number, so moving the date means
// changing them too.
const BridgeDate noon = *BridgeJSON::parseDate("2026-03-02T12:00:00Z");
constexpr std::chrono::seconds second{1};
const std::string conflictSentence = "A different custody-pairing record already exists for this ceremony.";
const std::string pathSentence = "The custody-pairing record path is not a protected regular file.";

using testing::readText;
using testing::writeText;

using testing::modeOf;

// lstat looks at the entry itself and does not follow a link. When it fails, the test is marked
// failed but runs on, and the zeroed status makes the result 0.
ino_t inodeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// The sentence the call throws, or "<done>".
std::string outcomeOf(const std::function<void()>& call) {
    // Only the store's own error is caught here. A ProtectedFolderError or DocumentError passes
    // through, so tests that expect those use EXPECT_THROW instead.
    try {
        call();
    } catch (const CustodyPairingStoreError& error) {
        // Ties the kind to its sentence in both directions: a conflict must carry the conflict
        // sentence, and an error of another kind must carry the path sentence.
        EXPECT_EQ(std::string(error.what()), error.kind() == Case::conflict ? conflictSentence : pathSentence);
        return error.what();
    }
    return "<done>";
}

// One ceremony between A and B, as the pairing runtime's documents would be.
struct Pairing {
    // The members are initialised in the order they are declared, and each step reads the ones
    // before it: the offer needs both identities, the confirmation the offer, the receipt all of
    // them. Reordering them would read members that are not yet built.
    DeviceIdentity a, b;
    CustodyPairingOffer offer = Ceremony::makeOffer("family", a, b.publicKey().keyID(), noon, Ceremony::defaultTTL);
    CustodyPairingResponderConfirmation confirmation = Ceremony::confirmAsResponder(offer, b, "family", noon + 30 * second);
    // Repeats the last step with another time, so two calls give different receipts for one
    // ceremony id. The conflict and race tests depend on that.
    CustodyPairingReceipt receiptAt(BridgeDate finalizedAt) const {
        return Ceremony::finalizeAsInitiator(offer, confirmation, a, "family", finalizedAt);
    }
    CustodyPairingReceipt receipt = receiptAt(noon + 60 * second);
    const std::string& id() const { return offer.ceremonyId; }
};

class CustodyPairingStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return CustodyPairingStore().directory(); }
    CustodyPairingStore store() const { return CustodyPairingStore(); }
    fs::path record(Kind kind, const std::string& id) const { return folder() / CustodyPairingStore::recordName(kind, id); }

    testing::TemporaryFolder temporary_{"vt-pairing-store"};
    testing::ProtectedStateStandIn state_;
    Pairing pairing_;
};

TEST_F(CustodyPairingStoreTest, TheOneWriterGivesThePrettySortedFormWithDatesAsSecondsSince2001) {
    // The keys are set out of order at both levels, so the sorted result cannot come from
    // insertion order. The slash, quote, backslash, tab and accented letter each have their own
    // expected spelling: the slash and the letter stay as they are, the others are escaped.
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("offerId", "a/b");
    document.set("confirmedAt", noon);
    document.set("schemaVersion", "quote \" backslash \\ tab \t é");
    document.set("nested", BridgeJSONValue::object().set("z", true).set("a", BridgeJSONValue::array().append(1).append(-2)));
    document.set("empty", BridgeJSONValue::object());
    const Bytes bytes = CustodyPairingStore::fileForm(Kind::responderConfirmation, document);
    // The whole text is compared, which also fixes the space on both sides of the colon, the empty
    // object on one line and the absence of a final newline.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\n"
              "  \"confirmedAt\" : 794145600,\n"
              "  \"empty\" : {},\n"
              "  \"nested\" : {\n"
              "    \"a\" : [\n"
              "      1,\n"
              "      -2\n"
              "    ],\n"
              "    \"z\" : true\n"
              "  },\n"
              "  \"offerId\" : \"a/b\",\n"
              "  \"schemaVersion\" : \"quote \\\" backslash \\\\ tab \\t \xC3\xA9\"\n"
              "}");
}

TEST_F(CustodyPairingStoreTest, ThreeKindsOfOneCeremonyCoexistAndLoadThenSaveIsByteIdentical) {
    // A record that does not exist is an empty optional, not an error.
    EXPECT_FALSE(store().load<CustodyPairingOffer>(pairing_.id()).has_value());
    // is_empty throws for a path that does not exist, so this also shows that load has already
    // made the folder.
    EXPECT_TRUE(fs::is_empty(folder())) << "load creates no record";

    store().save(pairing_.offer, pairing_.id());
    store().save(pairing_.confirmation, pairing_.id());
    store().save(pairing_.receipt, pairing_.id());
    EXPECT_EQ(modeOf(folder()), 0700u);
    for (Kind kind : {Kind::offer, Kind::responderConfirmation, Kind::receipt}) EXPECT_EQ(modeOf(record(kind, pairing_.id())), 0600u);

    const std::string receiptFile = readText(record(Kind::receipt, pairing_.id()));
    // With sorted keys the finalizing time comes first. It is 60 seconds after noon: 794145600 +
    // 60 = 794145660.
    EXPECT_TRUE(receiptFile.starts_with("{\n  \"finalizedAt\" : 794145660,\n  \"initiatorConfirmation\" : {\n")) << receiptFile;
    // Four spaces of indent place this date one object down, so nested documents use the same date
    // form as the top level.
    EXPECT_NE(receiptFile.find("\n    \"createdAt\" : 794145600,\n"), std::string::npos) << receiptFile;
    EXPECT_EQ(receiptFile.find("\\/"), std::string::npos);

    auto offer = store().load<CustodyPairingOffer>(pairing_.id());
    auto confirmation = store().load<CustodyPairingResponderConfirmation>(pairing_.id());
    auto receipt = store().load<CustodyPairingReceipt>(pairing_.id());
    // Stops the test here if a record is missing, because the lines below dereference all three
    // optionals.
    ASSERT_TRUE(offer && confirmation && receipt);
    EXPECT_EQ(*offer, pairing_.offer);
    EXPECT_EQ(*confirmation, pairing_.confirmation);
    EXPECT_EQ(*receipt, pairing_.receipt);
    // The time passed is 2 * 3600 = 7200 seconds after noon, well after the receipt was finalized
    // at 60 seconds.
    EXPECT_NO_THROW(Ceremony::validate(*receipt, "family", pairing_.b.publicKey().keyID(), noon + 2 * second * 3600));

    // Saved again into a fresh folder, each loaded record gives the bytes it was loaded from.
    CustodyPairingStore copy("copy");
    // Saving into the first folder would find equal bytes and write nothing. An empty folder makes
    // the store write the decoded records out again, which gives two files to compare.
    copy.save(*offer, pairing_.id());
    copy.save(*confirmation, pairing_.id());
    copy.save(*receipt, pairing_.id());
    for (Kind kind : {Kind::offer, Kind::responderConfirmation, Kind::receipt})
        EXPECT_EQ(readText(copy.directory() / CustodyPairingStore::recordName(kind, pairing_.id())), readText(record(kind, pairing_.id())))
            << rawValue(kind);
}

TEST_F(CustodyPairingStoreTest, WriteOnceSameBytesSucceedWithoutWritingDifferentBytesConflict) {
    store().save(pairing_.receipt, pairing_.id());
    const fs::path file = record(Kind::receipt, pairing_.id());
    const std::string stored = readText(file);
    // The inode shows a rewrite that the content cannot: a new file renamed over the old one would
    // hold the same bytes under another number.
    const ino_t inode = inodeOf(file);
    // Loosened on purpose, so that finding 0700 after the next save proves that the save set it,
    // even though that save has no record to write.
    fs::permissions(folder(), fs::perms(0755));

    EXPECT_EQ(outcomeOf([&] { store().save(pairing_.receipt, pairing_.id()); }), "<done>");
    EXPECT_EQ(inodeOf(file), inode) << "nothing written for the same bytes";
    EXPECT_EQ(modeOf(folder()), 0700u) << "every save sets the folder back to 0700";

    // The same ceremony finalized at 90 seconds instead of 60 has the same file name but different
    // bytes.
    EXPECT_EQ(outcomeOf([&] { store().save(pairing_.receiptAt(noon + 90 * second), pairing_.id()); }), conflictSentence);
    EXPECT_EQ(readText(file), stored);
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(fs::directory_iterator(folder()) == fs::directory_iterator(), false);
    std::size_t entries = 0;
    // The iterator also returns names that start with a dot, so a hidden leftover would be
    // counted.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(CustodyPairingStoreTest, IdsThatAreNotCanonicalLowercaseUUIDsAreRefusedBeforeAnythingIsTouched) {
    const std::string upper = [&] {
        std::string text = pairing_.id();
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }();
    // An id made of digits alone would be unchanged by upper-casing and so be accepted below.
    // Stopping here keeps that from looking like a store failure.
    ASSERT_NE(upper, pairing_.id()) << "the id has letters";
    // The third entry replaces the first three characters of the id with "../", so it is exactly
    // as long as a real id and a check of length alone would let it pass.
    const std::vector<std::string> ids{
        upper, "{" + pairing_.id() + "}", "../" + pairing_.id().substr(3), "a/b", "..", "", pairing_.id() + ".json", "not-a-uuid"};
    for (const std::string& id : ids) {
        EXPECT_EQ(outcomeOf([&] { store().save(pairing_.offer, id); }), pathSentence) << id;
        EXPECT_EQ(outcomeOf([&] { (void)store().load<CustodyPairingOffer>(id); }), pathSentence) << id;
    }
    // A load with a good id creates the folder, so its absence here shows that the id is checked
    // first.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CustodyPairingStoreTest, LinksInTheFolderOrRecordPlaceAreRefused) {
    // The folder a link to a real directory: refused for save, load and listing alike.
    fs::create_directories(temporary_.path() / "elsewhere");
    (void)ProtectedFolder::open(CustodyPairingStore().folder().parent_path());
    // The link takes the store folder's own name. Its parent must exist by now, which is why the
    // parent is opened just before.
    fs::create_directory_symlink(temporary_.path() / "elsewhere", folder());
    // The refusal comes from opening the folder, so the error is the folder's type and not the
    // store's.
    EXPECT_THROW(store().save(pairing_.offer, pairing_.id()), ProtectedFolderError);
    EXPECT_THROW((void)store().load<CustodyPairingOffer>(pairing_.id()), ProtectedFolderError);
    EXPECT_THROW((void)store().records<CustodyPairingOffer>(), ProtectedFolderError);
    EXPECT_TRUE(fs::is_empty(temporary_.path() / "elsewhere"));
    // remove deletes the link and not the directory it points to, which frees the name for a real
    // folder.
    fs::remove(folder());

    // A link named like a record: save calls it a conflict and leaves it; load and listing refuse it.
    store().save(pairing_.confirmation, pairing_.id());
    const fs::path target = temporary_.path() / "target.json";
    writeText(target, "{}");
    fs::create_symlink(target, record(Kind::offer, pairing_.id()));
    // Something already holds the name and is not the same record, so the write-once rule answers
    // before the path rule does.
    EXPECT_EQ(outcomeOf([&] { store().save(pairing_.offer, pairing_.id()); }), conflictSentence);
    EXPECT_EQ(readText(target), "{}");
    EXPECT_EQ(outcomeOf([&] { (void)store().load<CustodyPairingOffer>(pairing_.id()); }), pathSentence);
    // One bad entry of the listed kind ends the whole listing; it is not passed over.
    EXPECT_EQ(outcomeOf([&] { (void)store().records<CustodyPairingOffer>(); }), pathSentence);
    // A folder in a record's place.
    fs::create_directory(record(Kind::receipt, pairing_.id()));
    EXPECT_EQ(outcomeOf([&] { store().save(pairing_.receipt, pairing_.id()); }), conflictSentence);
    EXPECT_EQ(outcomeOf([&] { (void)store().load<CustodyPairingReceipt>(pairing_.id()); }), pathSentence);
}

TEST_F(CustodyPairingStoreTest, RecordsListsItsKindByFileNameAndPassesOverTheRest) {
    EXPECT_TRUE(store().records<CustodyPairingReceipt>().empty());

    // The local name second hides the one-second constant for the rest of this test, so time
    // arithmetic with it does not work here.
    Pairing second, third;
    for (const Pairing* pairing : {&pairing_, &second, &third}) store().save(pairing->receipt, pairing->id());
    // This offer shares a ceremony id with a listed receipt, so it must appear in the offer
    // listing and not among the receipts.
    store().save(pairing_.offer, pairing_.id());
    // Placed by hand: a receipt whose id part is no UUID is listed; a hidden file, another
    // extension and a name without the "--" are not.
    const std::string stored = readText(record(Kind::receipt, second.id()));
    writeText(folder() / "receipt--hand-placed.json", stored);
    // The text is not JSON, so the listing would fail if it tried to decode one of these three
    // files.
    writeText(folder() / ".receipt--hidden.json", "not JSON");
    writeText(folder() / "receipt--other.txt", "not JSON");
    writeText(folder() / "receipt-x.json", "not JSON");

    std::vector<std::string> expectedIds{pairing_.id(), second.id(), third.id()};
    std::sort(expectedIds.begin(), expectedIds.end());
    // Order follows the file name, while the id collected below comes from the content.
    // "hand-placed" starts with h, which sorts after the digits and a to f of a UUID, so the
    // second pairing's id appears again at the end: four entries for three ceremonies.
    expectedIds.insert(std::upper_bound(expectedIds.begin(), expectedIds.end(), "hand-placed"), second.id());
    std::vector<std::string> listed;
    for (const CustodyPairingReceipt& receipt : store().records<CustodyPairingReceipt>()) listed.push_back(receipt.offer.ceremonyId);
    EXPECT_EQ(listed, expectedIds);
    ASSERT_EQ(store().records<CustodyPairingOffer>().size(), 1u);

    // A stored file that does not decode ends the listing with the decoder's error.
    writeText(folder() / "receipt--zzz.json", "{\"receiptId\" : 3}");
    EXPECT_THROW((void)store().records<CustodyPairingReceipt>(), DocumentError);
}

// Two writers of different receipts for one ceremony at the same moment (the pairing runtime and
// the ceremony window): exactly one file stays, holding one of them, and the other writer is told.
TEST_F(CustodyPairingStoreTest, TwoProcessesRacingDifferentReceiptsLeaveOneAndOneConflicts) {
    for (int round = 0; round < 12; ++round) {
        Pairing pairing;
        // Both receipts are made before the fork, so the children have only the save left to do
        // and the parent can compare the stored record with either.
        const CustodyPairingReceipt receipts[2] = {pairing.receiptAt(noon + 60 * second), pairing.receiptAt(noon + 61 * second)};
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        pid_t children[2];
        for (int index = 0; index < 2; ++index) {
            children[index] = ::fork();
            ASSERT_GE(children[index], 0);
            // The child must close its own copy of the write end: read reports the end of the pipe
            // only when no process holds that end open, so the child would otherwise wait forever.
            if (children[index] == 0) {
                ::close(barrier[1]);
                char ignored;
                (void)::read(barrier[0], &ignored, 1);  // both start when the parent closes the pipe
                int status = 3;
                // The exit code carries the result to the parent: 0 saved, 1 conflict, 2 anything
                // else. Catching everything and leaving through _exit keeps the child from
                // returning into the test runner or destroying the fixture, whose temporary folder
                // the parent still uses.
                try {
                    store().save(receipts[index], pairing.id());
                    status = 0;
                } catch (const CustodyPairingStoreError& error) {
                    status = error.kind() == Case::conflict ? 1 : 2;
                } catch (...) {
                    status = 2;
                }
                ::_exit(status);
            }
        }
        ::close(barrier[0]);
        ::close(barrier[1]);
        int outcomes[2] = {-1, -1};
        for (int index = 0; index < 2; ++index) {
            int status = 0;
            ASSERT_EQ(::waitpid(children[index], &status, 0), children[index]);
            // A child ended by a signal has no exit code to read.
            ASSERT_TRUE(WIFEXITED(status));
            outcomes[index] = WEXITSTATUS(status);
        }
        // Codes are never negative, so a sum of 1 is possible only as 0 and 1. Two saves give 0,
        // two conflicts give 2, and a save beside another error gives 2 as well.
        ASSERT_EQ(outcomes[0] + outcomes[1], 1)
            << "round " << round << ": exactly one saved, the other conflicted (" << outcomes[0] << ", " << outcomes[1] << ")";
        const int winner = outcomes[0] == 0 ? 0 : 1;
        auto stored = store().load<CustodyPairingReceipt>(pairing.id());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, receipts[winner]) << "round " << round;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++entries;
    // Twelve rounds with a new ceremony each leave twelve files; one leftover would make thirteen.
    EXPECT_EQ(entries, 12u) << "one file a ceremony, no temporary file left";
}

}  // namespace
}  // namespace vantle
