// The group lanes of the real staged app (`Vantle --group-…`) and the tool's `vantle group …`,
// over a temporary home and the protected-state stand-in: the lane answers and their statuses,
// eight simultaneous creates of one project, retirement on a seeded group, and a link planted in
// the custody store.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

using testing::staged::LaneRun;

using testing::staged::errorDocument;

using testing::readText;

// Every test has its own home, runtime folder and protected state, so each starts without a group
// or a key. The lanes run as child processes, while the registry is also read and written from
// this process; the home override and the child's environment name the same home to keep the two
// on the same files.
class GroupLanes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        TestHooks::setHomeOverride(home_.path());
    }
    // Clears the process-wide override while the temporary home still exists, since the members
    // are destroyed only after this.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    // Const and built from local values only, because one test calls it from eight threads at once
    // on the same fixture. The child counts as installed unless a caller says otherwise.
    LaneRun run(const fs::path& program, std::vector<std::string> arguments, bool installed = true) const {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = std::move(arguments);
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(), "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_STATE_ROOT=" + state_.root().string(), "VANTLE_TEST_GROUP=" + state_.group(),
                               "PATH=/usr/bin:/bin"};
        if (installed) options.environment.push_back("VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string());
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, {}, 120s);
        // An exit code is passed on as it is; a signal becomes 128 plus its number, so 9 gives 137
        // and can't be confused with the lanes' own 0, 1, 2 and 64.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // Asks a new registry object at each call instead of keeping the path, so that the answer is
    // worked out after SetUp has put the home override in place.
    fs::path registryFolder() const { return GroupRegistry().directory(); }
    fs::path registryFile() const { return registryFolder() / "groups.json"; }

    static std::vector<fs::path> keyFilesIn(const fs::path& folder) {
        std::vector<fs::path> found;
        // A folder that was never created holds no keys; without this check the iterator would
        // throw.
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied))
            if (entry.path().filename() == "device.key") found.push_back(entry.path());
        return found;
    }

    testing::TemporaryFolder home_{"vt-groups-home"};
    testing::TemporaryFolder runtime_{"vt-groups-run"};
    testing::ProtectedStateStandIn state_;
};

