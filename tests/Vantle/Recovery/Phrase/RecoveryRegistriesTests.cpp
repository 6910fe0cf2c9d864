// The project recipient rosters and project root receipts: their files, checks, check codes and
// the states they derive.

#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/PhraseRootUseRecord.h"
#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "Vantle/Recovery/Window/RecoveryCheckCode.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Counts seconds from the Unix epoch: at(1) is written to the files as 1970-01-01T00:00:01Z and
// at(1'790'000'000) as 2026-09-21T14:13:20Z.
BridgeDate at(std::int64_t seconds) { return BridgeDate(std::chrono::seconds(seconds)); }

// The private key is the seed byte repeated 32 times, so the public key and its ID depend on the
// seed alone. recipientOf(1, "x") therefore has the same key ID as recipientOf(1, "Field Office"),
// which the tests use to name a recipient for removal or to rename one.
ProjectRecipient recipientOf(std::uint8_t seed, std::string name, BridgeDate added = at(1'790'000'000)) {
    const RecipientPublicKey key = RecipientKeyCrypto::publicKey(Bytes(32, seed));
    return {std::move(name), Base64URL::encode(key.x963Representation()), key.keyId(), added};
}

// Returns an empty string when the call does not throw, so in the tables below an empty expected
// message means that the input was accepted.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class RecoveryRegistries : public ::testing::Test {
protected:
    void SetUp() override { TestHooks::setHomeOverride(home_.path()); }
    // The override is global to the process; left in place, it would point later tests at a home
    // that is deleted with this fixture.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }
    fs::path folder() const { return state_.userFolder() / "Recovery"; }
    // A file of the recovery folder as a store would leave it: the user's own, closed to others.
    void plant(const fs::path& file, const std::string& text) const {
        (void)ProtectedFolder::open("Recovery");
        // The recovery folder is opened just before this because a fresh test has none yet, and
        // the text needs a folder to go into.
        testing::writeText(file, text);
        // fs::permissions replaces the whole mode by default, so the file ends up as 0600 whatever
        // the umask was.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }

    testing::TemporaryFolder home_{"vt-registries-home"};
    testing::ProtectedStateStandIn state_;
};

// The rosters and receipts decide whose keys a project's archives are sealed to and which root its
// phrase must have: copies in the home, which the person's agents may write, are never read.
TEST_F(RecoveryRegistries, CopiesInTheHomeAreNeverRead) {
    const ProjectRecipientRosterStore rosters;
    const ProjectRootReceiptStore receipts;
    // A real key with its matching ID, so the planted roster has nothing in it that validation
    // could refuse.
    const ProjectRecipient planted = recipientOf(9, "Planted");
    const fs::path home = home_.path() / ".local/share/Vantle/Recovery";
    fs::create_directories(home);
    // The planted files carry the current schema name, a valid recipient and even a confirmation.
    // If the stores looked here they would find a confirmed roster for web, so the empty answers
    // below come from the place not being read and not from the content being turned down.
    testing::writeText(
        home / "project-recipient-rosters-v1.json",
        R"({"schemaVersion":"vantle.project-recipient-rosters.v1","rosters":[{"project":"web","recipients":[{"displayName":"Planted","publicKey":")" +
            planted.publicKey + R"(","recipientKeyId":")" + planted.recipientKeyId +
            R"(","addedAt":"2026-01-01T00:00:00Z"}],"confirmedKeyIds":[")" + planted.recipientKeyId +
            R"("],"confirmedAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"}]})");
    testing::writeText(home / "project-root-receipts-v1.json",
                       R"({"schemaVersion":"vantle.project-root-receipts.v1","receipts":[{"project":"web","rootKeyId":")" +
                           RecoveryVaultCrypto::digest(Bytes(32, 9)) + R"(","source":"custodian","recordedAt":"2026-01-01T00:00:00Z"}]})");
    for (const fs::path& file : {home / "project-recipient-rosters-v1.json", home / "project-root-receipts-v1.json"})
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(rosters.rosters().empty());
    EXPECT_TRUE(rosters.roster("web").recipients.empty());
    EXPECT_TRUE(receipts.receipts().empty());

    // The first save goes to the protected folder and starts from an empty roster. A count of one
    // shows that the planted recipient was not merged in.
    rosters.add(recipientOf(1, "Field Office"), "web", at(1'790'000'100));
    EXPECT_TRUE(fs::exists(folder() / "project-recipient-rosters-v1.json"));
    EXPECT_EQ(rosters.roster("web").recipients.size(), 1u);
    EXPECT_NE(testing::readText(home / "project-recipient-rosters-v1.json").find("Planted"), std::string::npos) << "left as it was";
}

TEST_F(RecoveryRegistries, ConfirmingARosterAndChangingItMakesTheConfirmationStale) {
    const ProjectRecipientRosterStore store;
    EXPECT_EQ(store.filePath(), folder() / "project-recipient-rosters-v1.json");
    // A project without a roster gives an empty one, not an error. Empty counts as confirmed, has
    // no check code, and leaves the computer itself as the only one named as able to open the
    // archives.
    const ProjectRecipientRoster none = store.roster("web");
    EXPECT_TRUE(none.isConfirmed());
    EXPECT_FALSE(none.setCheckCode());
    EXPECT_EQ(none.openableByDescription("this Machine"), "this Machine");
    EXPECT_FALSE(fs::exists(folder())) << "reading creates nothing";

    store.add(recipientOf(1, "Field Office"), "web", at(1'790'000'100));
    const ProjectRecipientRoster two = store.add(recipientOf(2, "Home Office"), "web", at(1'790'000'200));
    EXPECT_FALSE(two.isConfirmed());
    // Nothing has been confirmed yet, so both recipients count as added since the confirmation.
    EXPECT_EQ(two.addedSinceConfirmation().size(), 2u);
    EXPECT_TRUE(two.removedSinceConfirmation().empty());
    // Recipients are kept in order of key ID, not in the order they were added or by name.
    EXPECT_TRUE(std::is_sorted(two.recipients.begin(), two.recipients.end(),
                               [](const auto& a, const auto& b) { return a.recipientKeyId < b.recipientKeyId; }));
    const std::string code = *two.setCheckCode();
    // The code is nine characters long, upper-case hexadecimal with a dash at index 4, in the
    // shape of 0A1B-2C3D.
    EXPECT_EQ(code.size(), 9u);
    EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    EXPECT_EQ(code[4], '-');

    // confirm() takes the IDs the person was shown, not simply "the current ones", so it can
    // notice a roster that changed in between.
    const ProjectRecipientRoster confirmed = store.confirm(two.recipientKeyIds(), "web", at(1'790'000'300));
    EXPECT_TRUE(confirmed.isConfirmed());
    EXPECT_EQ(confirmed.confirmedAt, at(1'790'000'300));
    EXPECT_EQ(store.roster("web"), confirmed);
    const std::string names = confirmed.openableByDescription("this Machine");
    // The names follow the key ID order, which cannot be told from the names, so both orders are
    // accepted.
    EXPECT_TRUE(names == "this Machine, Field Office, and Home Office" || names == "this Machine, Home Office, and Field Office") << names;

    // The same key under a new name replaces its entry and clears the confirmation.
    const ProjectRecipientRoster renamed = store.add(recipientOf(2, "Home"), "web", at(1'790'000'400));
    EXPECT_EQ(renamed.recipients.size(), 2u);
    // The keys are still exactly the confirmed ones, yet the roster is unconfirmed: the cleared
    // confirmedAt decides here, not a comparison of the two sets.
    EXPECT_FALSE(renamed.confirmedAt);
    EXPECT_FALSE(renamed.isConfirmed());
    EXPECT_EQ(renamed.confirmedKeyIds, confirmed.confirmedKeyIds) << "the confirmed set is kept";
    EXPECT_EQ(*renamed.setCheckCode(), code) << "names do not enter the code";

    // Confirming a set that is no longer the roster's is refused and writes nothing.
    const std::string before = testing::readText(store.filePath());
    // Only one of the two current IDs is passed, as if the other recipient had been added after
    // the list was shown.
    EXPECT_EQ(messageOf([&] { store.confirm({recipientOf(1, "x").recipientKeyId}, "web", at(1'790'000'500)); }),
              "The recipients changed since they were shown; review them again before confirming");
    EXPECT_EQ(testing::readText(store.filePath()), before);

    // Removing every recipient leaves an empty roster that counts as confirmed and remembers the old set.
    store.remove(recipientOf(1, "x").recipientKeyId, "web", at(1'790'000'600));
    // Removals leave confirmedKeyIds alone, which is how both former recipients can still be
    // reported as removed although the roster is empty.
    const ProjectRecipientRoster empty = store.remove(recipientOf(2, "x").recipientKeyId, "web", at(1'790'000'700));
    EXPECT_TRUE(empty.isConfirmed());
    EXPECT_EQ(empty.removedSinceConfirmation().size(), 2u);

    // The word struct is needed because stat is also the name of the function. Masking with 0777
    // drops the file type bits, leaving the permissions: owner only for both the file and its
    // folder.
    struct stat file {};
    ASSERT_EQ(::stat(store.filePath().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0700u);
}

// The recovery vault carries these files whole: each is written with exactly its members.
TEST_F(RecoveryRegistries, EachRegistryFileIsWrittenWithExactlyItsMembers) {
    // The comparisons below are byte for byte: members in alphabetical order, no spaces, times in
    // whole seconds. A new, renamed or reordered member fails this test.
    const ProjectRecipient recipient = recipientOf(1, "Field Office", at(1'790'000'000));
    const std::string recipientText = R"({"addedAt":"2026-09-21T14:13:20Z","displayName":"Field Office","publicKey":")" +
                                      recipient.publicKey + R"(","recipientKeyId":")" + recipient.recipientKeyId + R"("})";
    const ProjectRecipientRosterStore rosters;
    rosters.add(recipient, "web", at(1'790'000'100));
    // Confirming moves updatedAt along with confirmedAt. The add at 1'790'000'100 would read
    // 14:15:00, but the file shows 14:16:40, the time of the confirmation, for both.
    rosters.confirm({recipient.recipientKeyId}, "web", at(1'790'000'200));
    // Added last but written first, since rosters are sorted by project. It was never confirmed,
    // so confirmedAt is left out altogether instead of being written as null, while
    // confirmedKeyIds stays as an empty list.
    rosters.add(recipient, "api", at(1'790'000'300));
    EXPECT_EQ(testing::readText(rosters.filePath()),
              R"({"rosters":[{"confirmedKeyIds":[],"project":"api","recipients":[)" + recipientText +
                  R"(],"updatedAt":"2026-09-21T14:18:20Z"},{"confirmedAt":"2026-09-21T14:16:40Z","confirmedKeyIds":[")" +
                  recipient.recipientKeyId + R"("],"project":"web","recipients":[)" + recipientText +
                  R"(],"updatedAt":"2026-09-21T14:16:40Z"}],"schemaVersion":"vantle.project-recipient-rosters.v1"})");

    const std::string first = RecoveryVaultCrypto::digest(Bytes(32, 1));
    const ProjectRootReceiptStore receipts;
    // Recorded in the order web, api and written as api, web, like the rosters.
    receipts.record({"web", first, ProjectRootReceiptSource::custodian, at(1)});
    receipts.record({"api", first, ProjectRootReceiptSource::sealed, at(2)});
    EXPECT_EQ(testing::readText(receipts.filePath()),
              R"({"receipts":[{"project":"api","recordedAt":"1970-01-01T00:00:02Z","rootKeyId":")" + first +
                  R"(","source":"sealed"},{"project":"web","recordedAt":"1970-01-01T00:00:01Z","rootKeyId":")" + first +
                  R"(","source":"custodian"}],"schemaVersion":"vantle.project-root-receipts.v1"})");

    const PhraseRootUseRecord uses;
    // The file lists only roots not used yet. Marking one as used takes its ID out and leaves an
    // empty list; the file itself stays.
    uses.addUnused(first);
    EXPECT_EQ(testing::readText(uses.filePath()),
              R"({"schemaVersion":"vantle.phrase-root-uses.v1","unusedRootKeyIds":[")" + first + R"("]})");
    uses.markUsed(first);
    EXPECT_EQ(testing::readText(uses.filePath()), R"({"schemaVersion":"vantle.phrase-root-uses.v1","unusedRootKeyIds":[]})");

    EXPECT_EQ(BridgeJSON::encodeString(PhraseRootStatus::of(PhraseRootDomain("web"), first).toJSON()),
              R"({"domainIdentifier":"web","domainKind":"project","rootKeyId":")" + first +
                  R"(","schemaVersion":"vantle.phrase-root-status.v1"})");
}

TEST_F(RecoveryRegistries, TheSetCheckCodeDependsOnlyOnTheProjectAndTheKeys) {
    // Builds rosters directly, without a store, so nothing is saved and only the code's inputs
    // vary.
    const auto roster = [](std::string project, std::vector<ProjectRecipient> recipients) {
        return ProjectRecipientRoster::make(std::move(project), std::move(recipients), {}, std::nullopt, at(0));
    };
    const auto a = roster("web", {recipientOf(1, "A", at(1)), recipientOf(2, "B", at(2))});
    // Same two keys as above in the opposite order, with other names and dates, so an equal code
    // shows that none of those enter it.
    const auto b = roster("web", {recipientOf(2, "Other", at(9)), recipientOf(1, "Names", at(8))});
    EXPECT_EQ(a.setCheckCode(), b.setCheckCode());
    EXPECT_NE(a.setCheckCode(), roster("api", a.recipients).setCheckCode());
    // The documented label, recomputed here as another computer would.
    std::vector<std::string> ids = a.recipientKeyIds();
    // The IDs are joined in ascending order, so two computers get the same text, and with it the
    // same code, however each one lists its recipients.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(*a.setCheckCode(), RecoveryCheckCode::ofLabelledText("vantle.recipient-set-check.v1|web|" + ids[0] + "|" + ids[1]));
}

TEST_F(RecoveryRegistries, RecipientsAreCheckedBeforeAnythingIsSaved) {
    const ProjectRecipientRosterStore store;
    const ProjectRecipient good = recipientOf(3, "Ann");
    struct Case {
        std::string name;
        ProjectRecipient recipient;
        std::string message;
    };
    ProjectRecipient shortKey = good;
    // One byte short: an uncompressed P-256 point takes 65 bytes, a leading 04 and two coordinates
    // of 32 bytes each.
    shortKey.publicKey = Base64URL::encode(Bytes(64, 4));
    ProjectRecipient offCurve = good;
    // Right length and right leading 04, but both coordinates are the byte 04 repeated, which is
    // not a point on the curve. Only a check of the curve equation can refuse this one.
    offCurve.publicKey = Base64URL::encode(Bytes(65, 4));
    ProjectRecipient otherId = good;
    otherId.recipientKeyId = recipientOf(4, "x").recipientKeyId;
    // The limit is 128 bytes of UTF-8, not 128 characters: 124 letters and a four-byte emoji make
    // 128 and pass, 125 letters and the same emoji make 129 and fail. In the joiner case the
    // literal is split before the B because B is a hexadecimal digit and would otherwise be read
    // as part of the \x8D escape.
    const std::vector<Case> cases = {
        {"128 bytes", recipientOf(3, std::string(128, 'a')), ""},
        {"129 bytes", recipientOf(3, std::string(129, 'a')), "A recipient needs a short plain name"},
        {"emoji counts four bytes", recipientOf(3, std::string(124, 'a') + "\xF0\x9F\x94\x91"), ""},
        {"emoji over", recipientOf(3, std::string(125, 'a') + "\xF0\x9F\x94\x91"), "A recipient needs a short plain name"},
        {"tab", recipientOf(3, "A\tB"), "A recipient needs a short plain name"},
        {"newline", recipientOf(3, "A\nB"), "A recipient needs a short plain name"},
        {"zero-width joiner",
         recipientOf(3,
                     "A\xE2\x80\x8D"
                     "B"),
         "A recipient needs a short plain name"},
        {"empty", recipientOf(3, ""), "A recipient needs a short plain name"},
        {"64-byte key", shortKey, "The recipient public key is not a valid P-256 point"},
        {"off the curve", offCurve, "The recipient public key is not a valid P-256 point"},
        {"another key's id", otherId, "The recipient key ID does not match the public key it claims to name"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf([&] { c.recipient.validate(); }), c.message) << c.name;
    EXPECT_EQ(messageOf([&] { store.add(otherId, "web", at(1)); }), "The recipient key ID does not match the public key it claims to name");
    // The recipient is valid here, so the refusal comes from the project name, which may not start
    // with a dash.
    EXPECT_EQ(messageOf([&] { store.add(good, "-web", at(1)); }), "The project identifier is invalid");
    EXPECT_FALSE(fs::exists(store.filePath()));
}

TEST_F(RecoveryRegistries, AForeignOrDamagedFileIsNeverOverwritten) {
    const ProjectRecipientRosterStore rosters;
    const ProjectRootReceiptStore receipts;
    // Two ways of being unreadable: a roster file with a schema version the store does not know,
    // and a receipt file of the right version whose source is not a known value.
    for (
        const auto& [file, text] : std::vector<std::pair<fs::path, std::string>>{
            {rosters.filePath(), R"({"rosters":[],"schemaVersion":"vantle.project-recipient-rosters.v2"})"},
            {receipts.filePath(),
             R"({"receipts":[{"project":"web","rootKeyId":"x","source":"friend","recordedAt":"2026-01-01T00:00:00Z"}],"schemaVersion":"vantle.project-root-receipts.v1"})"}}) {
        plant(file, text);
    }
    const std::string rosterText = testing::readText(rosters.filePath());
    EXPECT_EQ(messageOf([&] { rosters.rosters(); }), "The project recipient rosters could not be read");
    // Adding has to read the existing rosters first, and that failure stops the save. Treating the
    // unreadable file as empty would replace all of its rosters with this single one.
    EXPECT_EQ(messageOf([&] { rosters.add(recipientOf(1, "A"), "web", at(1)); }), "The project recipient rosters could not be read");
    EXPECT_EQ(testing::readText(rosters.filePath()), rosterText);
    EXPECT_EQ(messageOf([&] { receipts.receipts(); }), "The project root receipts could not be read");
    const std::string id = RecoveryVaultCrypto::digest(Bytes(32, 1));
    EXPECT_EQ(messageOf([&] {
                  receipts.record({"web", id, ProjectRootReceiptSource::custodian, at(1)});
              }),
              "The project root receipts could not be read");

    // A stored "confirmedAt": null reads as unconfirmed; rosters out of order are read as stored.
    const ProjectRecipient one = recipientOf(1, "A");
    // Replaces the unreadable file with a readable one. The same store object then answers from
    // the new text, so it reads the file anew on each call.
    plant(
        rosters.filePath(),
        R"({"schemaVersion":"vantle.project-recipient-rosters.v1","rosters":[{"project":"web","recipients":[{"displayName":"A","publicKey":")" +
            one.publicKey + R"(","recipientKeyId":")" + one.recipientKeyId +
            R"(","addedAt":"2026-01-01T00:00:00Z"}],"confirmedKeyIds":[")" + one.recipientKeyId +
            R"("],"confirmedAt":null,"updatedAt":"2026-01-01T00:00:00Z"},{"project":"api","recipients":[],"confirmedKeyIds":[],"updatedAt":"2026-01-01T00:00:00Z"}]})");
    const std::vector<ProjectRecipientRoster> read = rosters.rosters();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].project, "web");
    // The only recipient is also the only confirmed key, so it is the null confirmedAt that makes
    // this roster unconfirmed.
    EXPECT_FALSE(read[0].isConfirmed());
    // Removing an unknown key from a project that has no roster is not an error, and it still
    // saves the file, which is what brings the sorting about.
    rosters.remove("sha256:" + std::string(64, 'a'), "zeta", at(1'790'000'000));
    EXPECT_EQ(rosters.rosters()[0].project, "api") << "the next save sorts the file";
}

TEST_F(RecoveryRegistries, ReceiptsReplaceSortAndDeriveTheCustodyState) {
    const ProjectRootReceiptStore store;
    EXPECT_TRUE(store.receipts().empty());
    EXPECT_FALSE(store.receipt("web"));
    EXPECT_FALSE(fs::exists(folder()));
    const std::string first = RecoveryVaultCrypto::digest(Bytes(32, 1));
    const std::string second = RecoveryVaultCrypto::digest(Bytes(32, 2));
    // Three records leave two receipts: the second one for beta replaces the first, and alpha is
    // sorted ahead of it.
    store.record({"beta", first, ProjectRootReceiptSource::custodian, at(1)});
    store.record({"alpha", first, ProjectRootReceiptSource::custodian, at(2)});
    store.record({"beta", second, ProjectRootReceiptSource::custodian, at(3)});
    const std::vector<ProjectRootReceipt> all = store.receipts();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].project, "alpha");
    EXPECT_EQ(all[1].rootKeyId, second);
    // rfind() with position 0 can match only at the very start, so this checks that the file
    // begins with alpha's receipt.
    EXPECT_EQ(testing::readText(store.filePath()).rfind("{\"receipts\":[{\"project\":\"alpha\"", 0), 0u);

    // One fault each: upper-case digits, 63 digits instead of 64, and no sha256: prefix. Saving
    // such an ID throws, while asking for its check code just gives nothing.
    for (const std::string& bad : {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'), std::string(64, 'a')}) {
        EXPECT_EQ(messageOf([&] {
                      store.record({"web", bad, ProjectRootReceiptSource::custodian, at(1)});
                  }),
                  "A root key ID must be a sha256: digest as printed by `phrase receipt`");
        EXPECT_FALSE(RecoveryCheckCode::code(bad));
    }
    const std::string code = *RecoveryCheckCode::code(first);
    EXPECT_EQ(code, RecoveryCheckCode::ofLabelledText("vantle.custody-check.v1|" + first));
    EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF-"), std::string::npos);

    using S = ProjectRootCustodyState;
    // The outcome depends on which of the two IDs are present and whether they agree. The second
    // ID is kept in the result only while it is unmet, that is when the first is missing or
    // different; when they match, or there is no second one, the state is ready and names the
    // first alone.
    EXPECT_EQ(S::derive(std::nullopt, first), (S{S::Case::awaitingRecord, std::nullopt, first}));
    EXPECT_EQ(S::derive(first, first), (S{S::Case::ready, first, std::nullopt}));
    EXPECT_EQ(S::derive(second, first), (S{S::Case::mismatch, second, first}));
    EXPECT_EQ(S::derive(second, std::nullopt), (S{S::Case::ready, second, std::nullopt}));
    EXPECT_EQ(S::derive(std::nullopt, std::nullopt).label(), "not-set-up");
}

}  // namespace
}  // namespace vantle
