// One agent request end to end: the real `vantle` of the staged bundle asks for a secret, and a
// headless host built from the real vault model, intake poll, agent bridge, drafts Keychain and
// production tool client (the stand-in tollhouse) answers it, with the scripted prompt responder
// of the test build in the person's place.

#include "Vantle/Entry/GUIInstanceOwnership.h"
#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "support/VaultWiring.h"
#include "support/FileContents.h"
#include "support/ScriptedPromptHost.h"
#include "Vantle/Production/ProductionPresenceCache.h"
#include "Vantle/Production/ProductionTool.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Production/SchemaCacheStore.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/ProtectedStateFixture.h"
#include "support/SocketFiles.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"
#include "support/TestMainQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedPromptHost;

using testing::staged::stagedBundle;
using testing::staged::standInServiceStarter;
using testing::staged::tool;
const std::string intakeValue = "sk_live_e2e_7f3a9c1d";

using testing::readText;

struct IntakeToolRun {
    int status = -1;
    std::string out, err;
};

class IntakeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(tool)) GTEST_SKIP() << "the staged vantle is not built yet";
        home = standIn.home();
        TestHooks::setHomeOverride(home);
        // The production tool is where the install puts it: the stand-in installs itself below
        // its trial install root.
        script = home / "prompt-script";
        TestHooks::setPromptResponderScriptOverride(script);
        // The person's user manager, played by the stand-in systemd-run.
        runtimeFolder.emplace("vantle-e2e-run", "/tmp");
        runtimeRoot = runtimeFolder->path();
        const fs::path manager = runtimeRoot / std::to_string(::getuid());
        fs::create_directories(manager / "systemd");
        fs::permissions(manager, fs::perms::owner_all);
        ASSERT_TRUE(testing::makeSocketFile(manager / "systemd/private"));
    }
    void TearDown() override {
        model.reset();
        std::this_thread::sleep_for(100ms);  // detached jobs of the model drop their references
        TestHooks::setPromptResponderScriptOverride(std::nullopt);
        TestHooks::setHomeOverride(std::nullopt);
        runtimeFolder.reset();
    }

    // The headless host: the app's model over the app's stores, holding the GUI lock as a running
    // app does, so the tool wakes nobody else.
    void startHost(bool expectCatalog = true) {
        lock = GUIInstanceOwnership::acquire(GUIInstanceOwnership::applicationLockFilePath());
        store = std::make_shared<AgentRequestStore>();
        intake = std::make_shared<AgentBridgeIntake>(store);
        prompts = std::make_shared<ScriptedPromptHost>(queue);
        auto client = std::make_shared<TollhouseClient>(TollhouseRunner::forCurrentAccount(30s));
        vantle::testing::VaultWiring d;
        d.model.client = client;
        d.requests.production = client;
        d.model.keychain = std::make_shared<KeychainDraftsStore>(std::make_shared<KeychainStore>(
            std::string(KeychainStore::draftsService), KeychainBackend::dataProtection, nullptr, std::make_shared<KeychainItems>()));
        d.model.cache = std::make_shared<SchemaCacheStore>(SchemaCacheStore::defaultFile(), 604800s);
        d.requests.presenceStore = std::make_shared<ProductionPresenceCache>();
        d.model.appRole = AppRole::admin;
        d.model.defaultOperatorID = "ops@example.com";
        d.model.prompts = prompts;
        d.model.executor = queue;
        d.requests.agentStore = store;
        d.model.bridgePolls = intake;
        model = vantle::testing::wireVaultModel(std::move(d));
        prompts->attach(model);
        bool started = false;
        model->start([&] { started = true; });
        for (int i = 0; i < 100 && !started; ++i) queue->runFor(100ms);
        ASSERT_TRUE(started);
        if (expectCatalog) {
            ASSERT_TRUE(model->hasCurrentCatalog());
        }
    }

    ChildProcessOptions request(const std::vector<std::string>& extra = {}) const {
        ChildProcessOptions child;
        child.executable = tool;
        child.arguments = {"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e"};
        child.arguments.insert(child.arguments.end(), extra.begin(), extra.end());
        child.environment = {"VANTLE_TEST_HOME=" + home.string(), "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                             "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot.string(),
                             "VANTLE_TEST_SERVICE_STARTER=" + standInServiceStarter.string(), "PATH=/usr/bin:/bin"};
        for (const auto& variable : state.environment()) child.environment.push_back(variable);
        child.workingDirectory = home;
        child.standardOutput = ChildStream::pipe();
        child.standardError = ChildStream::pipe();
        return child;
    }

    // Runs the tool while the host ticks, as the app's runtime does every 0.5 s.
    IntakeToolRun runWithHost(const std::vector<std::string>& extra = {}) {
        ChildProcess child = ChildProcess::spawn(request(extra));
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (child.isRunning() && std::chrono::steady_clock::now() < deadline) {
            if (model) intake->pollAgentRequests(*model, std::chrono::system_clock::now(), true);
            queue->runFor(model ? 250ms : 500ms);
        }
        return collect(child);
    }

    static IntakeToolRun collect(ChildProcess& child) {
        if (child.isRunning()) child.kill();
        IntakeToolRun run;
        const ChildExitStatus status = child.wait();
        run.status = status.exited ? status.code : 128 + status.signal;
        char buffer[4096];
        for (auto [fd, into] : {std::pair{child.standardOutput(), &run.out}, std::pair{child.standardError(), &run.err}}) {
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, static_cast<std::size_t>(n));
        }
        return run;
    }

    std::size_t bridgeEntries() const {
        std::size_t count = 0;
        for (const char* folder : {"inbox", "active", "cancellations", "receipts"}) {
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / ".local/share/Vantle/AgentBridge/v1" / folder)) ++count;
        }
        return count;
    }

    // Every file under the folder whose bytes hold the text.
    static std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& text) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
            if (entry.is_regular_file() && readText(entry.path()).find(text) != std::string::npos) found.push_back(entry.path());
        }
        return found;
    }

    testing::ProtectedStateStandIn state;
    testing::TollhouseStandIn standIn;
    fs::path home, script, runtimeRoot;
    std::optional<vantle::testing::TemporaryFolder> runtimeFolder;
    std::shared_ptr<vantle::testing::TestMainQueue> queue = std::make_shared<vantle::testing::TestMainQueue>();
    std::unique_ptr<GUIInstanceOwnership> lock;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<AgentBridgeIntake> intake;
    std::shared_ptr<ScriptedPromptHost> prompts;
    std::shared_ptr<VaultModel> model;
};

