// `Vantle --peer-continuity` of the real staged app and `vantle peer continuity` of the real
// tool, over a temporary home and the protected-state stand-in: the receipt for a machine without
// a key (which the lane must not make), the usage errors, a copy without the protected group, and
// a registered machine whose seeded key the group retains.

#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Keychain/KeychainDeviceKeyStore.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;
// Compared byte for byte with the lane's output, so the order of the two members counts as well as
// the text. The adjacent literals join into one line, and the only newline is the one at the very
// end.
const std::string usageDocument =
    "{\"message\":\"Usage: Vantle --peer-continuity --project <project> [--expected-group-id <id>] [--expected-device-key-id <id>]\","
    "\"status\":\"error\"}\n";

using testing::staged::LaneRun;

// Each test gets a fresh home, runtime folder and protected state, because the framework builds a
// new fixture object per test. This process and the child must look at the same folders: the
// override set here lets a test seed or inspect through the product's own classes what the child
// finds through its environment.
class DeviceContinuityLane : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp at once and the test body does not run, so no test starts a program
        // that is not there.
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        TestHooks::setHomeOverride(home_.path());
    }
    // The override holds for the whole process. It is cleared here, before the members are
    // destroyed, so that it never points at a home that has already been removed.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    enum class Group { held, missing };
    enum class Installed { no, yes };

    // Runs one of the two staged programs to its end and gives back its status and standard
    // output. Standard error is not part of the result, so the receipts and error documents the
    // tests compare must come on standard output.
    LaneRun run(const fs::path& program, std::vector<std::string> arguments, Installed installed = Installed::no,
                Group group = Group::held) {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = std::move(arguments);
        // A runtime folder with no user manager in it: the tool never wakes a GUI.
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(), "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_STATE_ROOT=" + state_.root().string(), "PATH=/usr/bin:/bin"};
        if (group == Group::held) options.environment.push_back("VANTLE_TEST_GROUP=" + state_.group());
        if (installed == Installed::yes) options.environment.push_back("VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string());
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, {}, 90s);
        // A child ended by a signal is reported the way a shell does it: signal 11 becomes 139. A
        // crash therefore can't pass for the lane's own status 1.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // Every file named device.key below the folder.
    static std::vector<fs::path> keyFilesIn(const fs::path& folder) {
        std::vector<fs::path> found;
        // The iterator's constructor throws for a folder that does not exist, and for these tests
        // a folder that was never made simply holds no keys.
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied))
            if (entry.path().filename() == "device.key") found.push_back(entry.path());
        return found;
    }

    // The file search does not cover this store: an item added to it does not show up as a
    // device.key file, as the end of the registered-machine test confirms. A test that wants to
    // show that no key exists has to ask both.
    bool itemStoreHoldsAKey() {
        return KeychainItems().exists(std::string(KeychainDeviceKeyStore::service), std::string(KeychainDeviceKeyStore::account));
    }

    testing::TemporaryFolder home_{"vt-continuity-home"};
    testing::TemporaryFolder runtime_{"vt-continuity-run"};
    testing::ProtectedStateStandIn state_;
};

// The lane has the protected group here but nothing is seeded. A missing group is an answer, not a
// failure: the status is 0 and the receipt says what is absent.
TEST_F(DeviceContinuityLane, AMachineWithoutAKeyGetsAReceiptAndStillHasNoKey) {
    const LaneRun lane = run(app, {"--peer-continuity", "--project", "demo"});
    ASSERT_EQ(lane.status, 0) << lane.out;
    ASSERT_TRUE(lane.out.ends_with("}\n")) << lane.out;
    const nlohmann::json receipt = nlohmann::json::parse(lane.out);
    EXPECT_EQ(receipt["schemaVersion"], "vantle.device-continuity-receipt.v1");
    EXPECT_EQ(receipt["project"], "demo");
    EXPECT_EQ(receipt["localRegistration"], "missing-group");
    // These members must be left out of the receipt altogether; one that is present with a null
    // value would fail here.
    EXPECT_FALSE(receipt.contains("localDeviceKeyId"));
    EXPECT_FALSE(receipt.contains("localDeviceProtection"));
    EXPECT_FALSE(receipt.contains("groupId"));
    EXPECT_EQ(receipt["storedReferenceMatch"], false);

    // Looks in every place the test knows for a key: files below the protected state and the home,
    // the file store's own path, and the item store. A lookup that made a key on demand would be
    // caught in one of them.
    EXPECT_TRUE(keyFilesIn(state_.root()).empty());
    EXPECT_TRUE(keyFilesIn(home_.path()).empty());
    EXPECT_FALSE(fs::exists(FileDeviceKeyStore::deviceKeyPath()));
    EXPECT_FALSE(itemStoreHoldsAKey());
}

