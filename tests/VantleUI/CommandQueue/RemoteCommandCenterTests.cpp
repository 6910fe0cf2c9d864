// The command queue poller over a real folder: files are consumed, local updates answered with
// one receipt, and update commands never overlap.

#include "Vantle/Update/UpdateModel.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantleUI/CommandQueue/RemoteCommandCenter.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleUI/OffscreenApplication.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"
#include "VantleUpdateProtocol/ReleaseSigning.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "support/ReleaseManifestText.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <QCoreApplication>

#include <fstream>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// An update model whose checks finish only when the test says so, and that counts overlaps.
class ScriptedUpdateModel final : public UpdateModel {
public:
    void check(std::function<void()> done) override {
        ++checks;
        ++running;
        maximumRunning = std::max(maximumRunning, running);
        pending = [this, done = std::move(done)] {
            --running;
            done();
        };
    }
    LocalPrivateUpdateReceipt handleLocalPrivateUpdate(const LocalPrivateUpdateRequest& request) override {
        ++localUpdates;
        ++running;
        maximumRunning = std::max(maximumRunning, running);
        --running;
        return LocalPrivateUpdateReceipt(request.requestId, request.mode, LocalPrivateUpdateReceipt::Result::preflightPassed, "0.9.107",
                                         std::nullopt, "The signed local update passed without changing the installed app.");
    }
    void finishCheck() {
        auto finish = std::move(pending);
        pending = nullptr;
        if (finish) finish();
    }

    int checks = 0;
    int localUpdates = 0;
    int running = 0;
    int maximumRunning = 0;
    std::function<void()> pending;
};

const std::string requestId = "lupd_0123456789abcdef0123456789abcdef";

std::string localUpdateBody(const std::string& id = requestId) {
    LocalPrivateUpdateRequest request(id, LocalPrivateUpdateRequest::Mode::preflight, "/tmp/vantle-update.zip", "/tmp/vantle-update.json");
    return BridgeJSON::encodeString(request.bridgeJSON());
}

class RemoteCommandCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::offscreenApplication();
        center.updateModel = updates;
        center.presentAssistSetup = [this] { shown.emplace_back("show-setup"); };
        center.presentRecoveryWindow = [this] { shown.emplace_back("open-recovery"); };
        center.start();
    }

    fs::path commands() const { return RemoteCommand::directory(folder.path()); }
    void drop(const std::string& name, const std::string& body) { std::ofstream(commands() / name, std::ios::binary) << body; }
    bool waiting(const std::string& name) const { return fs::exists(commands() / name); }
    fs::path receipt() const { return LocalPrivateUpdateRequest::receiptPath(requestId, folder.path()); }

    vantle::testing::TemporaryFolder folder{"vantle-command-queue"};
    std::shared_ptr<ScriptedUpdateModel> updates = std::make_shared<ScriptedUpdateModel>();
    RemoteCommandCenter center{folder.path()};
    std::vector<std::string> shown;
};

TEST_F(RemoteCommandCenterTest, StartMakesAPrivateFolderAndAPassConsumesEveryCommandFile) {
    struct stat status {};
    ASSERT_EQ(::stat(commands().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(center.isStarted());

    drop("show-setup", "1");
    drop("open-recovery", "\xff\xfe");  // not UTF-8: no body, still a command
    drop("notes.txt", "anything");
    fs::create_directory(commands() / "pair");
    std::ofstream(commands() / "pair" / "inside") << "kept";
    center.poll();
    center.poll();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"open-recovery", "show-setup"}));
    // Only the tool's command files are taken; a name it never writes, or a folder in a command's
    // place, is not the app's to delete.
    EXPECT_FALSE(waiting("show-setup"));
    EXPECT_FALSE(waiting("open-recovery"));
    EXPECT_TRUE(waiting("notes.txt"));
    EXPECT_TRUE(fs::exists(commands() / "pair" / "inside"));
}

