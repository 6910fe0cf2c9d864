// The assist session log on a real private folder: its change rules, the 500-entry cap, and a
// damaged file that every operation refuses and none touches.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

using namespace assisttest;
using vantle::testing::TemporaryFolder;

// Works the session log through its public operations on a new folder per test and often compares
// the file's exact text, which catches a rewrite that reading the entries back would hide. An
// entry is opened once, gathers activity while open, and ends either closed or interrupted; after
// that it no longer changes. The later tests cover the cap with its ordering, and then a log or a
// folder that cannot be used.
class AssistSessionLogStoreTest : public ::testing::Test {
protected:
    TemporaryFolder folder{"vt-sessions"};
    // Only a path so far. Building the store does not create the folder, which is why the last
    // test can still put a file in its place.
    std::filesystem::path directory = folder.path() / "Vidaze" / "v1";
    AssistSessionLogStore log{directory};
    std::filesystem::path file() const { return directory / "sessions.json"; }
};

TEST_F(AssistSessionLogStoreTest, ANewLogIsEmptyThenHoldsItsFirstEntryPrivately) {
    // Reading a log that does not exist yet is no error: it answers empty and leaves the private
    // folder behind.
    EXPECT_TRUE(log.readEntries().empty());
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_TRUE(log.recordOpened("a1:1", "Ana", at(base)));
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_TRUE(std::filesystem::exists(directory / ".sessions.lock"));
    // Absent optionals are left out, never null; the keys come sorted.
    EXPECT_EQ(readText(file()), R"([{"id":"a1:1","kinds":[],"openedAt":"2026-05-28T20:26:40Z","requesterName":"Ana"}])");
}

TEST_F(AssistSessionLogStoreTest, ChangeRulesTouchOnlyOpenEntriesOfTheirIds) {
    // The part of an id before the colon is the helper instance that closeSessions goes by. a10 is
    // here because a plain prefix test for a1 would match it too.
    ASSERT_TRUE(log.recordOpened("a1:1", "Ana", at(base)));
    ASSERT_TRUE(log.recordOpened("a1:7", "Ana", at(base + 1)));
    ASSERT_TRUE(log.recordOpened("a10:1", "Bo", at(base + 2)));
    ASSERT_TRUE(log.recordOpened("b:1", "Bo", at(base + 3)));

    // A second opening of one id answers false and writes nothing.
    const std::string before = readText(file());
    EXPECT_FALSE(log.recordOpened("a1:1", "Other", at(base + 9)));
    EXPECT_EQ(readText(file()), before);

    log.recordActivity("a1:1", AssistSessionKind::interactive, at(base + 5));
    log.recordActivity("a1:1", AssistSessionKind::command, at(base + 6));
    log.recordActivity("a1:1", AssistSessionKind::command, at(base + 7));
    log.recordClosed("b:1", at(base - 100));  // earlier than its opening: closed at the opening
    // Ends a1:1 and a1:7 together. a10:1 stays open for the orphan step below.
    log.closeSessions("a1", at(base + 20));

    const auto entries = log.readEntries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].id, "b:1");  // newest first
    EXPECT_EQ(entries[0].closedAt, at(base + 3));
    EXPECT_EQ(entries[1].id, "a10:1");
    EXPECT_TRUE(entries[1].isOpen()) << "a10 is another helper instance than a1";
    EXPECT_EQ(entries[2].id, "a1:7");
    EXPECT_EQ(entries[2].closedAt, at(base + 20));
    EXPECT_EQ(entries[3].id, "a1:1");
    EXPECT_EQ(entries[3].closedAt, at(base + 20));
    EXPECT_EQ(entries[3].lastActivityAt, at(base + 7));
    // Recorded as interactive, command, command: a repeated kind is kept once, and the order is
    // not that of arrival.
    EXPECT_EQ(entries[3].kinds, (std::vector<AssistSessionKind>{AssistSessionKind::command, AssistSessionKind::interactive}));

    // Ended entries stay as they are: no activity, no second close, no reopening.
    const std::string ended = readText(file());
    log.recordActivity("a1:1", AssistSessionKind::fileTransfer, at(base + 30));
    log.recordClosed("a1:7", at(base + 30));
    log.recordActivity("nobody:1", AssistSessionKind::command, at(base + 30));
    log.closeSessions("a1", at(base + 40));
    // Each of the four calls meets an ended entry, an unknown id or an instance with nothing open,
    // and is passed over without an error or a change to the file.
    EXPECT_EQ(readText(file()), ended);

    // a10:1 is the only entry still open, so it alone is marked. The other three keep their
    // closing time, and no entry carries both.
    log.markOrphanedSessionsInterrupted(at(base + 50));
    for (const auto& entry : log.readEntries()) {
        EXPECT_FALSE(entry.isOpen()) << entry.id;
        EXPECT_FALSE(entry.closedAt && entry.interruptedAt) << entry.id;
    }
    EXPECT_EQ(log.readEntries()[1].interruptedAt, at(base + 50));
}

