// The app's lanes go by the relay server of the install (its root-owned setting), with no relay
// named by the test build: the invite lane's receipt names the installed relay and its ticket
// reaches it, and without a usable setting the lane says that this computer has no relay server
// set, or why the one there is not used, and how to set it.

#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::staged::app;
using testing::staged::stagedBundle;

using testing::staged::LaneRun;

class InstalledRelayLanes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
        if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        relay_ = std::make_unique<standins::RelayStandIn>(relayFolder_.path());
        std::ofstream(relayFolder_.path() / "answers") << "allow\nallow\nallow\nallow\n";
        fs::create_directories(home_.path() / ".ssh");
    }

    // The lane as the app runs it, with the trial install's settings and no relay of the test's own.
    LaneRun run(std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = std::move(arguments);
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_STATE_ROOT=" + state_.root().string(),
                               "VANTLE_TEST_GROUP=" + state_.group(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               install_.environment(),
                               "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + relay_->certificate().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (relayFolder_.path() / "answers").string(),
                               "PATH=/usr/bin:/bin"};
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, {}, 120s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    testing::TemporaryFolder home_{"vt-installed-relay-home"};
    testing::TemporaryFolder runtime_{"vt-installed-relay-run"};
    testing::TemporaryFolder relayFolder_{"vt-installed-relay", "/tmp"};
    testing::ProtectedStateStandIn state_;
    testing::TrialInstallSettings install_;
    std::unique_ptr<standins::RelayStandIn> relay_;
};

TEST_F(InstalledRelayLanes, TheInviteGoesToTheInstalledRelayAndWithoutOneSaysHowToSetIt) {
    const LaneRun created = run({"--group-create", "Payments", "--as", "Alice"});
    ASSERT_EQ(created.status, 0) << created.out;

    const std::string howToSet(RelayBaseURL::howToSet);
    const std::string file = install_.file(InstallSettings::relayURL).string();
    const struct {
        const char* situation;
        std::function<void()> install;
        std::string sentence;
    } refusals[] = {
        {"no relay set", [] {}, "This computer has no relay server set. " + howToSet},
        {"a plain http relay", [&] { install_.write(InstallSettings::relayURL, "http://127.0.0.1:9/"); },
         file + " is not used: it does not hold an https URL. " + howToSet},
    };
    for (const auto& row : refusals) {
        row.install();
        const LaneRun refused = run({"--invite", "Bob", "--group", "payments"});
        EXPECT_EQ(refused.status, 1) << row.situation;
        EXPECT_EQ(nlohmann::json::parse(refused.out).value("message", ""), row.sentence) << row.situation << ": " << refused.out;
    }

    install_.write(InstallSettings::relayURL, relay_->baseURL());
    const LaneRun invited = run({"--invite", "Bob", "--group", "payments"});
    ASSERT_EQ(invited.status, 0) << invited.out;
    const auto receipt = nlohmann::json::parse(invited.out);
    EXPECT_EQ(receipt.at("relay"), relay_->baseURL());
    EXPECT_TRUE(relay_->ticket(receipt.at("ticketId").get<std::string>())) << "the ticket is on the installed relay";
}

}  // namespace
}  // namespace vantle