// A folder the person must not lose (the item store, with its key and a service folder of
// sealed items, and files named like commands), in place of which the commands folder has been
// made a symbolic link.
struct StandInStore {
    explicit StandInStore(const fs::path& root) : root(root) {
        fs::create_directories(root / "service");
        for (const char* name : {"item.key", "update", "pair", "show-setup"}) std::ofstream(root / name) << "keep " << name;
        std::ofstream(root / "service" / "0123abcd") << "sealed";
    }
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            found[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? testing::readText(entry.path()) : "<folder>";
        return found;
    }
    fs::path root;
};

TEST_F(RemoteCommandCenterTest, ACommandsFolderReplacedByALinkIsRefusedAndNothingBehindItIsDeleted) {
    StandInStore store(folder.path() / "store");
    const auto before = store.files();
    ASSERT_EQ(before.size(), 6u);
    fs::remove_all(commands());
    fs::create_directory_symlink(store.root, commands());
    center.poll();
    center.poll();
    EXPECT_EQ(store.files(), before);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(updates->checks, 0);

    // The same under the person's own home, with a link one level further up.
    vantle::testing::TemporaryFolder home{"vantle-command-home"};
    TestHooks::setHomeOverride(home.path());
    fs::create_directories(home.path() / ".local" / "share");
    fs::create_directory_symlink(store.root, home.path() / ".local" / "share" / "Vantle");
    fs::create_directory(store.root / "commands");
    std::ofstream(store.root / "commands" / "update") << "1";
    const auto withCommands = store.files();
    RemoteCommandCenter ownCenter;
    ownCenter.updateModel = updates;
    ownCenter.start();
    ownCenter.poll();
    ownCenter.poll();
    TestHooks::setHomeOverride(std::nullopt);
    EXPECT_EQ(store.files(), withCommands);
    EXPECT_EQ(updates->checks, 0);
}

TEST_F(RemoteCommandCenterTest, LocalUpdateIsAnsweredWithOneReceiptAndASecondCannotReplaceIt) {
    drop("local-update", localUpdateBody() + "\n");
    center.poll();
    EXPECT_FALSE(waiting("local-update"));
    ASSERT_TRUE(fs::exists(receipt()));
    const std::string first = testing::readText(receipt());
    EXPECT_EQ(first,
              "{\"message\":\"The signed local update passed without changing the installed app.\","
              "\"mode\":\"preflight\",\"requestId\":\"" +
                  requestId +
                  "\",\"result\":\"preflight-passed\","
                  "\"schemaVersion\":\"vantle.local-private-update-receipt.v1\",\"version\":\"0.9.107\"}\n")
        << first;

    drop("local-update", localUpdateBody());
    center.poll();
    EXPECT_EQ(updates->statusMessage(), "Update failed: local receipt could not be stored.");
    EXPECT_EQ(testing::readText(receipt()), first) << "the earlier receipt stays as it was";
    EXPECT_EQ(updates->localUpdates, 2);
}

TEST_F(RemoteCommandCenterTest, MalformedLocalUpdateIsRefusedWithoutAReceipt) {
    std::string extraKey = localUpdateBody();
    extraKey.insert(1, "\"extra\":\"x\",");
    for (const std::string& body : {extraKey, std::string(), std::string("not json")}) {
        updates->setStatusMessage(std::nullopt);
        drop("local-update", body);
        center.poll();
        EXPECT_EQ(updates->statusMessage(), "Update rejected: malformed local request.") << body;
        EXPECT_FALSE(center.handling());
    }
    EXPECT_EQ(updates->localUpdates, 0);
    EXPECT_FALSE(fs::exists(receipt()));
}