TEST_F(AssistSessionLogStoreTest, KeepsTheFiveHundredNewestAndEqualTimesInTheirOrder) {
    // 501 openings, one second apart, are one more than the cap. The oldest, h:0, is dropped,
    // which leaves h:500 down to h:1.
    for (int i = 0; i < 501; ++i) ASSERT_TRUE(log.recordOpened("h:" + std::to_string(i), "Ana", at(base + i)));
    auto entries = log.readEntries();
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().id, "h:500");
    EXPECT_EQ(entries.back().id, "h:1");
    // An opening older than all the rest is added and dropped at once.
    EXPECT_TRUE(log.recordOpened("old:1", "Ana", at(base - 10)));
    entries = log.readEntries();
    EXPECT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.back().id, "h:1");

    TemporaryFolder other{"vt-sessions"};
    AssistSessionLogStore same{other.path()};
    // With equal times the order of arrival stands. Reversing the list to get the newest first
    // would give x:3, x:2, x:1.
    for (const char* id : {"x:1", "x:2", "x:3"}) ASSERT_TRUE(same.recordOpened(id, "Ana", at(base)));
    std::vector<std::string> ids;
    for (const auto& entry : same.readEntries()) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"x:1", "x:2", "x:3"}));
}

TEST_F(AssistSessionLogStoreTest, ADamagedLogFailsEveryOperationAndStaysByteIdentical) {
    ASSERT_TRUE(log.recordOpened("a:1", "Ana", at(base)));
    // Stops short of the closing brace so that each damaged text can add its own ending.
    const std::string valid = R"({"id":"a:1","openedAt":"2026-05-28T20:26:40Z","requesterName":"Ana")";
    const std::vector<std::string> damaged = {
        "[" + valid + R"(,"kinds":["shell"]}])",                                                // an unknown kind word
        "[" + valid + "}]",                                                                     // no kinds
        R"([{"id":"a:1","kinds":[],"openedAt":"2026-05-28 20:26:40","requesterName":"Ana"}])",  // another time form
        "not json",
    };
    const std::vector<std::function<void()>> operations = {
        [&] { (void)log.readEntries(); },
        [&] { (void)log.recordOpened("b:1", "Bo", at(base + 1)); },
        [&] { log.recordActivity("a:1", AssistSessionKind::command, at(base + 1)); },
        [&] { log.recordClosed("a:1", at(base + 1)); },
        [&] { log.closeSessions("a", at(base + 1)); },
        [&] { log.markOrphanedSessionsInterrupted(at(base + 1)); },
    };
    for (const std::string& content : damaged) {
        // Written once for all six operations. Each is followed by a comparison, so the next one
        // is known to meet the same damage.
        writeText(file(), content);
        for (std::size_t i = 0; i < operations.size(); ++i) {
            // A change must fail as a read does. Saving only the entries that could be understood
            // would wipe out the rest of the log.
            EXPECT_ANY_THROW(operations[i]()) << content << " operation " << i;
            EXPECT_EQ(readText(file()), content) << "operation " << i;
        }
    }
}

TEST_F(AssistSessionLogStoreTest, AFileWhereTheFolderShouldBeFailsEveryOperation) {
    // Creates the parent alone, which leaves the folder's own name free for a regular file.
    std::filesystem::create_directories(directory.parent_path());
    writeText(directory, "x");
    try {
        (void)log.readEntries();
        // Without this line a read that did not throw would pass unnoticed, since the message is
        // compared only in the catch block.
        ADD_FAILURE() << "read";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Assist session-log path is not a directory");
    }
    EXPECT_ANY_THROW((void)log.recordOpened("a:1", "Ana", at(base)));
}

}  // namespace
}  // namespace vantle
