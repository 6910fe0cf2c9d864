// The helped computer's assist windows and lanes in the real staged app. Under its own X server
// (openbox as the window manager when installed, so windows get frames and focus as on a desktop):
// the Access window, opened from the app's menu with real X input, lists a grant and a session
// seeded into the assist folder, and "Revoke access" removes the grant, its admitted-keys block
// and its row; the setup window opens from the settings. Without a display: `Vantle
// --assist-revoke-all` and `Vantle --assist-key --json` over a temporary home and the stand-in
// protected state, their receipts, notes and exit codes.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, each window is saved there as a PNG.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "support/FileContents.h"
#include "support/AssistFixtures.h"
#include "support/RealAppHarness.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "support/TrialInstallSettings.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::readText;

std::string keyOf(std::uint8_t fill, const std::string& comment = "") { return testing::sshKeyLine(fill, comment); }

StoredAssistGrant grantOf(const std::string& id, const std::string& name, BridgeDate expiresAt) {
    return testing::connectorGrant(id, name, expiresAt);
}

class AssistAccessApp : public testing::RealAppTest {
protected:
    static inline const fs::path windowManager = "/usr/bin/openbox";

    void SetUp() override {
        RealAppTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A window manager frames and focuses windows as a desktop would; without one the
        // windows still show, unframed.
        if (ChildProcess::canExecute(windowManager)) {
            ChildProcessOptions options;
            options.executable = windowManager;
            options.environment = {"DISPLAY=" + xserver_.name(), "HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
            options.standardError = ChildStream::pipe();
            manager_.emplace(ChildProcess::spawn(options));
            std::this_thread::sleep_for(700ms);
        }
    }

    void TearDown() override {
        if (app_) {
            app_->terminate();
            app_->waitOrForceEnd(5s);
            app_.reset();
        }
        if (manager_) {
            manager_->terminate();
            manager_->waitOrForceEnd(5s);
            manager_.reset();
        }
        RealAppTest::TearDown();
    }

    // Opens the app's menu: the fallback window's Menu button at its right edge (a bare X server
    // has no tray), then the entry of `mnemonic`.
    void chooseFromMenu(const std::string& mnemonic) {
        const std::string all = windows("^Vantle$");
        ASSERT_FALSE(all.empty());
        const std::string window = all.substr(0, all.find('\n'));
        const auto [width, height] = sizeOf(window);
        ASSERT_GT(width, 100);
        x({"mousemove", "--window", window, std::to_string(width - 45), std::to_string(height / 2)});
        x({"click", "1"});
        std::this_thread::sleep_for(700ms);
        x({"key", mnemonic});
    }

    std::pair<int, int> sizeOf(const std::string& window) const {
        const std::string geometry = stringOf(x({"getwindowgeometry", "--shell", window}).standardOutput);
        auto value = [&](const std::string& name) {
            const std::size_t at = geometry.find(name + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
        };
        return {value("WIDTH"), value("HEIGHT")};
    }

    std::optional<ChildProcess> manager_;
};

TEST_F(AssistAccessApp, TheAccessWindowListsAGrantAndASessionAndRevokeRemovesGrantBlockAndRow) {
    const fs::path assist = assistStoreDefaultDirectory();
    const BridgeDate now = std::chrono::system_clock::now();
    AssistGrantStore().upsert(grantOf("access-v2-ana", "Ana Lima", now + 48h));
    const AssistProvisioner keys;
    keys.installAuthorizedKey(keyOf(4, "ana"), "access-v2-ana");
    ASSERT_TRUE(keys.hasAuthorizedKey("access-v2-ana"));
    AssistSessionLogStore log(assist);
    ASSERT_TRUE(log.recordOpened("s-1", "Ana Lima", now - 3661s));
    log.recordActivity("s-1", AssistSessionKind::interactive, now - 3000s);
    log.recordClosed("s-1", now);

    startApp();
    if (HasFatalFailure()) return;
    chooseFromMenu("a");
    ASSERT_TRUE(eventually(10s, [&] { return !windows("^Access$").empty(); })) << readText(appLog_) << listing();
    std::string access = windows("^Access$");
    access.resize(access.find('\n') == std::string::npos ? access.size() : access.find('\n'));
    std::this_thread::sleep_for(1s);
    screenshot("access-window-one-grant-one-session");

    // "Revoke access" sits at the right end of the first row, under the section's header; the
    // row and the session are seen in the screenshots, the revoke in the files it changes.
    const auto [width, height] = sizeOf(access);
    ASSERT_GE(width, 560);
    ASSERT_GE(height, 420);
    x({"mousemove", "--window", access, std::to_string(width - 60), "55"});
    x({"click", "1"});
    EXPECT_TRUE(eventually(5s, [&] { return AssistGrantStore().load().empty(); }))
        << readText(AssistGrantStore().directoryPath() / "grants.json");
    EXPECT_FALSE(keys.hasAuthorizedKey("access-v2-ana")) << readText(keys.filePath());
    std::this_thread::sleep_for(1s);
    screenshot("access-window-after-revoke");
    EXPECT_TRUE(app_->isRunning());
}

TEST_F(AssistAccessApp, TheSetupWindowOpensFromTheMenusSettings) {
    startApp();
    if (HasFatalFailure()) return;
    chooseFromMenu("s");
    ASSERT_TRUE(eventually(10s, [&] { return !windows("Settings$").empty(); })) << readText(appLog_) << listing();
    std::string settings = windows("Settings$");
    settings.resize(settings.find('\n') == std::string::npos ? settings.size() : settings.find('\n'));
    // "Set Up Access…" in the settings' Access section, by its mnemonic.
    focus(settings);
    x({"key", "alt+s"});
    ASSERT_TRUE(eventually(10s, [&] { return !windows("^Set Up Access$").empty(); })) << readText(appLog_) << listing();
    const std::string setup = windows("^Set Up Access$");
    EXPECT_EQ(setup.find('\n'), setup.size() - 1) << "one setup window: " << setup;
    std::this_thread::sleep_for(1s);
    screenshot("setup-window");
    EXPECT_TRUE(app_->isRunning());
}

// The two lanes through the real app binary, on a temporary home with the stand-in protected
// state (the tunnel key lives in its item store) and no user manager (the supervisor form).
class AssistLanesThroughTheApp : public ::testing::Test {
protected:
    static inline const fs::path app = fs::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS/Vantle";

    void SetUp() override {
        if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
        home_ = scratch_.path() / "home";
        fs::create_directories(home_);
        fs::create_directories(scratch_.path() / "run");
        TestHooks::setHomeOverride(home_);
        assist_ = assistStoreDefaultDirectory();
    }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    struct Run {
        int status = -1;
        std::string out, err;
    };

    Run lane(std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = std::move(arguments);
        options.environment = {"VANTLE_TEST_HOME=" + home_.string(), "VANTLE_TEST_USER_RUNTIME_ROOT=" + (scratch_.path() / "run").string(),
                               install_.environment(), "PATH=/usr/bin:/bin", "LANG=C"};
        for (const auto& variable : state_.environment()) options.environment.push_back(variable);
        const auto result = ChildProcess::run(options, {}, 30s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    static nlohmann::json oneLine(const Run& run) {
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        return nlohmann::json::parse(run.out);
    }

    testing::ProtectedStateStandIn state_;
    testing::TemporaryFolder scratch_{"vt-assist-lanes"};
    testing::TrialInstallSettings install_;
    fs::path home_, assist_;
};

TEST_F(AssistLanesThroughTheApp, RevokeAllPrintsOneReceiptAndASecondRunFindsNothing) {
    const BridgeDate now = std::chrono::system_clock::now();
    AssistGrantStore().upsert(grantOf("access-v2-a", "Ana", now + 24h));
    AssistGrantStore().upsert(grantOf("access-v2-b", "Bo", now + 2h));
    const AssistProvisioner keys;
    keys.installAuthorizedKey(keyOf(4), "access-v2-a");
    keys.installAuthorizedKey(keyOf(5), "access-v2-b");

    const Run first = lane({"--assist-revoke-all"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const nlohmann::json receipt = oneLine(first);
    EXPECT_EQ(receipt.value("status", ""), "ok");
    EXPECT_EQ(receipt["revokedGrantIds"], nlohmann::json::array({"access-v2-a", "access-v2-b"}));
    EXPECT_EQ(receipt.value("operatorKeysRemoved", -1), 2);
    EXPECT_EQ(receipt.value("launchAgentUninstalled", false), true);
    EXPECT_EQ(receipt.value("note", ""),
              "Assist access is fully revoked on this computer. Approving a new request reinstalls the tunnel agent.");
    EXPECT_TRUE(AssistGrantStore().load().empty());
    EXPECT_FALSE(keys.hasAuthorizedKey("access-v2-a"));
    EXPECT_FALSE(keys.hasAuthorizedKey("access-v2-b"));

    const Run second = lane({"--assist-revoke-all"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    const nlohmann::json again = oneLine(second);
    EXPECT_EQ(again["revokedGrantIds"], nlohmann::json::array());
    EXPECT_EQ(again.value("operatorKeysRemoved", -1), 0);
    EXPECT_EQ(again.value("launchAgentUninstalled", false), true);
}

TEST_F(AssistLanesThroughTheApp, AssistKeyJsonWithoutGrantsAndWithTwoOnOnePort) {
    if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    // A connector host in the person's own defaults is nobody's setting: an agent could write it.
    UserDefaults::standard().setString("assistRendezvousHost", "agents-own-connector.example");
    const Run idle = lane({"--assist-key", "--json"});
    ASSERT_EQ(idle.status, 0) << idle.out << idle.err;
    const nlohmann::json none = oneLine(idle);
    const std::string key = none.value("tunnelPublicKey", "");
    EXPECT_TRUE(key.starts_with("ssh-ed25519 ")) << idle.out;
    EXPECT_FALSE(none.contains("authorizedKeysLine")) << idle.out;
    EXPECT_EQ(none.value("rendezvousHost", "?"), "") << "no connector host is built in, and the home's names none";
    EXPECT_EQ(none["installCommands"], nlohmann::json::array());

    const BridgeDate now = std::chrono::system_clock::now();
    // Filed in the store b first; one id only a quoted shell word keeps whole.
    AssistGrantStore().upsert(grantOf("access-v2-b", "Bo", now + 2h));
    AssistGrantStore().upsert(grantOf("access-v2-a;id", "Ana", now + 24h));
    install_.write(InstallSettings::assistRendezvousHost, "connector.example.net");

    const Run active = lane({"--assist-key", "--json"});
    ASSERT_EQ(active.status, 0) << active.out << active.err;
    const nlohmann::json two = oneLine(active);
    EXPECT_EQ(two.value("tunnelPublicKey", ""), key) << "the key is made once and kept";
    EXPECT_EQ(two.value("rendezvousHost", ""), "connector.example.net");
    EXPECT_EQ(two["rendezvousPorts"], nlohmann::json::array({49341}));
    EXPECT_EQ(two["activeGrantIds"], nlohmann::json::array({"access-v2-a;id", "access-v2-b"}));
    EXPECT_EQ(two.value("authorizedKeysLine", ""), "restrict,port-forwarding,permitlisten=\"127.0.0.1:49341\" " + key);
    ASSERT_EQ(two["installCommands"].size(), 2u) << active.out;
    EXPECT_EQ(two["installCommands"][0], "tollhouse host-ssh assist-key-add --grant 'access-v2-a;id' --key '" + key + "' --confirm");
    EXPECT_EQ(two["installCommands"][1], "tollhouse host-ssh assist-key-add --grant access-v2-b --key '" + key + "' --confirm");
}

}  // namespace
}  // namespace vantle
