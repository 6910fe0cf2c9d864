#include "BulkFixtures.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleBulkProtocol/BulkHandoffJournal.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace vantle;
using namespace vantle::testing;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

std::string journalRefusal(const std::function<void()>& step) {
    try {
        step();
    } catch (const BulkProtocolError& error) {
        return error.message();
    }
    return "(done)";
}

TEST(BulkJournal, TheJournalIsStoredAsThisExactDocument) {
    BulkHandoffJournal journal(resolvedPlan(2, "sha256:" + std::string(64, 'b')), kBulkNow);
    journal.record("row-001", BulkHandoffRowState::completed, "0123456789ab", "tx-1", std::nullopt, kBulkNow + seconds(2));
    auto text = [](const BridgeJSONValue& value) { return BridgeJSON::encodeString(value); };
    EXPECT_EQ(text(journal.toJSON()), R"({"digest":"sha256:)" + std::string(64, 'b') + R"(","entries":[)" +
                                          text(journal.entries[0].toJSON()) + "," + text(journal.entries[1].toJSON()) +
                                          R"(],"schemaVersion":"quillmark.bulk-journal.v1"})");
    BulkHandoffJournal empty;
    empty.digest = "sha256:" + std::string(64, 'c');
    EXPECT_EQ(text(empty.toJSON()),
              R"({"digest":"sha256:)" + std::string(64, 'c') + R"(","entries":[],"schemaVersion":"quillmark.bulk-journal.v1"})");
}