TEST_F(DeviceContinuityLane, UsageErrorsPrintTheUsageDocumentAndExit1) {
    // Parentheses matter: they give 64 copies of the letter, while braces would make a string of
    // just the two characters '@' and 'g'.
    const std::string groupId64(64, 'g');
    // One case per rule: no project, an option without its value, an option given twice, an id one
    // character too long (65), an id without the project, an unknown option, and a project name
    // with spaces.
    const std::vector<std::vector<std::string>> refused = {
        {"--peer-continuity"},
        {"--peer-continuity", "--project"},
        {"--peer-continuity", "--project", "demo", "--project", "demo"},
        {"--peer-continuity", "--project", "demo", "--expected-group-id", groupId64 + "g"},
        {"--peer-continuity", "--expected-group-id", groupId64},
        {"--peer-continuity", "--project", "demo", "--colour", "blue"},
        {"--peer-continuity", "--project", "not an identifier"},
    };
    for (const auto& arguments : refused) {
        const LaneRun lane = run(app, arguments);
        EXPECT_EQ(lane.status, 1) << arguments.size();
        EXPECT_EQ(lane.out, usageDocument) << arguments.size();
    }
    // The counterpart of the 65-character case: the same letter 64 times is accepted. It also
    // shows that an expected id that matches no group is not a usage error.
    EXPECT_EQ(run(app, {"--peer-continuity", "--project", "demo", "--expected-group-id", groupId64}).status, 0);
}

// The arguments are those of the test for a machine without a key, which ends with 0. Only the
// group differs, so the status 1 here comes from its absence.
TEST_F(DeviceContinuityLane, WithoutTheProtectedGroupItSaysHowToInstallAndWritesNothing) {
    const LaneRun lane = run(app, {"--peer-continuity", "--project", "demo"}, Installed::no, Group::missing);
    EXPECT_EQ(lane.status, 1);
    EXPECT_EQ(lane.out,
              "{\"message\":\"Vantle keeps secrets only when it is installed with its protected group; install it with `sudo make "
              "install`.\",\"status\":\"error\"}\n");
    // The root folder itself has to exist, since is_empty throws for a missing path; what is
    // checked is that the refused lane put nothing into it.
    EXPECT_TRUE(fs::is_empty(state_.root())) << "nothing is made in the protected state";
    EXPECT_TRUE(keyFilesIn(home_.path()).empty());
}