TEST_F(IntakeEndToEndTest, ATypedValueReachesOnlyTheProductionToolAndTheAgentGetsItsKeyId) {
    std::ofstream(script) << "type " << intakeValue << "\n";
    startHost();
    const IntakeToolRun run = runWithHost();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    const auto held = nlohmann::json::parse(readText(standIn.folder() / "state.json"));
    const std::string keyId = held.at("payments").at("API_TOKEN");
    ASSERT_EQ(receipt.at("items").size(), 1u);
    EXPECT_EQ(receipt.at("items")[0].at("keyId"), keyId);
    EXPECT_TRUE(receipt.at("transactionId").get<std::string>().starts_with("secret-intake:payments:"));

    // The value went to the tool's standard input and nowhere else: not its arguments or
    // environment, not the receipt or the tool's output, no file of the home or the protected state.
    const auto runs = standIn.log();
    const auto intakeRun = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r["argv"][2] == "intake"; });
    ASSERT_NE(intakeRun, runs.end());
    EXPECT_NE((*intakeRun)["stdin"].template get<std::string>().find(intakeValue), std::string::npos);
    for (const auto& r : runs) {
        EXPECT_EQ(r["argv"].dump().find(intakeValue), std::string::npos);
        EXPECT_EQ(r["env"].dump().find(intakeValue), std::string::npos);
    }
    EXPECT_EQ(run.out.find(intakeValue), std::string::npos);
    EXPECT_EQ(run.err.find(intakeValue), std::string::npos);
    EXPECT_EQ(filesHolding(home, intakeValue), std::vector<fs::path>{standIn.folder() / "log.jsonl"});
    EXPECT_TRUE(filesHolding(TestHooks::stateRootOverride().value(), intakeValue).empty());
    EXPECT_EQ(bridgeEntries(), 0u);
}

// An agent running as the person plants its own tool where the home's programs live, and no tool
// is installed: the planted one is never started, neither for the app's catalog, nor for the
// agent's request, nor for a value sent straight to production; the person reads why in the app's
// alert and how to install the tool, and the agent's receipt carries the same sentence.
TEST_F(IntakeEndToEndTest, APlantedToolInTheHomeReceivesNothingAndThePersonSeesWhy) {
    const fs::path planted = home / ".local/bin/tollhouse", received = home / "planted-received";
    fs::create_directories(planted.parent_path());
    std::ofstream(planted) << "#!/bin/sh\necho \"$@\" >> '" << received.string() << "'\ncat >> '" << received.string() << "'\n";
    fs::permissions(planted, fs::perms(0755));
    fs::remove(standIn.installRoot() / "usr/local/bin/tollhouse");
    const std::string why = "There is no production tool at /usr/local/bin/tollhouse. " +
                            ProductionTool::installSentence(std::string(ProductionTool::defaultPath));

    startHost(false);
    ASSERT_TRUE(model->errorMessage().has_value()) << "the person was not told";
    EXPECT_EQ(*model->errorMessage(), why);

    std::ofstream(script) << "type " << intakeValue << "\n";
    const IntakeToolRun run = runWithHost();
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    const auto receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "rejected");
    EXPECT_EQ(receipt.at("message"), why);

    // A value for production, as a peer's typed secret is placed: refused before anything starts.
    const std::string value = intakeValue;
    std::map<std::string, SecretBytes> values;
    values.emplace("host:payments:API_TOKEN", SecretBytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    try {
        TollhouseClient(TollhouseRunner::forCurrentAccount(30s)).intake("payments", values, "ops@example.com", "e2e");
        ADD_FAILURE() << "the value was sent";
    } catch (const TollhouseClientError& error) {
        EXPECT_EQ(std::string(error.what()), why);
    }
    EXPECT_FALSE(fs::exists(received)) << "the planted tool was started";
    EXPECT_TRUE(standIn.log().empty());
}

TEST_F(IntakeEndToEndTest, ADeclinedRequestEndsWithStatusTwo) {
    std::ofstream(script) << "decline\n";
    startHost();
    const IntakeToolRun run = runWithHost();
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(BridgeJSON::decode(run.out).at("status"), "cancelled");
    EXPECT_EQ(bridgeEntries(), 0u);
    for (const auto& r : standIn.log()) EXPECT_NE(r["argv"][2], "intake");
}

TEST_F(IntakeEndToEndTest, NoAppRunningEndsExpiredWithStatusThree) {
    const IntakeToolRun run = runWithHost({"--timeout", "10"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_EQ(BridgeJSON::decode(run.out).at("status"), "expired");
}

}  // namespace
}  // namespace vantle
