/*
 * Checks the JSON file that keeps update checks, update declines, memory footprints and the assist
 * state between calls, in a temporary folder per test. The tests either go through the store's
 * functions or plant raw JSON, then look at both the returned value and the parsed file. Whether a
 * call wrote at all is judged by the file's inode, which therefore has to be taken before that
 * call.
 */
#include "Vantle/Presence/PeerFactsStore.h"

#include "support/FileContents.h"
#include "support/EpochSeconds.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace Store = PeerFactsStore;

using testing::at;
using testing::base;

class PeerFactsStoreTest : public ::testing::Test {
protected:
    testing::TemporaryFolder root{"peer-facts"};
    // Built from root, and file from folder, so these three members must stay in this order.
    std::filesystem::path folder = root.path() / "Vidaze" / "v1";
    std::filesystem::path file = folder / "peer-facts.json";

    // Plants content without going through the store. An existing file is truncated in place and
    // keeps its inode, unlike a write by the store.
    void write(const std::string& text) {
        std::filesystem::create_directories(folder);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    nlohmann::json stored() const { return nlohmann::json::parse(testing::readText(file)); }
    // Each write replaces the file through a rename, so a new inode marks a write.
    ino_t inode() const {
        struct stat status {};
        // Zero means that there is no file.
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
    }
    mode_t mode(const std::filesystem::path& path) const {
        struct stat status {};
        ::stat(path.c_str(), &status);
        // The mask drops the file type bits but keeps the set-id and sticky bits, so a comparison
        // with 0600 covers those too. A failed stat leaves the zeroed struct and gives 0.
        return status.st_mode & 07777;
    }
};

// Reading must leave the disk untouched: the folder is still missing after three reads. The first
// write creates the folder, the data file and the lock file.
TEST_F(PeerFactsStoreTest, NoFileReadsNothingAndTheFirstChangeMakesPrivateFiles) {
    EXPECT_EQ(Store::updateCheck(folder), std::nullopt);
    EXPECT_EQ(Store::updateDecline(folder), std::nullopt);
    EXPECT_EQ(Store::assistSubstrate(at(base), folder), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder));

    // The time is kept in whole seconds and cut, not rounded: base plus 900 ms reads back as base.
    Store::recordUpdateCheck(at(base) + std::chrono::milliseconds(900), true, folder);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_TRUE(std::filesystem::exists(folder / ".peer-facts.lock"));
    EXPECT_EQ(Store::updateCheck(folder), (Store::UpdateCheck{at(base), true}));
}

// Repeating the same reason or clearing an absent one leaves the file alone, and clearing before
// there is a file does not create one.
TEST_F(PeerFactsStoreTest, DeclineWritesOnlyOnChange) {
    Store::clearUpdateDecline(folder);
    EXPECT_FALSE(std::filesystem::exists(file));

    Store::recordUpdateDecline(UpdateDeclineReason::assistActive, folder);
    const ino_t first = inode();
    Store::recordUpdateDecline(UpdateDeclineReason::assistActive, folder);
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(Store::updateDecline(folder), UpdateDeclineReason::assistActive);

    Store::recordUpdateDecline(UpdateDeclineReason::previousAttemptFailed, folder);
    EXPECT_NE(inode(), first);
    // Pins the stored word, which differs from the enumerator's name. Changing it would leave
    // existing files with a word the reader no longer knows.
    EXPECT_EQ(stored()["updateDecline"], "previous-failed");

    Store::clearUpdateDecline(folder);
    const ino_t cleared = inode();
    EXPECT_EQ(Store::updateDecline(folder), std::nullopt);
    Store::clearUpdateDecline(folder);
    EXPECT_EQ(inode(), cleared);
}

