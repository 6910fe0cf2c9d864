// A secret typed for a peer, on two computers played by two throw-away users: Bob's tool asks
// Alice for a value through the stand-in relay; Alice's running app (the real app under its own X
// server) shows the entry prompt, real X input types the value and sends it after her scripted
// password, and Bob's tool places it with his stand-in production tool. The value is found only
// on that tool's input. A closed window instead tells Bob no.

#include "support/ByteSearch.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::eventually;

const std::string secretValue = "pse-e2e-Typed-5c81e0a7b2";
const std::string promptTitle = "payments \u2014 Secret Request";
// xdotool matches names byte by byte, so the dash (three bytes) is matched loosely and the title is
// checked whole once found.
const std::string promptPattern = "^payments .* Secret Request$";

class PeerSecretPromptEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        seedOneGroupOfTwoParties();
        // Bob retains Alice's key from her key card: the presence exchange.
        ASSERT_EQ(run(a(), app, {"--presence-list"}, 60s).status, 0);
        ASSERT_EQ(run(b(), app, {"--presence-list"}, 60s).status, 0);
        // Bob's operator identity and his stand-in production tool with the payments catalog.
        writeDefaults(b(), {{"operatorID", "bob@example.com"}});
        writeAsOwn(b(), b().home() / ".local/bin/tollhouse", contentsOf(fs::path(VANTLE_SOURCE_DIR) / "tests/standins/tollhouse"));
        fs::permissions(b().home() / ".local/bin/tollhouse", fs::perms::owner_all);
        writeAsOwn(b(), toolFolder() / "catalog.json",
                   R"({"version":1,"projects":[{"project":"payments","fields":[{"id":"host:payments:API_TOKEN","key":"API_TOKEN"}]}]})");
        writeAsOwn(a(), answers(), "allow\n");
        startApp(a(), {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers().string()});
    }

    fs::path toolFolder() { return b().home() / ".tollhouse-standin"; }
    fs::path answers() { return a().home() / "answers"; }

    std::future<DeviceRun> ask() {
        return std::async(std::launch::async, [this] {
            return run(b(), tool, {"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--from-peer", "Alice",
                                   "--timeout", "120"},
                       180s);
        });
    }
    std::size_t posts() { return relay().requestsStartingWith("POST "); }
    std::string promptWindow() {
        std::string id;
        eventually(90s, [&] { return !(id = a().display().firstVisibleWindow(promptPattern)).empty(); });
        if (!id.empty()) {
            EXPECT_EQ(stringOf(a().display().xdotool({"getwindowname", id}).standardOutput), promptTitle + "\n");
        }
        return id;
    }
    bool holdsValue(const fs::path& root, const std::optional<fs::path>& skip = std::nullopt) {
        const std::vector<fs::path> found = testing::filesHolding(root, {secretValue}, skip);
        for (const fs::path& file : found) ADD_FAILURE() << file;
        return !found.empty();
    }
};

TEST_F(PeerSecretPromptEndToEnd, ATypedValueTravelsSealedAndIsFoundOnlyOnTheProductionToolsInput) {
    const std::size_t postsBefore = posts();
    auto asked = ask();
    // Bob's tool first reads his production schema; Alice's app sees the request soon after it is posted.
    ASSERT_TRUE(eventually(90s, [&] { return posts() > postsBefore; })) << "Bob's request was not posted";
    const auto posted = std::chrono::steady_clock::now();
    const std::string window = promptWindow();
    ASSERT_FALSE(window.empty()) << "Alice's app showed no prompt\n" << contentsOf(a().appLog());
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 5s);

    a().display().xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(500ms);
    a().display().xdotool({"type", "--delay", "30", secretValue});
    a().display().xdotool({"key", "Return"});

    const DeviceRun result = asked.get();
    ASSERT_EQ(result.status, 0) << result.out << result.err << "\n" << contentsOf(a().appLog());
    EXPECT_EQ(nlohmann::json::parse(result.out)["status"], "placed");
    EXPECT_EQ(contentsOf(answers()), "") << "exactly one line of the scripted authenticator";
    EXPECT_TRUE(eventually(10s, [&] { return a().display().visibleWindows(promptPattern).empty(); })) << "the window is gone";

    std::size_t withValue = 0;
    std::ifstream log(toolFolder() / "log.jsonl");
    for (std::string line; std::getline(log, line);) withValue += nlohmann::json::parse(line)["stdin"].get<std::string>().find(secretValue) != std::string::npos;
    EXPECT_EQ(withValue, 1u) << "the production tool received the value once, on its input";
    EXPECT_FALSE(holdsValue(a().home()));
    EXPECT_FALSE(holdsValue(b().home(), toolFolder()));
    EXPECT_FALSE(holdsValue(a().stateRoot()));
    EXPECT_FALSE(holdsValue(b().stateRoot()));
    for (const std::string& body : relay().storedBodies()) EXPECT_EQ(body.find(secretValue), std::string::npos);
    EXPECT_EQ(contentsOf(a().appLog()).find(secretValue), std::string::npos);
    EXPECT_EQ(result.out.find(secretValue) + result.err.find(secretValue), 2 * std::string::npos);
}

TEST_F(PeerSecretPromptEndToEnd, ClosingThePromptTellsTheRequesterNoWithoutAPassword) {
    auto asked = ask();
    const std::string window = promptWindow();
    ASSERT_FALSE(window.empty()) << "Alice's app showed no prompt\n" << contentsOf(a().appLog());
    a().display().xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(500ms);
    a().display().xdotool({"key", "Escape"});
    const DeviceRun result = asked.get();
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["status"], "declined");
    EXPECT_EQ(contentsOf(answers()), "allow\n") << "no password for a decline";
}

}  // namespace
}  // namespace vantle