TEST(BulkJournal, RecordingFollowsTheRowStates) {
    BulkHandoffJournal journal(resolvedPlan(3), kBulkNow);
    EXPECT_EQ(journal.counts(), (BulkHandoffCounts{3, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(journal.resumableRowIds(), (std::vector<std::string>{"row-001", "row-002", "row-003"}));

    journal.record("row-001", BulkHandoffRowState::failed, std::nullopt, std::nullopt, "The tool timed out", kBulkNow + seconds(1));
    journal.record("row-001", BulkHandoffRowState::completed, "0123456789ab", "tx-1", std::nullopt, kBulkNow + seconds(2));
    const auto first = *journal.entry("row-001");
    EXPECT_EQ(first.attempts, 2);
    EXPECT_EQ(first.state, BulkHandoffRowState::completed);
    EXPECT_EQ(first.message, std::nullopt) << "an old message is not kept";
    EXPECT_EQ(
        journalRefusal([&] { journal.record("row-001", BulkHandoffRowState::failed, std::nullopt, std::nullopt, std::nullopt, kBulkNow); }),
        "Row row-001 already reached the terminal state completed");
    EXPECT_EQ(*journal.entry("row-001"), first);

    journal.record("row-002", BulkHandoffRowState::failed, "aaaaaaaaaaaa", std::nullopt, std::string(600, 'm'), kBulkNow);
    EXPECT_EQ(journal.entry("row-002")->message->size(), 500u);
    journal.record("row-002", BulkHandoffRowState::failed, std::nullopt, std::nullopt, std::nullopt, kBulkNow);
    EXPECT_EQ(journal.entry("row-002")->keyId, "aaaaaaaaaaaa") << "a recording without a key id keeps the earlier one";
    EXPECT_EQ(journalRefusal(
                  [&] { journal.record("row-002", BulkHandoffRowState::pending, std::nullopt, std::nullopt, std::nullopt, kBulkNow); }),
              "A row outcome cannot return to pending");
    EXPECT_EQ(
        journalRefusal([&] { journal.record("row-999", BulkHandoffRowState::failed, std::nullopt, std::nullopt, std::nullopt, kBulkNow); }),
        "The bulk journal has no row row-999");
    EXPECT_EQ(journal.resumableRowIds(), (std::vector<std::string>{"row-002", "row-003"}));
    EXPECT_FALSE(journal.isComplete());

    BulkHandoffJournal empty;
    EXPECT_TRUE(empty.isComplete());
    EXPECT_TRUE(empty.isFullyDelivered());
    EXPECT_TRUE(empty.resumableRowIds().empty());
    EXPECT_EQ((BulkHandoffCounts{0, 0, 0, 1, 2, 3, 0}).unresolved(), 6);
}

TEST(BulkJournal, ValidationAgainstItsPlan) {
    const auto plan = resolvedPlan(2);
    BulkHandoffJournal journal(plan, kBulkNow);
    EXPECT_NO_THROW(journal.validate(plan));
    BulkHandoffJournal reordered = journal;
    std::swap(reordered.entries[0], reordered.entries[1]);
    EXPECT_EQ(journalRefusal([&] { reordered.validate(plan); }), "The bulk journal rows do not match the resolved plan");
    BulkHandoffJournal other(resolvedPlan(2, "sha256:" + std::string(64, 'b')), kBulkNow);
    EXPECT_EQ(journalRefusal([&] { other.validate(plan); }), "The bulk journal does not belong to this plan");
}

// The journal file after a sitting: fresh pending lines, then one line per outcome.
Bytes sittingLines(BulkHandoffJournal& journal) {
    Bytes file = journal.lines();
    const auto append = [&](const std::string& rowId) {
        const Bytes line = BulkHandoffJournal::line(journal.digest, *journal.entry(rowId));
        file.insert(file.end(), line.begin(), line.end());
    };
    journal.record("row-001", BulkHandoffRowState::failed, std::nullopt, std::nullopt, "Timed out", kBulkNow + seconds(1));
    append("row-001");
    journal.record("row-002", BulkHandoffRowState::completed, "0123456789ab", "tx-2", std::nullopt, kBulkNow + seconds(2));
    append("row-002");
    journal.record("row-001", BulkHandoffRowState::completed, "abcdefabcdef", "tx-1", std::nullopt, kBulkNow + seconds(3));
    append("row-001");
    return file;
}

TEST(BulkJournal, ACutAtEveryByteOfTheLastLineKeepsEveryWholeRow) {
    BulkHandoffJournal journal(resolvedPlan(3), kBulkNow);
    BulkHandoffJournal beforeLast = journal;
    const Bytes file = sittingLines(journal);
    // The state the lines before the last one record.
    beforeLast.record("row-001", BulkHandoffRowState::failed, std::nullopt, std::nullopt, "Timed out", kBulkNow + seconds(1));
    beforeLast.record("row-002", BulkHandoffRowState::completed, "0123456789ab", "tx-2", std::nullopt, kBulkNow + seconds(2));

    EXPECT_EQ(BulkHandoffJournal::fold(journal.digest, file), journal);
    const std::size_t lastStart = std::string_view(reinterpret_cast<const char*>(file.data()), file.size() - 1).rfind('\n') + 1;
    for (std::size_t cut = lastStart; cut < file.size(); ++cut) {
        const BulkHandoffJournal folded = BulkHandoffJournal::fold(journal.digest, ByteView(file.data(), cut));
        // Cut just before its line feed, the last line is whole JSON and counts.
        EXPECT_EQ(folded, cut == file.size() - 1 ? journal : beforeLast) << "cut at byte " << cut;
    }
}

TEST(BulkJournal, ARowJournaledTwiceCountsOnce) {
    BulkHandoffJournal journal(resolvedPlan(3), kBulkNow);
    Bytes file = sittingLines(journal);
    const Bytes again = BulkHandoffJournal::line(journal.digest, *journal.entry("row-002"));
    file.insert(file.end(), again.begin(), again.end());
    // An older line of row-001 after its newest one changes nothing either.
    BulkHandoffJournalEntry stale = *journal.entry("row-001");
    stale.attempts = 1;
    stale.state = BulkHandoffRowState::failed;
    const Bytes staleLine = BulkHandoffJournal::line(journal.digest, stale);
    file.insert(file.end(), staleLine.begin(), staleLine.end());
    // And a line of another plan is not this plan's row.
    const Bytes foreign = BulkHandoffJournal::line("sha256:" + std::string(64, 'f'), *journal.entry("row-003"));
    file.insert(file.end(), foreign.begin(), foreign.end());

    const BulkHandoffJournal folded = BulkHandoffJournal::fold(journal.digest, file);
    EXPECT_EQ(folded, journal);
    EXPECT_EQ(folded.counts(), (BulkHandoffCounts{3, 2, 1, 0, 0, 0, 0}));
}

// Only the outcome the journal itself could have recorded next moves a row on: a line claiming
// many attempts neither settles a row nor hides the state that came after it.
TEST(BulkJournal, ALineCountNeverOverridesALaterState) {
    BulkHandoffJournal journal(resolvedPlan(3), kBulkNow);
    Bytes file = journal.lines();
    const auto add = [&](BulkHandoffJournalEntry entry) {
        const Bytes line = BulkHandoffJournal::line(journal.digest, entry);
        file.insert(file.end(), line.begin(), line.end());
    };
    BulkHandoffJournalEntry many = *journal.entry("row-001");
    many.state = BulkHandoffRowState::completed;
    many.attempts = 99;
    add(many);
    journal.record("row-001", BulkHandoffRowState::failed, std::nullopt, std::nullopt, "Timed out", kBulkNow + seconds(1));
    add(*journal.entry("row-001"));
    // Back to pending, or a step of two, is no outcome.
    BulkHandoffJournalEntry backwards = *journal.entry("row-001");
    backwards.state = BulkHandoffRowState::pending;
    backwards.attempts = 2;
    add(backwards);
    BulkHandoffJournalEntry skipping = *journal.entry("row-002");
    skipping.state = BulkHandoffRowState::completed;
    skipping.attempts = 2;
    add(skipping);
    journal.record("row-003", BulkHandoffRowState::blocked, std::nullopt, std::nullopt, "The field is gone", kBulkNow + seconds(2));
    add(*journal.entry("row-003"));
    // Nothing follows a terminal state.
    BulkHandoffJournalEntry afterEnd = *journal.entry("row-003");
    afterEnd.state = BulkHandoffRowState::completed;
    afterEnd.attempts = 2;
    add(afterEnd);

    const BulkHandoffJournal folded = BulkHandoffJournal::fold(journal.digest, file);
    EXPECT_EQ(folded, journal);
    EXPECT_EQ(folded.state("row-001"), BulkHandoffRowState::failed);
    EXPECT_EQ(folded.resumableRowIds(), (std::vector<std::string>{"row-001", "row-002"}));
    EXPECT_EQ(folded.counts().completed, 0);
}

TEST(BulkJournal, TheStoreAppendsOneLinePerOutcomeAndWritesNothingTwice) {
    const TemporaryFolder temp;
    const ProtectedStateStandIn state;
    const BulkHandoffStore store(temp.path() / "bulk");
    const auto plan = resolvedPlan(2);
    store.savePlan(plan, kBulkNow);
    const fs::path file = store.journalDirectoryPath() / (std::string(64, 'a') + ".json");
    EXPECT_EQ(store.journalDirectoryPath(), state.userFolder() / "AgentBridge/v1/bulk/journal")
        << "the journal lies in the protected state";
    EXPECT_FALSE(fs::exists(temp.path() / "bulk/journal")) << "nothing of the journal is in the home";
    const auto lineCount = [&] {
        const std::string text = readText(file);
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(lineCount(), 2);

    BulkHandoffJournal journal = *store.journal(plan.digest);
    journal.record("row-002", BulkHandoffRowState::completed, "0123456789ab", "tx-9", std::nullopt, kBulkNow + seconds(4));
    store.saveJournal(journal);
    store.saveJournal(journal);
    EXPECT_EQ(lineCount(), 3) << "the same outcome saved twice is journaled once";
    EXPECT_EQ(*store.journal(plan.digest), journal);

    // A crash left half a line: the next outcome still lands whole, and every whole row counts.
    {
        std::ofstream torn(file, std::ios::app);
        torn << R"({"digest":"sha256:)";
    }
    journal.record("row-001", BulkHandoffRowState::blocked, std::nullopt, std::nullopt, "The field is gone", kBulkNow + seconds(5));
    store.saveJournal(journal);
    EXPECT_EQ(*store.journal(plan.digest), journal);
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The same plan saved again keeps the journal's progress.
    store.savePlan(plan, kBulkNow + seconds(60));
    EXPECT_EQ(*store.journal(plan.digest), journal);
}

}  // namespace
