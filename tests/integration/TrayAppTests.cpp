// Runs the real menu-bar app under a virtual X server (Xvfb, on a display it picks itself) with a
// temporary home: its tray icon or fallback window shows, a second start leaves at once, and a
// command dropped into its queue is consumed and answered with one receipt.

#include "VantleAgentProtocol/AgentBridgeJSON.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/ChildProcess.h"
#include "VantlePlatform/TestHooks.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path app = fs::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS/Vantle";
const fs::path xvfb = "/usr/bin/Xvfb";
const fs::path xdotool = "/usr/bin/xdotool";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Reads the display number Xvfb writes once it accepts connections.
std::optional<std::string> displayNumber(int descriptor, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{descriptor, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        char buffer[32];
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
    }
    return std::nullopt;
}

class TrayAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ChildProcess::canExecute(xvfb) || !ChildProcess::canExecute(xdotool))
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
        ChildProcessOptions server;
        server.executable = xvfb;
        server.arguments = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-nolisten", "unix-abstract"};
        server.standardOutput = ChildStream::pipe();
        xserver_.emplace(ChildProcess::spawn(server));
        auto number = displayNumber(xserver_->standardOutput(), 15s);
        ASSERT_TRUE(number) << "Xvfb did not start";
        display_ = ":" + *number;
        TestHooks::setHomeOverride(home_.path());
    }

    void TearDown() override {
        if (app_) {
            app_->terminate();
            app_->waitOrForceEnd(5s);
        }
        if (xserver_) {
            xserver_->terminate();
            xserver_->waitOrForceEnd(5s);
        }
        TestHooks::setHomeOverride(std::nullopt);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {"DISPLAY=" + display_, "VANTLE_TEST_HOME=" + home_.path().string(),
                                              "PATH=/usr/bin:/bin"};
        for (const auto& variable : state_.environment()) variables.push_back(variable);
        return variables;
    }

    ChildProcessOptions appRun() const {
        ChildProcessOptions options;
        options.executable = app;
        options.environment = environment();
        return options;
    }

    // The X windows whose title is exactly `title`.
    std::string windowsTitled(const std::string& title) const {
        ChildProcessOptions options;
        options.executable = xdotool;
        options.arguments = {"search", "--onlyvisible", "--name", "^" + title + "$"};
        options.environment = {"DISPLAY=" + display_};
        auto result = ChildProcess::run(options, {}, 10s);
        return stringOf(result.standardOutput);
    }

    template <class Condition>
    bool eventually(std::chrono::milliseconds limit, Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return condition();
    }

    vantle::testing::TemporaryFolder home_{"vantle-tray-home"};
    vantle::testing::ProtectedStateStandIn state_;
    std::optional<ChildProcess> xserver_;
    std::optional<ChildProcess> app_;
    std::string display_;
};

TEST_F(TrayAppTest, ShowsItselfKeepsOneInstanceAndAnswersItsCommandQueue) {
    app_.emplace(ChildProcess::spawn(appRun()));
    // Xvfb has no tray: the fallback window stands in for the icon.
    ASSERT_TRUE(eventually(15s, [&] { return !windowsTitled("Vantle").empty(); })) << "no tray icon or fallback window";
    EXPECT_TRUE(app_->isRunning());

    const auto started = std::chrono::steady_clock::now();
    auto second = ChildProcess::run(appRun(), {}, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(second.status.exited);
    EXPECT_EQ(second.status.code, 0);
    EXPECT_TRUE(app_->isRunning()) << "the first app keeps running";

    // The tool's way of posting: the whole file appears at once under its final name.
    const std::string id = "lupd_00112233445566778899aabbccddeeff";
    LocalPrivateUpdateRequest request(id, LocalPrivateUpdateRequest::Mode::preflight, "/tmp/vantle.zip", "/tmp/vantle.json");
    RemoteCommand::postLocalUpdate(request);
    const fs::path command = RemoteCommand::directory() / "local-update";
    const fs::path receipt = LocalPrivateUpdateRequest::receiptURL(id);
    EXPECT_TRUE(eventually(5s, [&] { return !fs::exists(command) && fs::exists(receipt); }))
        << "the command was not consumed and answered within 5 s";
    const std::string answer = readAll(receipt);
    EXPECT_NE(answer.find("\"requestId\":\"" + id + "\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"result\":\"refused\""), std::string::npos) << answer;

    // A later pass of the poller leaves the one receipt as it was.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(readAll(receipt), answer);
    std::size_t receipts = 0;
    for (const auto& entry : fs::directory_iterator(receipt.parent_path())) receipts += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(receipts, 1u);
    EXPECT_TRUE(app_->isRunning());
}

}  // namespace
}  // namespace vantle
