// The organization registry: where it lies, what a read and a write make, the order it keeps,
// what it refuses, and what a killed or a racing writer leaves behind.

#include "OrganizationFixtures.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleProjectProtocol/OrganizationError.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "support/DiagnosticsFixtures.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::memberOf;
using testing::modeOf;
using testing::organizationDate;
using testing::organizationIdsOf;
using testing::organizationNamed;
using testing::readText;
using testing::writeText;

// Runs a step and returns the sentence of the error it throws. A step that throws nothing gives
// "no error", so a comparison with an expected sentence then fails with readable text.
std::string sentenceOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Reaps one child and expects a normal exit with status 0. A child that was killed by a signal
// fails the check as well, since WIFEXITED is false for it.
void waitForExit(pid_t child) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class OrganizationRegistryTest : public ::testing::Test {
protected:
    testing::TemporaryFolder temp_{"vt-organizations"};
    testing::ProtectedStateStandIn state_;
    OrganizationRegistry registry_;
    fs::path folder_ = registry_.directory();
};

// An organization decides who administers a group: it lies in the protected state, not the home.
TEST(OrganizationRegistry, DefaultFolderIsInTheProtectedStateNotTheHome) {
    // Gives the last check of this test a home of its own to look in, so that the result does not
    // depend on what the real home holds.
    testing::TemporaryHome home;
    testing::ProtectedStateStandIn state;
    OrganizationRegistry registry;
    EXPECT_EQ(registry.directory(), state.userFolder() / "Organizations" / "v1");
    registry.upsert(organizationNamed("team"));
    // The folder, the registry file and the lock file are each open to their owner alone, whatever
    // the umask of the test run is.
    EXPECT_EQ(modeOf(registry.directory()), 0700u);
    EXPECT_EQ(modeOf(registry.file()), 0600u);
    EXPECT_EQ(modeOf(registry.directory() / ".organizations.lock"), 0600u);
    EXPECT_FALSE(fs::exists(home.path() / ".local" / "share" / "Vantle" / "Organizations"));
}

TEST_F(OrganizationRegistryTest, ReadingWithoutAFolderMakesNothing) {
    // An absent folder reads as an empty list and not as an error, and none of the three look-ups
    // may create it on the way.
    EXPECT_TRUE(registry_.organizations().empty());
    EXPECT_FALSE(registry_.organization("team"));
    EXPECT_FALSE(registry_.organizationOwning("billing"));
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(OrganizationRegistryTest, RemovingFromAFreshRegistryLeavesAnEmptyArray) {
    // Removing an unknown id is still a write: it creates the folder and the file. Other tests
    // here use this to get a folder in which they can place a file by hand.
    registry_.remove("anything");
    EXPECT_EQ(readText(registry_.file()), "[]");
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(registry_.file()), 0600u);
}

