// The bulk handoff prompt for real: a private Xvfb with a window manager, a 30-row plan resolved
// against the stand-in production tool, three of its rows drifted in production before the prompt
// opens (their verdicts shown with the reason), one value typed with real key presses, then one
// paste of every value through the clipboard and the Paste All Values button, and the submit
// button clicked. Every field then holds exactly its own value in the stand-in, and the receipt
// has one value-free entry a row.
//
// With VANTLE_PROMPT_SCREENSHOTS naming a folder, the screen is saved there at each step.

#include "Vantle/Bulk/BulkHandoffActivation.h"
#include "Vantle/Bulk/BulkHandoffPlanResolver.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleUI/Prompts/BulkHandoffPrompt.h"
#include "support/ManagedXDesktop.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/TestSession.h"
#include "support/TollhouseStandIn.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string keyName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "KEY_%02d", n);
    return name;
}
std::string valueFor(int n) { return "pasted-secret-" + std::to_string(n) + "-" + std::string(8, static_cast<char>('a' + n % 26)); }
std::string keyIdOf(const std::string& value) { return Hex::encode(Sha256::hash(bytesOf(value))).substr(0, 12); }

std::string catalog(int fields, int without = 0) {
    nlohmann::json list = nlohmann::json::array();
    for (int n = 1; n <= fields; ++n)
        if (n != without) list.push_back({{"id", "host:payments:" + keyName(n)}, {"key", keyName(n)}, {"optional", true}});
    return nlohmann::json({{"version", 1}, {"projects", {{{"project", "payments"}, {"fields", list}}}}}).dump();
}

struct Accepting : DeviceAuthenticationEvaluating {
    void evaluateDeviceOwner(const std::string&) override {}
};

class BulkHandoffPromptOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)desktop.start("1280x900x24", "BulkHandoffPromptXvfbTests"); }
    static void TearDownTestSuite() { desktop.stop(); }
    void SetUp() override {
        if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool and openbox (scripts/install-deps)";
        if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    }
    void clickAt(QWidget* widget) {
        const QPoint global = widget->mapToGlobal(widget->rect().center());
        desktop.display.xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
        testing::pumpFor(300ms);
    }

    static inline testing::ManagedXDesktop desktop{"vt-openbox"};
    testing::TemporaryFolder folder_{"vt-bulk-prompt"};
    testing::ProtectedStateStandIn state_;
};

