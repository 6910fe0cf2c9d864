// The "VT - Users" window in the real app of two computers of one group, each a throw-away Unix
// user running the staged app under an X server of its own against the stand-in relay, both as
// administrators (the test build's role hook). The app's own presence loop brings each peer into
// the other's ledger and stores the connection; the window opens from the menu, and its refresh
// button makes a heartbeat round at once. Neither app's main thread stalls meanwhile.
//
// With VANTLE_WINDOW_SHOTS set to a folder, Alice's screen with the open window is saved there as
// users-window.png (ImageMagick's `import`), for a person to look at.

#include "Vantle/Presence/PresenceModel.h"
#include "VantleDocuments/BridgeJSON.h"
#include "support/FileContents.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::eventually;
using testing::readText;

class UsersWindowEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        seedOneGroupOfTwoParties();
    }

    static std::optional<nlohmann::json> readJSON(const std::filesystem::path& file) {
        try {
            return nlohmann::json::parse(readText(file));
        } catch (...) {
            return std::nullopt;
        }
    }

    std::size_t posts() {
        std::size_t count = 0;
        for (const auto& line : relay().requestLines()) count += line.starts_with("POST ") ? 1 : 0;
        return count;
    }

    static std::optional<std::int64_t> stalls(const nlohmann::json& value) {
        if (value.is_object()) {
            if (auto found = value.find("mainThreadStalls"); found != value.end() && found->is_number_integer())
                return found->get<std::int64_t>();
            for (const auto& member : value) {
                if (auto inner = stalls(member)) return inner;
            }
        }
        return std::nullopt;
    }
};

TEST_F(UsersWindowEndToEnd, PeersAppearInTheLedgerAndTheWindowAndRefreshSendsAHeartbeatRound) {
    const std::vector<std::string> admin = {"VANTLE_TEST_APP_ROLE=admin"};
    startApp(b(), admin);
    startApp(a(), admin);

    // Neither registry holds the other's key at the start, so each app's first round sends its key
    // card but can seal no heartbeat to the peer: Bob's first heartbeat Alice can open goes out in
    // his second round, one presence period after his first, and reaches her ledger in her round
    // after that. That is up to three periods once both apps run; on two loaded cores each round
    // also takes seconds of its own, so the wait gives it six.
    const auto presencePeriod = PresenceModel::tickPeriod;
    const std::filesystem::path observations = a().presenceFolder() / "observations.json";
    bool bobHeard = false, connected = false;
    const bool heard = eventually(
        6 * presencePeriod,
        [&] {
            const auto ledger = readJSON(observations);
            const auto defaults = readJSON(a().defaultsFile());
            if (!ledger || !defaults) return false;
            // Bob's device, heard within the freshness window of a heartbeat.
            bobHeard = false;
            for (const auto& entry : ledger->is_array() ? *ledger : ledger->value("observations", nlohmann::json::array())) {
                const auto seen = BridgeJSON::parseDate(entry.value("lastSeenAt", ""));
                bobHeard =
                    bobHeard || (entry.value("deviceKeyId", "") == b().keyId() && seen && std::chrono::system_clock::now() - *seen <= 45s);
            }
            connected = defaults->value("vt.machine.isConnected", false);
            return bobHeard && connected;
        },
        500ms);
    ASSERT_TRUE(heard) << (bobHeard ? "" : "Bob's device is not in Alice's ledger as heard within 45 s; ")
                       << (connected ? "" : "Alice's app does not say it is connected; ") << "the relay took " << posts() << " posts\n"
                       << readText(observations) << "\n"
                       << readText(a().defaultsFile()) << "\n"
                       << readText(a().appLog());
    const auto ledger = readJSON(observations);
    const std::string seen = ledger->dump();
    EXPECT_NE(seen.find(b().keyId()), std::string::npos);

    // The menu: the fallback window's Menu button (no tray under a bare X server), then "Users"
    // by its mnemonic.
    const std::string window = a().display().visibleWindows("^Vantle$");
    ASSERT_FALSE(window.empty());
    const std::string first = window.substr(0, window.find('\n'));
    const std::string geometry = stringOf(a().display().xdotool({"getwindowgeometry", "--shell", first}).standardOutput);
    auto value = [](const std::string& text, const std::string& name) {
        const std::size_t at = text.find(name + "=");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + name.size() + 1));
    };
    a().display().xdotool(
        {"mousemove", "--window", first, std::to_string(value(geometry, "WIDTH") - 45), std::to_string(value(geometry, "HEIGHT") / 2)});
    const std::string shownBefore = a().display().everyVisibleWindow();
    a().display().xdotool({"click", "1"});
    // The key goes to the menu once it shows, however long a busy machine takes to open it.
    ASSERT_TRUE(eventually(20s, [&] { return a().display().showsAWindowBeyond(shownBefore); })) << "the Menu button opened no menu";
    a().display().xdotool({"key", "u"});
    ASSERT_TRUE(eventually(10s, [&] { return !a().display().visibleWindows("^VT - Users$").empty(); })) << readText(a().appLog());
    const std::string usersWindow =
        a().display().visibleWindows("^VT - Users$").substr(0, a().display().visibleWindows("^VT - Users$").find('\n'));
    std::this_thread::sleep_for(1s);

    // Refresh, at the footer's right end: a heartbeat round within 2 s.
    const std::string frame = stringOf(a().display().xdotool({"getwindowgeometry", "--shell", usersWindow}).standardOutput);
    const std::size_t before = posts();
    a().display().xdotool(
        {"mousemove", "--window", usersWindow, std::to_string(value(frame, "WIDTH") - 24), std::to_string(value(frame, "HEIGHT") - 16)});
    a().display().xdotool({"click", "1"});
    EXPECT_TRUE(eventually(
        2s, [&] { return posts() > before; }, 50ms))
        << "no heartbeat posted after refresh";

    if (const char* shots = std::getenv("VANTLE_WINDOW_SHOTS"); shots != nullptr && *shots != '\0') {
        std::this_thread::sleep_for(1s);
        ChildProcessOptions capture;
        capture.executable = "/usr/bin/import";
        capture.arguments = {"-display", a().display().name(), "-window", "root",
                             (std::filesystem::path(shots) / "users-window.png").string()};
        capture.environment = {"PATH=/usr/bin:/bin"};
        (void)ChildProcess::run(capture, {}, 30s);
    }

    for (Device* device : {&a(), &b()}) {
        const DeviceRun diagnostics = run(*device, app, {"--diagnostics", "--json"}, 30s);
        ASSERT_EQ(diagnostics.status, 0) << diagnostics.out << diagnostics.err;
        EXPECT_EQ(stalls(nlohmann::json::parse(diagnostics.out)), 0) << diagnostics.out;
    }
}

}  // namespace
}  // namespace vantle