TEST_F(RemoteCommandCenterTest, CommandsWaitWhileAnUpdateRunsAndTwoUpdatesNeverOverlap) {
    drop("update", "1");
    drop("local-update", localUpdateBody());
    center.poll();
    // One of the two ran and ended the pass; the other waits for a later pass.
    EXPECT_EQ(updates->checks + updates->localUpdates, 1);
    EXPECT_EQ(waiting("update") + waiting("local-update"), 1);

    if (updates->checks == 0) center.poll();  // the local update went first and has finished
    ASSERT_EQ(updates->checks, 1);
    EXPECT_TRUE(center.handling());
    drop("show-setup", "1");
    center.poll();
    center.poll();
    EXPECT_TRUE(waiting("show-setup")) << "files posted while an update runs stay in the folder";
    EXPECT_TRUE(shown.empty());

    updates->finishCheck();
    EXPECT_FALSE(center.handling());
    center.poll();
    center.poll();
    EXPECT_TRUE(fs::is_empty(commands()));
    EXPECT_EQ(updates->localUpdates, 1);
    EXPECT_EQ(shown, std::vector<std::string>{"show-setup"});
    EXPECT_EQ(updates->maximumRunning, 1) << "two updates ran at the same time";
}

TEST_F(RemoteCommandCenterTest, WithoutAnUpdateModelUpdateCommandsOnlyGo) {
    center.updateModel.reset();
    drop("update", "1");
    drop("local-update", localUpdateBody());
    center.poll();
    center.poll();
    EXPECT_TRUE(fs::is_empty(commands()));
    EXPECT_FALSE(center.handling());
    EXPECT_FALSE(fs::exists(receipt()));
}

// The app hands the passes to its main loop's timers: each pass is asked for at the interval with
// its lead, the next one before the pass runs (a window a command opens holds up no pass), and a
// pass still waiting when the center is gone does nothing.
TEST(RemoteCommandCenterSchedule, EachPassAsksForTheNextAtTheIntervalBeforeItRunsAndOutlivesNoCenter) {
    testing::offscreenApplication();
    vantle::testing::TemporaryFolder folder{"vantle-command-schedule"};
    struct Asked {
        std::chrono::milliseconds delay;
        std::chrono::milliseconds lead;
        std::function<void()> task;
    };
    std::vector<Asked> asked;
    std::vector<std::string> shown;
    auto center = std::make_unique<RemoteCommandCenter>(folder.path());
    center->watchFolder = false;
    center->schedule = [&](std::chrono::milliseconds delay, std::chrono::milliseconds lead, std::function<void()> task) {
        asked.push_back({delay, lead, std::move(task)});
    };
    center->presentAssistSetup = [&] {
        // The pass after this one is already asked for when a command is acted on.
        shown.push_back("show-setup after " + std::to_string(asked.size()) + " asked");
    };
    center->start();
    center->start();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(center->isStarted());
    EXPECT_EQ(asked[0].delay, RemoteCommandCenter::pollInterval);
    EXPECT_EQ(asked[0].lead, RemoteCommandCenter::pollLead);
    EXPECT_LT(RemoteCommandCenter::pollLead, RemoteCommandCenter::pollInterval);

    std::ofstream(RemoteCommand::directory(folder.path()) / "show-setup") << "1";
    auto first = std::move(asked[0].task);
    first();
    EXPECT_EQ(shown, (std::vector<std::string>{"show-setup after 2 asked"}));
    EXPECT_FALSE(fs::exists(RemoteCommand::directory(folder.path()) / "show-setup"));
    ASSERT_EQ(asked.size(), 2u);

    center.reset();
    std::ofstream(RemoteCommand::directory(folder.path()) / "show-setup") << "1";
    asked[1].task();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(fs::exists(RemoteCommand::directory(folder.path()) / "show-setup"));
}