TEST_F(BulkHandoffPromptOnX, ThirtyRowsWithVerdictsTypedAndPastedReachEachFieldOnce) {
    testing::TollhouseStandIn tool(catalog(30));
    // Rows 21 to 30 replace values production already holds.
    nlohmann::json held = nlohmann::json::object();
    for (int n = 21; n <= 30; ++n) held[keyName(n)] = keyIdOf("old-" + std::to_string(n));
    tool.write("state.json", nlohmann::json({{"payments", held}}).dump());
    auto client = std::make_shared<TollhouseClient>(tool.client());

    std::string plan = R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":"Rotate the payment keys after the leak",)"
                       R"("origin":{"harness":"codex","model":"gpt-5","project":"payments"},"rows":[)";
    for (int n = 1; n <= 30; ++n) {
        plan += n > 1 ? "," : "";
        plan += R"({"project":"payments","field":")" + keyName(n) + R"(","consumerReadPath":")" +
                (n % 10 == 7 ? "app-settings" : "governed") + "\"";
        if (n % 10 == 7) plan += R"(,"acknowledgeNotInEffect":true)";
        if (n > 20) plan += R"(,"replaceKeyId":")" + keyIdOf("old-" + std::to_string(n)) + "\"";
        plan += "}";
    }
    plan += "]}";
    const auto outcome =
        BulkHandoffPlanResolver::live(*client).resolve(BulkHandoffPlanRequest::parse(bytesOf(plan)), std::chrono::system_clock::now());
    ASSERT_TRUE(outcome.plan) << outcome.rejections.front().message;
    auto store = std::make_shared<BulkHandoffStore>(folder_.path() / "bulk");
    store->savePlan(*outcome.plan, std::chrono::system_clock::now());

    // Production changes under three rows before the prompt opens.
    held[keyName(5)] = keyIdOf("someone-else");
    held.erase(keyName(25));
    tool.write("state.json", nlohmann::json({{"payments", held}}).dump());
    tool.write("catalog.json", catalog(30, 12));

    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const BulkHandoffRequest request(Uuid::random(), outcome.digest, now, now + 600s);
    std::vector<std::string> announced;
    BulkHandoffActivation::Inputs inputs{store,
                                         client,
                                         BulkHandoffModel::authenticateInPlace(std::make_shared<Accepting>()),
                                         "operator-1",
                                         [&](const std::string& line) { announced.push_back(line); },
                                         [] {}};
    auto model = BulkHandoffActivation::activate(request, now, inputs);
    ASSERT_TRUE(model);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], "Waiting for 27 secret(s) in a bulk handoff");
    ASSERT_EQ(model->settledRows().size(), 3u);
    EXPECT_EQ(model->settledRows()[0].message, "KEY_05 became present since the plan was accepted; intake is create-only");
    EXPECT_EQ(model->settledRows()[1].message, "KEY_12 is no longer declared in payments's live schema");
    EXPECT_EQ(model->settledRows()[2].message, "KEY_25 is now absent; a replacement cannot compare against a missing value");

    BulkHandoffPromptWindow window(model, [] {});
    window.show();
    window.raise();
    ASSERT_TRUE(testing::pumpUntil([&] { return testing::isFramed(window); }));
    testing::pumpFor(400ms);
    desktop.display.saveScreen("bulkapp-1-verdicts");

    // The accessible names say which key an input fills, never a value.
    auto* first = window.findChild<QLineEdit*>("bulk-handoff-input-row-001");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->accessibleName().toStdString(), "payments KEY_01, new value");
    EXPECT_EQ(first->echoMode(), QLineEdit::Password);
    clickAt(first);
    // The window manager gives the window the X focus in its own time after the click, and keys
    // typed before then go to whatever had it: the field must have the keys before any is typed.
    ASSERT_TRUE(testing::pumpUntil([&] { return window.isActiveWindow() && first->hasFocus(); })) << "the click gave the field the keys";
    desktop.display.xdotool({"type", "--delay", "30", "typed-first"});
    (void)testing::pumpUntil([&] { return model->filledRowIds() == std::vector<std::string>{"row-001"}; });
    EXPECT_EQ(model->filledRowIds(), std::vector<std::string>{"row-001"});
    desktop.display.saveScreen("bulkapp-2-typed");

    std::vector<int> fillable;
    for (const auto& row : model->fillableRows()) fillable.push_back(std::stoi(row.resolved.rowId.substr(4)));
    std::string pasted;
    for (int n : fillable) pasted += valueFor(n) + "\n";
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    testing::pumpFor(200ms);
    clickAt(window.findChild<QPushButton*>("bulk-handoff-paste-values"));
    EXPECT_EQ(model->statusMessage(), "Pasted and masked 27 values.");
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty()) << "the values leave the clipboard";
    EXPECT_EQ(window.findChild<QPushButton*>("bulk-handoff-submit")->text().remove('&').toStdString(), "Hand over 27");
    desktop.display.saveScreen("bulkapp-3-pasted");

    clickAt(window.findChild<QPushButton*>("bulk-handoff-submit"));
    ASSERT_TRUE(testing::pumpUntil([&] { return model->isFinished(); }, 60s));
    testing::pumpFor(400ms);
    desktop.display.saveScreen("bulkapp-4-delivered");

    // Each field holds exactly the value pasted for its row; the drifted rows were not written.
    std::ifstream stateFile(tool.folder() / "state.json");
    const auto state = nlohmann::json::parse(stateFile)["payments"];
    for (int n : fillable) EXPECT_EQ(state.value(keyName(n), ""), keyIdOf(valueFor(n))) << keyName(n);
    EXPECT_EQ(state.value(keyName(5), ""), keyIdOf("someone-else"));
    EXPECT_FALSE(state.contains(keyName(25)));
    int writes = 0;
    for (const auto& run : tool.log()) {
        const std::string command = run["argv"][2].get<std::string>();
        if (command != "intake" && command != "replace") continue;
        ++writes;
        const auto envelope = nlohmann::json::parse(run["stdin"].get<std::string>());
        EXPECT_EQ(envelope["values"].size(), 1u) << "one row, one value, one transaction";
    }
    EXPECT_EQ(writes, 27);

    const auto receipt = store->receipt(request.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->rows.size(), 30u);
    EXPECT_EQ(receipt->counts.completed, 27);
    EXPECT_EQ(receipt->counts.blocked, 3);
    EXPECT_EQ(receipt->status, BulkHandoffStatus::unresolved);
    const std::string text = stringOf(receipt->encoded());
    EXPECT_EQ(text.find("pasted-secret"), std::string::npos);
    EXPECT_EQ(text.find("typed-first"), std::string::npos);
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
    const vantle::testing::TestSession session;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
