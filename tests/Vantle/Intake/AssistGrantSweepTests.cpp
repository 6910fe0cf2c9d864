// The end of expired assist grants at start-up and every 30 s, on real files: grants.json and the
// admitted-keys file in a temporary assist folder. Which grants end (expiresAt equal to now
// included), the lines the activity gets, when the live grants are reloaded and the tunnel
// daemon's service made sure of, and a key line that cannot be removed keeping its grant for the
// next sweep instead of being reported as removed.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Intake/AssistGrantSweep.h"
#include "support/AssistFixtures.h"
#include "support/DeskHostDouble.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// A well-formed ed25519 key line of 32 bytes of `fill`.
std::string peerKeyLine(std::uint8_t fill) { return testing::sshKeyLine(fill, "peer@laptop"); }

// Each case puts grants and their key lines on disk, runs resume() or sweepOnce(), then reads the
// files back and checks the counters fed by the ports. Expiry times are set relative to
// host.clock, so the boundary at exactly now can be hit without waiting.
class AssistGrantSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.emplace("vantle-grant-sweep", "/tmp");
        assist = folder->path() / "assist";
        AssistGrantSweep::Ports ports;
        ports.assistDirectory = assist;
        ports.stopTunnel = [this](const std::string& id) { stopped.push_back(id); };
        // Read at call time, so a case can change unitInstalled after the sweep has been built.
        ports.daemonInstalled = [this] { return unitInstalled; };
        ports.ensureDaemon = [this] {
            ++daemonChecks;
            return true;
        };
        ports.grantsChanged = [this] { ++reloads; };
        // The comparison is strict: a grant expiring exactly at the clock is not live, matching
        // the sweep, which ends it. The file is loaded on each call, so grants that the sweep has
        // already removed no longer count.
        ports.hasLiveGrants = [this] {
            for (const StoredAssistGrant& grant : store().load())
                if (grant.expiresAt > host.clock) return true;
            return false;
        };
        ports.background = [](std::function<void()> job) { job(); };
        sweep = std::make_shared<AssistGrantSweep>(static_cast<KeyDeskHost&>(host), ports);
    }

    // A new store and a new provisioner are opened for each use, so assertions see what is on disk
    // and not something held in memory.
    AssistGrantStore store() const { return AssistGrantStore(assist); }
    AssistProvisioner keys() const { return AssistProvisioner(assist); }
    // Record and key line share the id, which is how the sweep's result can be checked on both
    // sides. A different fill for each grant gives different keys, so removing one line can be
    // told apart from removing another.
    void grant(const std::string& id, const std::string& name, BridgeDate expiresAt, std::uint8_t fill) {
        store().upsert(testing::connectorGrant(id, name, expiresAt));
        keys().installAuthorizedKey(peerKeyLine(fill), id);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> result;
        for (const StoredAssistGrant& g : store().load()) result.push_back(g.requestId);
        return result;
    }
    void resume() {
        bool finished = false;
        sweep->resume([&] { finished = true; });
        ASSERT_TRUE(finished);
    }
    void sweepOnce() {
        bool finished = false;
        sweep->sweep([&] { finished = true; });
        ASSERT_TRUE(finished);
    }

    std::optional<testing::TemporaryFolder> folder;
    // SetUp only names this directory and does not create it; the cases about an absent grants
    // file depend on that.
    std::filesystem::path assist;
    testing::RecordingDeskHost host;
    std::shared_ptr<AssistGrantSweep> sweep;
    std::vector<std::string> stopped;
    bool unitInstalled = false;
    int daemonChecks = 0;
    int reloads = 0;
};

// With the clock at T, Bob expires at T, Cara at T+1h and Dan at T-1h: Bob and Dan end, Cara
// stays. Lines from resume() say "expired", while those from a periodic sweep say "ended".
TEST_F(AssistGrantSweepTest, ResumeEndsGrantsExpiredWhileClosedIncludingOneExpiringNow) {
    grant("grant-now", "Bob", host.clock, 1);
    grant("grant-live", "Cara", host.clock + 1h, 2);
    grant("grant-old", "Dan", host.clock - 1h, 3);
    resume();
    EXPECT_EQ(host.announced, (std::vector<std::string>{"Assisted access for Bob expired; the SSH key was removed",
                                                        "Assisted access for Dan expired; the SSH key was removed"}));
    EXPECT_EQ(ids(), std::vector<std::string>{"grant-live"});
    EXPECT_FALSE(keys().hasAuthorizedKey("grant-now"));
    EXPECT_FALSE(keys().hasAuthorizedKey("grant-old"));
    EXPECT_TRUE(keys().hasAuthorizedKey("grant-live"));
    EXPECT_TRUE(stopped.empty()) << "no tunnel runs in the app at start-up";
    // Two grants ended but the live grants are reloaded once, for the pass as a whole.
    EXPECT_EQ(reloads, 1);
    // unitInstalled is false here, so Cara's grant alone is what causes the check.
    EXPECT_EQ(daemonChecks, 1) << "a live grant wants the daemon";
}

