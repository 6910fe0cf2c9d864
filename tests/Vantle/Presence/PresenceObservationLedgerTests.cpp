// The observation ledger the app's processes share: what it keeps, how long, in what order and
// with which permissions, that an unchanged merge writes nothing, and that merges from several
// processes and threads at once lose nothing.

#include "Vantle/Presence/PresenceObservationLedger.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::readText;

const BridgeDate now = BridgeDate(std::chrono::seconds(1'800'000'000));

PresenceDeviceObservation seen(std::string group, std::string device, BridgeDate at, std::string party = "party-1") {
    return {std::move(group), std::move(party), std::move(device), PresenceStatus::online, {"voice-receive"}, at};
}

struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

class Ledger : public ::testing::Test {
protected:
    testing::TemporaryFolder root_{"vt-presence-ledger"};
    std::filesystem::path folder_ = root_.path() / "Presence" / "v1";
    PresenceObservationLedger ledger_{folder_};
};

TEST_F(Ledger, KeepsOneSortedEntryPerGroupAndDeviceForFourHundredFiftySecondsInAPrivateFile) {
    EXPECT_TRUE(ledger_.merge({}, now).empty());
    EXPECT_EQ(readText(ledger_.file()), "[]");
    EXPECT_EQ(statOf(folder_).st_mode & 07777, 0700u);
    EXPECT_EQ(statOf(ledger_.file()).st_mode & 07777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(folder_ / ".observations.lock"));

    ledger_.merge({seen("grp_b", "devkey_2", now - 10s), seen("grp_a", "devkey_9", now - 450s), seen("grp_b", "devkey_1", now - 451s)},
                  now);
    const auto result = ledger_.merge({seen("grp_a", "devkey_9", now - 20s, "party-moved"),  // newer: replaces, with its party
                                       seen("grp_b", "devkey_2", now - 30s),                 // older than the stored one: dropped
                                       seen("grp_a", "devkey_2", now - 1s), seen("grp_b", "devkey_0", now + 60s)},
                                      now);
    const std::vector<PresenceDeviceObservation> expected = {seen("grp_a", "devkey_2", now - 1s),
                                                             seen("grp_a", "devkey_9", now - 20s, "party-moved"),
                                                             seen("grp_b", "devkey_0", now + 60s), seen("grp_b", "devkey_2", now - 10s)};
    EXPECT_EQ(result, expected);
    // The file holds the same, as the bridge encoder writes it.
    EXPECT_EQ(readText(ledger_.file()), BridgeJSON::encodeString(BridgeJSON::documentArray(expected)));

    // 450 s old stays; one second more and it goes, from the file as from the input.
    EXPECT_EQ(PresenceObservationLedger::merged({seen("g", "d", now - 450s)}, now).size(), 1u);
    EXPECT_TRUE(PresenceObservationLedger::merged({seen("g", "d", now - 451s)}, now).empty());
    EXPECT_EQ(ledger_.merge({}, now + 441s).size(), 2u) << "what was 440 s old or newer";
}

TEST_F(Ledger, AnUnchangedMergeDoesNotRewriteTheFileAndACorruptFileIsReplaced) {
    const std::vector<PresenceDeviceObservation> input = {seen("grp_a", "devkey_1", now - 5s)};
    ledger_.merge(input, now);
    const struct stat before = statOf(ledger_.file());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ledger_.merge(input, now), input);
    const struct stat after = statOf(ledger_.file());
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    for (const std::string corrupt : {"not json", "{\"an\":\"object\"}", "[{\"groupId\":1}]"}) {
        std::ofstream(ledger_.file(), std::ios::trunc) << corrupt;
        EXPECT_EQ(ledger_.merge(input, now), input) << corrupt;
        EXPECT_EQ(nlohmann::json::parse(readText(ledger_.file())).size(), 1u);
    }
}

TEST_F(Ledger, ALinkInPlaceOfTheFolderIsRefused) {
    std::filesystem::create_directories(root_.path() / "elsewhere");
    std::filesystem::create_directories(folder_.parent_path());
    std::filesystem::create_directory_symlink(root_.path() / "elsewhere", folder_);
    EXPECT_ANY_THROW(ledger_.merge({seen("grp_a", "devkey_1", now)}, now));
    EXPECT_TRUE(std::filesystem::is_empty(root_.path() / "elsewhere"));
}

// Four processes, and then four threads of this one, each merging its own devices 50 times: a
// merge that read before another wrote and wrote after it would lose the other's devices.
TEST_F(Ledger, ConcurrentMergesFromProcessesAndThreadsLoseNoDevice) {
    constexpr int writers = 4;
    constexpr int rounds = 50;
    const BridgeDate at = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    auto mergeRounds = [&](const std::string& writer) {
        for (int round = 0; round < rounds; ++round) ledger_.merge({seen("grp_a", writer + "-" + std::to_string(round), at)}, at);
    };
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                mergeRounds("process" + std::to_string(writer));
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) threads.emplace_back(mergeRounds, "thread" + std::to_string(writer));
    for (auto& thread : threads) thread.join();

    const nlohmann::json stored = nlohmann::json::parse(readText(ledger_.file()));
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(2 * writers * rounds));
}

}  // namespace
}  // namespace vantle