// One story whose steps build on each other: the empty list and the refusals have to come before
// the create, while there is still no key to find, and the custody link comes last because it
// makes every later status report fail.
TEST_F(GroupLanes, CreateListAndStatusAnswerWithTheirDocumentsAndStatuses) {
    EXPECT_EQ(run(app, {"--group-list"}).out, "[]\n");
    EXPECT_EQ(run(app, {"--group-list"}).status, 0);

    // Only the start of the message is compared, so the rest of the wording may change without
    // breaking the case.
    struct Refused {
        std::vector<std::string> arguments;
        std::string messageStart;
        int status;
    };
    // Two kinds of refusal: 64 for a command line that is wrong in itself, such as a missing name
    // or a project with a space in it, and 1 for a well-formed question about a project that has
    // no group.
    const std::vector<Refused> refused = {
        {{"--group-list", "--json"}, "Usage: Vantle --group-list", 64},
        {{"--group-create"}, "group create requires a name", 64},
        {{"--group-status", "--project", "payments"}, "Usage: Vantle --group-status <project>", 64},
        {{"--group-status", "pay ments"}, "Usage: Vantle --group-status <project>", 64},
        {{"--group-status", "nothere"}, "No group exists for project 'nothere'.", 1},
        {{"--group-retire-device", "--project", "payments", "--device", "x"}, "group retire-device requires --device <devkey_", 64},
    };
    for (const Refused& c : refused) {
        const LaneRun lane = run(app, c.arguments);
        EXPECT_EQ(lane.status, c.status) << c.arguments.back();
        const nlohmann::json document = nlohmann::json::parse(lane.out);
        EXPECT_EQ(document["status"], "error");
        const std::string message = document["message"];
        EXPECT_TRUE(message.starts_with(c.messageStart)) << message;
        // Counts characters, not bytes: in UTF-8 each byte after the first of a character has 10
        // as its top two bits and is left out. An em dash is E2 80 94, of which only E2 counts, so
        // it adds 1 where size() would add 3.
        EXPECT_LE(std::count_if(message.begin(), message.end(), [](char c) { return (c & 0xC0) != 0x80; }), 500) << "characters";
        EXPECT_TRUE(lane.out.ends_with("}\n"));
    }
    EXPECT_TRUE(keyFilesIn(state_.root()).empty()) << "no refusal makes a key";

    const LaneRun created = run(app, {"--group-create", "Payments"});
    ASSERT_EQ(created.status, 0) << created.out;
    const nlohmann::json receipt = nlohmann::json::parse(created.out);
    EXPECT_EQ(receipt["status"], "created");
    // The project is the lower-case form of the name given, while the display name keeps its
    // spelling.
    EXPECT_EQ(receipt["project"], "payments");
    EXPECT_EQ(receipt["displayName"], "Payments");
    EXPECT_EQ(receipt["formation"], "single-party");
    EXPECT_EQ(receipt["parties"], 1);
    EXPECT_TRUE(receipt["owner"].is_string());
    EXPECT_TRUE(receipt["deviceKeyId"].get<std::string>().starts_with("devkey_"));
    // The seven members checked above and the id, which is compared with the list further down,
    // make eight. A member added to the receipt fails here until the test knows it.
    EXPECT_EQ(receipt.size(), 8u);
    EXPECT_FALSE(fs::is_empty(state_.root())) << "the new key lies in the protected state";
    EXPECT_TRUE(keyFilesIn(home_.path()).empty());

    // The whole text is kept so that the refused second create can be shown to leave the file
    // exactly as it was, timestamps included.
    const std::string before = readText(registryFile());
    const LaneRun again = run(app, {"--group-create", "Payments"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, errorDocument("A group already exists for project 'payments' (Payments)"));
    EXPECT_EQ(readText(registryFile()), before);

    const nlohmann::json listed = nlohmann::json::parse(run(app, {"--group-list"}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], receipt["id"]);

    const LaneRun status = run(app, {"--group-status", "payments"});
    ASSERT_EQ(status.status, 0) << status.out;
    const nlohmann::json report = nlohmann::json::parse(status.out);
    // The status lane runs in another process than the create, so equal ids show that the key was
    // stored and found again, not made anew.
    EXPECT_EQ(report["localDeviceKeyId"], receipt["deviceKeyId"]);
    // The staged build keeps its key in the protected item store of the state root.
    EXPECT_EQ(report["localDeviceProtection"], "data-protection-keychain");
    EXPECT_EQ(report["localDeviceRegistered"], true);
    // A group of one party has nobody to pair with yet. The report asks for action but the lane
    // still ends with 0, because the question itself was answered.
    EXPECT_EQ(report["groupPairingReady"], false);
    EXPECT_EQ(report["nextAction"], "complete-in-place-two-sided-custody-upgrade");
    EXPECT_EQ(report["status"], "action-required");
    EXPECT_FALSE(report["parties"][0]["devices"][0].contains("publicKey"));

    // A link where a capsule should be ends the report; a name in another case is not a document.
    const fs::path custody = ProtectedFolder::pathOf("Custody/v1");
    (void)ProtectedFolder::open("Custody/v1");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the lane runs. The status 0 after it shows that the failure below comes from the link and
    // not from a stray file.
    std::ofstream(custody / "x.JSON") << "not a capsule";
    EXPECT_EQ(run(app, {"--group-status", "payments"}).status, 0);
    // The two names differ only in case, so this needs a file system that tells them apart;
    // elsewhere the link could not be created beside the first file.
    fs::create_symlink("/etc/hostname", custody / "x.json");
    const LaneRun linked = run(app, {"--group-status", "payments"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.out, errorDocument("The custody capsule path is not a protected regular file."));
}

// The creates share one home and one protected state, so they compete for the same registry. One
// has to win, and the other seven have to see its group.
TEST_F(GroupLanes, EightSimultaneousCreatesOfOneProjectMakeOneGroup) {
    // The async policy gives each run its own thread. With the default policy a run may be put off
    // until its get(), and the creates would then follow one another instead of overlapping.
    std::vector<std::future<LaneRun>> runs;
    for (int index = 0; index < 8; ++index)
        runs.push_back(std::async(std::launch::async, [this] { return run(app, {"--group-create", "Payments"}); }));
    int createdCount = 0;
    for (auto& pending : runs) {
        const LaneRun lane = pending.get();
        if (lane.status == 0) {
            ++createdCount;
            EXPECT_EQ(nlohmann::json::parse(lane.out)["status"], "created");
        } else {
            // A loser must give the same answer as a create that comes much later; an error about
            // a lock or a half-written registry would fail here.
            EXPECT_EQ(lane.status, 1);
            EXPECT_EQ(lane.out, errorDocument("A group already exists for project 'payments' (Payments)"));
        }
    }
    EXPECT_EQ(createdCount, 1);
    // The receipts say what the lanes claimed; this reads what is really stored, so a second group
    // written behind a correct answer would show.
    EXPECT_EQ(GroupRegistry().groups().size(), 1u);
}

// Starts from a group the app itself made, so that the local device has a real key in the
// protected state, and then rewrites it into a group of two parties. The tests can rely on the
// order: this machine's party comes first, the peer second.
class GroupRetirement : public GroupLanes {
protected:
    // A group of this machine's own party with one device, and a second party with two.
    void SetUp() override {
        GroupLanes::SetUp();
        // A skip in the base class returns only from the base class's SetUp. Without this check
        // the code would go on and run a program that is not there.
        if (IsSkipped()) return;
        const LaneRun created = run(app, {"--group-create", "Payments"});
        ASSERT_EQ(created.status, 0) << created.out;
        local_ = nlohmann::json::parse(created.out)["deviceKeyId"];
        GroupRegistry registry;
        // Safe to take the first one: the create above succeeded, and this home has no other
        // group.
        SecretGroup group = registry.groups().front();
        Party peer;
        peer.id = "party-peer";
        peer.displayName = "Sam";
        peer.role = PartyRole::equal;
        for (const DeviceIdentity* device : {&laptop_, &desktop_}) {
            DeviceKeyReference row;
            row.id = device->publicKey().keyID();
            // The label is chosen by address, which works because the loop goes over pointers to
            // the two members themselves and not over copies.
            row.label = device == &laptop_ ? "Laptop" : "Desktop";
            row.publicKey = device->publicKey();
            row.addedAt = group.createdAt;
            peer.devices.push_back(row);
        }
        peer.addedAt = group.createdAt;
        group.parties.push_back(peer);
        // The create made a group with one party. Its role and the formation are changed along
        // with the added peer, so that the stored group is consistent: two parties, both equal.
        group.parties[0].role = PartyRole::equal;
        group.formation = Formation::dualPartyEqual;
        // The group kept its id, so this replaces the stored one instead of adding a second.
        registry.upsert(group);
    }

    // Runs the lane for one device and checks its status: 0 when the device was or would be
    // retired, 2 when the lane refuses. Without the confirm option the lane only says what it
    // would do.
    nlohmann::json retire(const std::string& device, bool confirm, int expectedStatus) {
        std::vector<std::string> arguments{"--group-retire-device", "--project", "payments", "--device", device};
        if (confirm) arguments.push_back("--confirm");
        const LaneRun lane = run(app, arguments);
        EXPECT_EQ(lane.status, expectedStatus) << lane.out;
        EXPECT_TRUE(lane.out.ends_with("}\n"));
        return nlohmann::json::parse(lane.out);
    }

    // The id of this machine's key, taken from the create's receipt. The two identities below are
    // made in this process, and the registry gets only their public keys.
    std::string local_;
    DeviceIdentity laptop_;
    DeviceIdentity desktop_;
};

TEST_F(GroupRetirement, DryRunConfirmAndRefusals) {
    const std::string laptop = laptop_.publicKey().keyID();
    const std::string desktop = desktop_.publicKey().keyID();
    const std::string seeded = readText(registryFile());

    // Both reasons hold at once, and both are reported, with the explanations in the same order.
    // The confirm option is given on purpose: it does not override a refusal.
    const nlohmann::json local = retire(local_, true, 2);
    EXPECT_EQ(local["status"], "refused");
    EXPECT_EQ(local["refusals"], nlohmann::json::array({"local-device", "only-device-of-party"}));
    EXPECT_EQ(local["explanations"],
              nlohmann::json::array({"That is this computer's own device; retire it from another operator device.",
                                     "That is the party's only device; removing it is a membership change, not a retirement."}));
    EXPECT_EQ(local["confirmed"], true);

    // The id has the right prefix, so it gets past the option check that answers "x" with 64, and
    // is refused only because no device of the group has it. No party is found either, hence no
    // party or label and an empty list of remaining devices.
    const nlohmann::json unknown = retire("devkey_00000000000000000000000000000000", false, 2);
    EXPECT_EQ(unknown["refusals"], nlohmann::json::array({"device-not-in-group"}));
    EXPECT_FALSE(unknown.contains("party"));
    EXPECT_FALSE(unknown.contains("deviceLabel"));
    EXPECT_EQ(unknown["hadRetainedPublicKey"], false);
    EXPECT_EQ(unknown["remainingDeviceKeyIds"], nlohmann::json::array());

    const nlohmann::json dryRun = retire(laptop, false, 0);
    EXPECT_EQ(dryRun["status"], "would-retire");
    EXPECT_EQ(dryRun["party"], "Sam");
    EXPECT_EQ(dryRun["deviceLabel"], "Laptop");
    EXPECT_EQ(dryRun["hadRetainedPublicKey"], true);
    // The list shows the party as it would be afterwards: of laptop and desktop only the desktop
    // is left.
    EXPECT_EQ(dryRun["remainingDeviceKeyIds"], nlohmann::json::array({desktop}));
    EXPECT_EQ(dryRun["confirmed"], false);
    EXPECT_EQ(readText(registryFile()), seeded) << "neither a refusal nor a dry run writes";

    const nlohmann::json retired = retire(laptop, true, 0);
    EXPECT_EQ(retired["status"], "retired");
    EXPECT_TRUE(retired["note"].get<std::string>().ends_with("Verify with `vantle group status --project payments`.")) << retired["note"];

    // Asks a new process, so the result is read from the stored registry and not taken from the
    // retirement's own receipt.
    const nlohmann::json report = nlohmann::json::parse(run(app, {"--group-status", "payments"}).out);
    ASSERT_EQ(report["parties"].size(), 2u);
    ASSERT_EQ(report["parties"][1]["devices"].size(), 1u);
    EXPECT_EQ(report["parties"][1]["devices"][0]["id"], desktop);
}

TEST_F(GroupLanes, TheToolRunsTheLanes) {
    const LaneRun created = run(tool, {"group", "create", "Payments"}, true);
    ASSERT_EQ(created.status, 0) << created.out;
    EXPECT_EQ(nlohmann::json::parse(created.out)["status"], "created");
    const LaneRun listed = run(tool, {"group", "list"}, true);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(nlohmann::json::parse(listed.out).size(), 1u);
    // The tool takes the project as an option, while the app's lane wants it bare and refuses that
    // option with 64. The success here shows that the tool translates the arguments.
    const LaneRun status = run(tool, {"group", "status", "--project", "payments"}, true);
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_EQ(nlohmann::json::parse(status.out)["project"], "payments");
    // A refusal comes through as well: the tool gives the same document and status as the app does
    // for an unknown project.
    const LaneRun missing = run(tool, {"group", "status", "--project", "nothere"}, true);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, errorDocument("No group exists for project 'nothere'."));
}

}  // namespace
}  // namespace vantle