// Start-up reloads once even if there was nothing to end, and looks at the daemon if its unit is
// installed or a live grant remains. A grants file that cannot be parsed stops both steps.
TEST_F(AssistGrantSweepTest, ResumeReloadsAndKeepsAnInstalledDaemonUpEvenWithoutAGrantFile) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // grants.json's text, none for no file
        bool installed;
        int reloads;
        int daemonChecks;
    };
    // In the third row the only grant is removed during the pass, so afterwards there is neither a
    // live grant nor a unit and the daemon is left alone.
    const std::vector<Case> cases{
        {"no file, unit installed", std::nullopt, true, 1, 1},
        {"no file, no unit", std::nullopt, false, 1, 0},
        {"only expired grants, no unit", "expired", false, 1, 0},
        {"corrupt file, unit installed: nothing runs", "{not json", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one fixture, so the directory and the counters are reset to keep one row's
        // files and calls out of the next.
        std::filesystem::remove_all(assist);
        reloads = daemonChecks = 0;
        unitInstalled = c.installed;
        // The word "expired" is a marker for building a real grant, not file text. A row with no
        // file compares unequal to it and falls through both branches.
        if (c.file == "expired") {
            grant("grant-gone", "Bob", host.clock - 1s, 1);
        } else if (c.file) {
            // An ofstream does not create missing directories. The stream is a temporary, so it is
            // closed and its text written before resume() reads the file.
            std::filesystem::create_directories(assist);
            std::ofstream(assist / "grants.json") << *c.file;
        }
        resume();
        EXPECT_EQ(reloads, c.reloads);
        EXPECT_EQ(daemonChecks, c.daemonChecks);
    }
}

TEST_F(AssistGrantSweepTest, SweepEndsEachExpiredGrantOnceWithItsTunnelKeyAndRecord) {
    sweepOnce();  // no file at all
    grant("grant-a", "Bob", host.clock - 1s, 1);
    grant("grant-live", "Cara", host.clock + 1h, 2);
    grant("grant-b", "Dan", host.clock, 3);
    sweepOnce();
    // Unlike resume(), a periodic sweep also stops the tunnel of each ended grant.
    EXPECT_EQ(stopped, (std::vector<std::string>{"grant-a", "grant-b"}));
    EXPECT_EQ(host.announced, (std::vector<std::string>{"Assisted access for Bob ended; the SSH key was removed",
                                                        "Assisted access for Dan ended; the SSH key was removed"}));
    EXPECT_EQ(ids(), std::vector<std::string>{"grant-live"});
    EXPECT_FALSE(keys().hasAuthorizedKey("grant-a"));
    EXPECT_FALSE(keys().hasAuthorizedKey("grant-b"));
    EXPECT_TRUE(keys().hasAuthorizedKey("grant-live"));
    // Still one after two sweeps: the first, with no file, did not reload, and the second reloaded
    // once for both ended grants.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(daemonChecks, 1);

    sweepOnce();  // nothing expired: nothing changes and the daemon is not looked at
    EXPECT_EQ(host.announced.size(), 2u);
    EXPECT_EQ(stopped.size(), 2u);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(daemonChecks, 1);
}

TEST_F(AssistGrantSweepTest, AKeyThatCannotBeRemovedKeepsItsEndedGrantAndSaysSoUntilTheNextSweepRemovesIt) {
    grant("grant-a", "Bob", host.clock - 1s, 1);
    // Something other than the admitted-keys file in its place: the line cannot be taken out.
    const std::filesystem::path file = keys().filePath();
    // The real key file is moved out of the assist folder with Bob's line intact, so it can be put
    // back for the final sweep.
    std::filesystem::rename(file, folder->path() / "keys-aside");
    // A link to a directory now sits at the key file's path, so the removal has no regular file to
    // rewrite.
    std::filesystem::create_directory_symlink(folder->path(), file);

    for (const bool atStartUp : {true, false}) {
        SCOPED_TRACE(atStartUp ? "resume" : "sweep");
        // Cleared before each pass, so the second pass has to report the failure itself and cannot
        // pass on the first one's message.
        host.errorMessage.reset();
        if (atStartUp)
            resume();
        else
            sweepOnce();
        EXPECT_TRUE(host.announced.empty()) << "nothing claims the key was removed";
        EXPECT_EQ(ids(), std::vector<std::string>{"grant-a"}) << "the ended grant stays for the next sweep";
        ASSERT_TRUE(host.errorMessage);
        EXPECT_TRUE(host.errorMessage->starts_with("Assisted access for Bob has ended, but its SSH key could not be removed: "))
            << *host.errorMessage;
    }

    // remove() on a symbolic link deletes the link and not the folder it points to, which still
    // holds the key file set aside.
    std::filesystem::remove(file);
    std::filesystem::rename(folder->path() / "keys-aside", file);
    sweepOnce();
    // Both failed passes announced nothing, so this single line comes from the sweep that did take
    // the key out.
    EXPECT_EQ(host.announced, std::vector<std::string>{"Assisted access for Bob ended; the SSH key was removed"});
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(keys().hasAuthorizedKey("grant-a"));
}

}  // namespace
}  // namespace vantle