// A watched folder asks for no timer: a command file is looked at once it arrives, and one left
// before the start is looked at once. A folder removed is polled from then on.
TEST(RemoteCommandCenterWatch, AWatchedFolderIsLookedAtWhenAFileArrivesAndPolledOnceItsWatchIsLost) {
    testing::offscreenApplication();
    vantle::testing::TemporaryFolder folder{"vantle-command-watch"};
    const fs::path commands = RemoteCommand::directory(folder.path());
    std::vector<std::string> shown;
    int asked = 0;
    RemoteCommandCenter center(folder.path());
    center.schedule = [&](std::chrono::milliseconds, std::chrono::milliseconds, std::function<void()>) { ++asked; };
    center.presentAssistSetup = [&] { shown.emplace_back("show-setup"); };
    center.presentRecoveryWindow = [&] { shown.emplace_back("open-recovery"); };
    fs::create_directories(commands);
    fs::permissions(commands, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(commands / "show-setup") << "1";
    center.start();
    ASSERT_TRUE(center.isWatching());
    EXPECT_EQ(asked, 0);
    const auto until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return shown.size() == 1; }));
    std::ofstream(commands / "open-recovery") << "1";
    ASSERT_TRUE(until([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown, (std::vector<std::string>{"show-setup", "open-recovery"}));
    EXPECT_FALSE(fs::exists(commands / "open-recovery"));
    EXPECT_EQ(asked, 0);

    fs::remove_all(commands);
    ASSERT_TRUE(until([&] { return asked == 1; }));
    EXPECT_FALSE(center.isWatching());
}

// Two files a person holds, through the queue to the real model's rules: the signed newer release
// is handed over and its receipt says so; the same manifest with a changed archive is refused with
// a receipt that says why, and nothing is handed over.
TEST_F(RemoteCommandCenterTest, ALocalUpdateFromFilesIsHandedOverAndATamperedArchiveRefusedWithItsReason) {
    const fs::path held = folder.path() / "held";
    fs::create_directory(held);
    const std::string archive = "the release archive";
    std::ofstream(held / "Vantle.zip", std::ios::binary) << archive;
    const auto manifest =
        testing::signedManifest(ReleaseTrust::publicKeyId(ReleaseTrust::builtInKey()->x963Representation()), testing::testReleaseKeyPath(),
                                "linux", "9.0.0", Hex::encode(Sha256::hash(viewOf(archive))), "https://releases.example/download");
    std::ofstream(held / "release.json", std::ios::binary) << testing::manifestDocumentText(manifest);
    UpdateModel::Ports ports = UpdateModel::Ports::ofRunningApp();
    ports.releaseBaseURL = [] { return std::string("https://releases.example/"); };
    std::vector<std::string> handedOver;
    ports.preflight = [](const fs::path&, const std::string&, const std::string&) {};
    ports.handOff = [&](const fs::path& zip, const ReleaseManifest& handed) {
        handedOver.push_back(zip.string() + " " + handed.version);
        return std::string("upd_") + std::string(32, '0');
    };
    auto model = std::make_shared<UpdateModel>(std::move(ports));
    center.updateModel = model;

    const auto post = [&](const std::string& id) {
        LocalPrivateUpdateRequest request(id, LocalPrivateUpdateRequest::Mode::install, (held / "Vantle.zip").string(),
                                          (held / "release.json").string());
        drop("local-update", BridgeJSON::encodeString(request.bridgeJSON()));
        center.poll();
        return nlohmann::json::parse(testing::readText(LocalPrivateUpdateRequest::receiptPath(id, folder.path())));
    };
    const auto accepted = post(requestId);
    EXPECT_EQ(accepted["result"], "handoff-accepted");
    EXPECT_EQ(accepted["version"], "9.0.0");
    EXPECT_EQ(accepted["message"], "The running app accepted the verified update handoff.");
    EXPECT_EQ(handedOver, (std::vector<std::string>{(held / "Vantle.zip").string() + " 9.0.0"}));

    std::ofstream(held / "Vantle.zip", std::ios::binary) << archive << " changed";
    const auto refused = post("lupd_" + std::string(32, 'f'));
    EXPECT_EQ(refused["result"], "refused");
    EXPECT_EQ(refused["message"], "The update archive did not match the signed artifact digest.");
    EXPECT_FALSE(refused.contains("version"));
    EXPECT_EQ(handedOver.size(), 1u);
}

}  // namespace
}  // namespace vantle