// The result is the highest footprint among the roles, here the daemon's 140. The caller's own
// entry follows its latest value, down as well as up, but a step of 1 from 100 is not written
// while a step of 2 is. Without an own value the call only reads.
TEST_F(PeerFactsStoreTest, FootprintsKeepThePeakAndIgnoreSmallChanges) {
    struct Case {
        std::optional<std::int64_t> own;
        bool writes;
        std::int64_t appAfter;
    };
    const Case cases[] = {{101, false, 100}, {102, true, 102}, {std::nullopt, false, 100}, {99, false, 100}, {98, true, 98}};
    for (const Case& c : cases) {
        // Planted anew in each round, so that each case starts from 100. The extra key shows that
        // a write keeps entries it does not know.
        write(R"({"footprintMB":{"app":100,"daemon":140},"other":"kept"})");
        const ino_t before = inode();
        EXPECT_EQ(Store::peakFootprintMB(c.own, Store::Role::app, folder), 140);
        EXPECT_EQ(inode() != before, c.writes) << c.own.value_or(-1);
        EXPECT_EQ(stored()["footprintMB"]["app"], c.appAfter);
        EXPECT_EQ(stored()["footprintMB"]["daemon"], 140);
        EXPECT_EQ(stored()["other"], "kept");
    }
    write(R"({"footprintMB":{"app":100}})");
    // The daemon has no entry yet, so its value is written and, being above the app's 100, is also
    // the peak.
    EXPECT_EQ(Store::peakFootprintMB(300, Store::Role::daemon, folder), 300);
    EXPECT_EQ(stored()["footprintMB"]["daemon"], 300);
}

// An unchanged state is written again only once the stored one has aged: not after 60 seconds, but
// after 130. A changed state is written at once.
TEST_F(PeerFactsStoreTest, SubstrateIsRefreshedAfter120sAndBelievedFor300s) {
    Store::recordAssistSubstrate(true, true, std::nullopt, at(base), folder);
    const ino_t first = inode();

    Store::recordAssistSubstrate(true, true, std::nullopt, at(base + 60), folder);
    EXPECT_EQ(inode(), first);
    // The stored time stays that of the last write, so a skipped write does not make the record
    // look younger.
    EXPECT_EQ(stored()["assistSubstrate"]["atUnix"], base);

    Store::recordAssistSubstrate(true, true, std::nullopt, at(base + 130), folder);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(stored()["assistSubstrate"]["atUnix"], base + 130);

    const ino_t refreshed = inode();
    // One second after the last write, but serverUp went from true to unknown, which counts as a
    // change. The key is removed, so the old true does not linger.
    Store::recordAssistSubstrate(true, std::nullopt, std::nullopt, at(base + 131), folder);
    EXPECT_NE(inode(), refreshed);
    EXPECT_FALSE(stored()["assistSubstrate"].contains("serverUp"));

    const Store::AssistSubstrate expected{true, std::nullopt, std::nullopt, at(base + 131)};
    // The age limit is inclusive: 300 seconds is still believed, 301 is not.
    EXPECT_EQ(Store::assistSubstrate(at(base + 131 + 300), folder), expected);
    EXPECT_EQ(Store::assistSubstrate(at(base + 131 + 301), folder), std::nullopt);
}

// Content that is not a JSON object reads as nothing, even an array around a well-formed record,
// and the next write replaces it whole.
TEST_F(PeerFactsStoreTest, DamagedFilesReadAsNothingAndAreReplaced) {
    for (const std::string& damaged :
         std::vector<std::string>{R"([{"updateCheckedAtUnix":1,"updateAvailable":true}])", "not json at all"}) {
        write(damaged);
        EXPECT_EQ(Store::updateCheck(folder), std::nullopt);
        EXPECT_EQ(Store::updateDecline(folder), std::nullopt);
        EXPECT_EQ(Store::assistSubstrate(at(base), folder), std::nullopt);

        Store::recordUpdateDecline(UpdateDeclineReason::alreadyInstalling, folder);
        EXPECT_EQ(stored(), nlohmann::json::parse(R"({"updateDecline":"installing"})"));
    }
    // Valid JSON with wrong types: text for a number, a number for text and 1 for a boolean. Such
    // fields read as absent and raise no error.
    write(R"({"updateCheckedAtUnix":"1","updateAvailable":true,"updateDecline":3,"assistSubstrate":{"tunnelUp":1,"atUnix":5}})");
    EXPECT_EQ(Store::updateCheck(folder), std::nullopt);
    EXPECT_EQ(Store::updateDecline(folder), std::nullopt);
    // Read at the record's own time, so its age is zero and cannot be the reason for the refusal.
    EXPECT_EQ(Store::assistSubstrate(at(5), folder), std::nullopt);
}

}  // namespace
}  // namespace vantle