// The order of the seeding matters: first the private key, then a group whose device row names
// that key, and only then the runs. The receipt can say "registered" only when the two agree.
TEST_F(DeviceContinuityLane, ARegisteredMachineWithARetainedKeyThroughTheAppAndTheTool) {
    // The seeded key, in the protected item store, which every build's lookup reads first.
    const DeviceIdentity identity;
    KeychainItems().add(std::string(KeychainDeviceKeyStore::service), std::string(KeychainDeviceKeyStore::account),
                        identity.rawPrivateKey().exposedView());
    // The id comes from the public key, so the same string serves as the device row's id and as
    // the value expected in the receipt.
    const std::string keyID = identity.publicKey().keyID();

    const BridgeDate when = *BridgeJSON::parseDate("2026-03-01T09:30:00Z");
    // The row stores the public key beside the id, which goes with the expected "retained".
    // Nothing here records a custody confirmation, hence "unconfirmed" further down.
    DeviceKeyReference device;
    device.id = keyID;
    device.label = "This machine";
    device.publicKey = identity.publicKey();
    device.addedAt = when;
    Party owner;
    owner.id = "owner";
    owner.displayName = "Robin";
    owner.role = PartyRole::owner;
    owner.devices = {device};
    owner.addedAt = when;
    SecretGroup group;
    group.id = "grp-demo";
    group.project = "demo";
    group.displayName = "Demo";
    group.formation = Formation::singleParty;
    group.parties = {owner};
    group.createdAt = group.updatedAt = when;
    // Writes the registry below the overridden home, which is the home the child is given, so it
    // has to come before the first run.
    GroupRegistry().upsert(group);

    const LaneRun lane = run(app, {"--peer-continuity", "--project", "demo"}, Installed::yes);
    ASSERT_EQ(lane.status, 0) << lane.out;
    // Not const, because the generation time is taken out of it later for the comparison with the
    // tool's receipt.
    nlohmann::json receipt = nlohmann::json::parse(lane.out);
    EXPECT_EQ(receipt["appInstallation"], "system-applications");
    EXPECT_EQ(receipt["appBundleIdentifier"], "brassfield.quillmark");
    // The test starts no app besides the lane itself.
    EXPECT_EQ(receipt["runningAppInstanceCount"], 1);
    EXPECT_EQ(receipt["canonicalAppInstance"], true);
    EXPECT_EQ(receipt["groupId"], "grp-demo");
    EXPECT_EQ(receipt["localDeviceKeyId"], keyID);
    EXPECT_EQ(receipt["localDeviceProtection"], "data-protection-keychain");
    EXPECT_EQ(receipt["localRegistration"], "registered");
    EXPECT_EQ(receipt["retainedPublicKeyState"], "retained");
    EXPECT_EQ(receipt["custodyConfirmationState"], "unconfirmed");
    EXPECT_EQ(receipt["continuityState"], "enrolled");
    EXPECT_EQ(receipt["nextAction"], "preserve-identity");
    EXPECT_EQ(receipt["storedReferenceMatch"], true);
    EXPECT_EQ(receipt["partyId"], "owner");
    EXPECT_EQ(receipt["partyDisplayName"], "Robin");
    EXPECT_EQ(receipt["partyRole"], "owner");

    // Same key and same registry; only the expected id is wrong. The registration and the party
    // stay as they were, while the continuity state, the next action and the reference match
    // change. The status stays 0, since a mismatch is a finding and not an error.
    const LaneRun mismatch =
        run(app, {"--peer-continuity", "--project", "demo", "--expected-device-key-id", "devkey_other"}, Installed::yes);
    ASSERT_EQ(mismatch.status, 0) << mismatch.out;
    const nlohmann::json other = nlohmann::json::parse(mismatch.out);
    EXPECT_EQ(other["deviceKeyIdMatchesExpected"], false);
    EXPECT_EQ(other["localRegistration"], "registered");
    EXPECT_EQ(other["continuityState"], "mismatch-or-missing");
    EXPECT_EQ(other["nextAction"], "reconnect-or-enroll-this-mac");
    EXPECT_EQ(other["storedReferenceMatch"], false);
    EXPECT_EQ(other["partyId"], "owner");
    EXPECT_EQ(other["partyDisplayName"], "Robin");
    EXPECT_EQ(other["partyRole"], "owner");

    // The tool hands the same question to the installed app and passes its receipt on.
    const LaneRun throughTool = run(tool, {"peer", "continuity", "--project", "demo"}, Installed::yes);
    ASSERT_EQ(throughTool.status, 0) << throughTool.out;
    nlohmann::json relayed = nlohmann::json::parse(throughTool.out);
    // The two receipts come from separate runs, so their generation times may differ. With that
    // member gone from both, everything else has to be equal, which shows that the tool neither
    // adds nor drops anything.
    relayed.erase("generatedAt");
    receipt.erase("generatedAt");
    EXPECT_EQ(relayed, receipt);

    EXPECT_TRUE(keyFilesIn(state_.root()).empty()) << "looking up moves no key";
}

}  // namespace
}  // namespace vantle