TEST_F(OrganizationRegistryTest, UpsertKeepsFirstInsertionOrderAndLookUpsFindTheFirst) {
    registry_.upsert(organizationNamed("alpha"));
    registry_.upsert(organizationNamed("beta"));
    registry_.upsert(organizationNamed("gamma"));
    // The second upsert of "beta" replaces the record where it stands, so it stays between "alpha"
    // and "gamma" and does not move to the end.
    registry_.upsert(organizationNamed("beta", "Renamed"));
    EXPECT_EQ(organizationIdsOf(registry_.organizations()), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(registry_.organization("beta")->displayName, "Renamed");
    // Ids compare under canonical equivalence, but case counts.
    EXPECT_FALSE(registry_.organization("Beta"));
    // Every organization owns "billing": the first in registry order answers, retired or not.
    Organization retired = organizationNamed("alpha");
    // Both the organization and its "billing" project are retired, so the look-up below would pass
    // over "alpha" and answer "beta" if it skipped retired entries of either kind.
    retired.retiredAt = organizationDate;
    retired.projects[0].retiredAt = organizationDate;
    registry_.upsert(retired);
    EXPECT_EQ(registry_.organizationOwning("billing")->id, "alpha");
    EXPECT_FALSE(registry_.organizationOwning("elsewhere"));

    registry_.remove("alpha");
    EXPECT_EQ(organizationIdsOf(registry_.organizations()), (std::vector<std::string>{"beta", "gamma"}));
    // A folder opened up by someone is closed again by the next write.
    fs::permissions(folder_, fs::perms(0755));
    registry_.remove("gamma");
    EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(OrganizationRegistryTest, AnInvalidRecordTouchesNothing) {
    Organization invalid = organizationNamed("team");
    invalid.originatorPartyId = "nobody";
    // The record is checked before anything is created on disk, so the refusal leaves no folder
    // behind. The second half of the test repeats this with a file already present.
    EXPECT_EQ(sentenceOf([&] { registry_.upsert(invalid); }), "The originator is not a member of the organization");
    EXPECT_FALSE(fs::exists(folder_));

    registry_.upsert(organizationNamed("team"));
    const std::string before = readText(registry_.file());
    EXPECT_EQ(sentenceOf([&] { registry_.upsert(invalid); }), "The originator is not a member of the organization");
    EXPECT_EQ(readText(registry_.file()), before);
}

TEST_F(OrganizationRegistryTest, TheFileIsTheBridgeFormAndDropsWhatItDoesNotKnow) {
    Organization fractional = organizationNamed("team");
    // A quarter of a second past the whole second: the write cuts it off, and the record reads
    // back with 09:30:00.
    fractional.updatedAt = organizationDate + std::chrono::milliseconds(250);
    registry_.upsert(fractional);
    const std::vector<Organization> read = registry_.organizations();
    ASSERT_EQ(read.size(), 1u);
    // The fraction of a second is not written, so the stored record is no longer equal.
    EXPECT_EQ(read[0].updatedAt, organizationDate);
    EXPECT_NE(read[0], fractional);
    // Encoding what was just read must give the file again, byte for byte, so the file holds
    // nothing beyond the records.
    EXPECT_EQ(readText(registry_.file()), BridgeJSON::encodeString(BridgeJSON::documentArray(read)));

    // A hand-edited file with a key of its own reads fine; the key is gone after the next write.
    std::string edited = readText(registry_.file());
    // Position 2 is just after the opening "[{", so the new key becomes the first of the first
    // record, and its trailing comma keeps the JSON valid.
    edited.insert(2, "\"note\":\"by hand\",");
    writeText(registry_.file(), edited);
    EXPECT_EQ(registry_.organizations(), read);
    registry_.upsert(organizationNamed("other"));
    EXPECT_EQ(readText(registry_.file()).find("by hand"), std::string::npos);
}

TEST_F(OrganizationRegistryTest, ACorruptFileIsReportedAndNeverOverwritten) {
    registry_.upsert(organizationNamed("team"));
    const std::string valid = readText(registry_.file());
    const struct {
        const char* situation;
        std::string content;
    } rows[] = {
        {"not JSON", "[{\"truncated"},
        {"an object instead of a list", "{}"},
        {"a record without its members",
         [&] {
             std::string text = valid;
             const std::size_t at = text.find("\"members\"");
             // Cuts from the "members" key through the "]," that ends its list. The 2 covers the
             // bracket and the comma, so the rest is still valid JSON and the refusal comes from
             // the absent key, not from broken syntax.
             text.replace(at, text.find("],\"originatorPartyId\"") + 2 - at, "");
             return text;
         }()},
        {"a date with a fraction",
         [&] {
             std::string text = valid;
             // Replaces the 9 characters of the first time in the file. A date with a fraction is
             // refused on reading, although a record in memory may carry one.
             text.replace(text.find("09:30:00Z"), 9, "09:30:00.250Z");
             return text;
         }()},
    };
    // Each write has to read the list first, so upsert and remove fail with the same kind of error
    // as a plain read, and the content stays as it was placed.
    for (const auto& row : rows) {
        writeText(registry_.file(), row.content);
        EXPECT_THROW((void)registry_.organizations(), DocumentError) << row.situation;
        EXPECT_THROW(registry_.upsert(organizationNamed("other")), DocumentError) << row.situation;
        EXPECT_THROW(registry_.remove("team"), DocumentError) << row.situation;
        EXPECT_EQ(readText(registry_.file()), row.content) << row.situation;
    }
}

TEST_F(OrganizationRegistryTest, StoredFaultsBlockWritesButNotReads) {
    Organization second = organizationNamed("team", "Second");
    // Joined by hand, because upsert would replace the first "team" with the second and never
    // store both.
    const std::string twice =
        "[" + BridgeJSON::encodeString(organizationNamed("team").toJSON()) + "," + BridgeJSON::encodeString(second.toJSON()) + "]";
    registry_.remove("nothing");
    writeText(registry_.file(), twice);
    EXPECT_EQ(registry_.organizations().size(), 2u);
    // Of two records with one id, the look-up answers with the first, "Field Team", not "Second".
    EXPECT_EQ(registry_.organization("team")->displayName, "Field Team");
    EXPECT_EQ(sentenceOf([&] { registry_.upsert(organizationNamed("other")); }),
              "The organization registry has duplicate organization IDs");
    // No record has the id "other", yet the removal is refused: the stored list is checked as a
    // whole, whichever record the write is about.
    EXPECT_EQ(sentenceOf([&] { registry_.remove("other"); }), "The organization registry has duplicate organization IDs");
    EXPECT_EQ(readText(registry_.file()), twice);

    Organization invalid = organizationNamed("team");
    // "ana" is the one admin of the fixture, so making her a custodian leaves the organization
    // without any.
    invalid.members[0].role = OrganizationRole::custodian;
    writeText(registry_.file(), BridgeJSON::encodeString(BridgeJSON::documentArray(std::vector<Organization>{invalid})));
    EXPECT_EQ(registry_.organizations().size(), 1u);
    // The sentence is about the stored "team" record. The "other" record passed in is valid by
    // itself.
    EXPECT_EQ(sentenceOf([&] { registry_.upsert(organizationNamed("other")); }), "An organization must have at least one admin");
}

TEST_F(OrganizationRegistryTest, AFileOrALinkInPlaceOfTheFolderIsRefused) {
    (void)ProtectedFolder::open(registry_.folder().parent_path());
    // The parent folder was opened just above, so a plain file can now be put at the path where
    // the registry expects its folder.
    writeText(folder_, "not a folder");
    const std::string sentence = sentenceOf([&] { registry_.upsert(organizationNamed("team")); });
    EXPECT_EQ(sentence, "Organization registry path is not a directory: " + folder_.string());
    // A read fails here too. An absent folder means an empty list, but something else in its place
    // must not be taken for one.
    EXPECT_THROW((void)registry_.organizations(), ProtectedFolderError);
    EXPECT_EQ(readText(folder_), "not a folder");

    fs::remove(folder_);
    fs::create_directories(temp_.path() / "elsewhere");
    // The link points to a real, writable directory, so a registry that followed it would succeed.
    // The target still being empty at the end shows that nothing was written through the link.
    fs::create_directory_symlink(temp_.path() / "elsewhere", folder_);
    EXPECT_THROW(registry_.remove("team"), Error);
    EXPECT_THROW((void)registry_.organizations(), ProtectedFolderError);
    EXPECT_TRUE(fs::is_empty(temp_.path() / "elsewhere"));
}

// A writer killed at any moment leaves the old file or a whole new one, never part of one.
TEST_F(OrganizationRegistryTest, AWriterKilledMidWriteLeavesAWholeFile) {
    registry_.upsert(organizationNamed("seed"));
    // The delay before the kill grows from 5 ms in the first round to 82 ms in the last, so the
    // kills land at different points of the child's start and of its writes.
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OrganizationRegistry own;
            for (int i = 0;; ++i) {
                try {
                    // Ids repeat after 40 writes, so a child both appends and replaces, and a
                    // round adds at most 40 records however fast it runs.
                    own.upsert(organizationNamed("round-" + std::to_string(round) + "-" + std::to_string(i % 40)));
                } catch (...) {
                    ::_exit(1);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child's loop has no end, so an exit of its own means that an upsert threw. That ends
        // the test here, since the round then proved nothing about a kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended on its own";

        // This read throws if the file is cut short. The comparison below with the encoded list
        // also catches stray bytes that the reader might let pass.
        const std::vector<Organization> stored = registry_.organizations();
        ASSERT_FALSE(stored.empty()) << round;
        EXPECT_EQ(stored.front().id, "seed") << round;
        EXPECT_EQ(readText(registry_.file()), BridgeJSON::encodeString(BridgeJSON::documentArray(stored))) << round;
        for (const Organization& organization : stored) EXPECT_NO_THROW(organization.validate()) << round;
    }
    // The lock the killed writers held went with them: the next write goes through.
    registry_.upsert(organizationNamed("after"));
    EXPECT_EQ(registry_.organizations().back().id, "after");
}

TEST_F(OrganizationRegistryTest, TwoProcessesWritingAtOnceLoseNoUpdate) {
    // With 60 rounds in each of two processes, the end state is 1 + 2 * 60 = 121 organizations,
    // and "shared" has its 2 starting projects plus 120 added ones, 122 in all.
    constexpr int perProcess = 60;
    // Stored before the fork, so that both children find the record they edit, and so that it
    // stays at the front of the list for the check at the end.
    registry_.upsert(organizationNamed("shared"));
    std::vector<pid_t> children;
    for (const char* prefix : {"left", "right"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                OrganizationRegistry own;
                for (int i = 0; i < perProcess; ++i) {
                    own.upsert(organizationNamed(std::string(prefix) + "-" + std::to_string(i)));
                    // Both edit one record too, each adding a project of its own under one hold of the lock.
                    own.modify([&](std::vector<Organization>& organizations) {
                        for (Organization& organization : organizations) {
                            if (organization.id == "shared")
                                organization.projects.emplace_back(std::string(prefix) + "-project-" + std::to_string(i), "Project",
                                                                   std::nullopt);
                        }
                    });
                }
            } catch (...) {
                // An exception must not leave the child, which would otherwise carry on as a
                // second test runner. The status takes the failure to the parent, where
                // waitForExit reports it.
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    // Waiting starts after both children have been forked. Waiting inside the loop above would run
    // them one after the other, and they would not compete for the lock.
    for (pid_t child : children) waitForExit(child);

    const std::vector<Organization> stored = registry_.organizations();
    ASSERT_EQ(stored.size(), 1u + 2u * perProcess);
    const std::vector<std::string> ids = organizationIdsOf(stored);
    // The set drops repeated ids, so equal sizes mean that every id is stored once.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), stored.size());
    EXPECT_EQ(stored.front().projects.size(), 2u + 2u * perProcess);
    // The two processes may interleave in any way, but the records of one process must keep the
    // order it wrote them in: "left-0", "left-1" and so on, with "right" ids in between.
    int nextLeft = 0;
    for (const std::string& id : ids) {
        if (id.starts_with("left-")) {
            EXPECT_EQ(id, "left-" + std::to_string(nextLeft++));
        }
    }
    // Reaching 60 shows that the last left id is there too. The loop alone would also pass on a
    // list that ends early.
    EXPECT_EQ(nextLeft, perProcess);
}

}  // namespace
}  // namespace vantle
