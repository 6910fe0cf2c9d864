// A bulk handoff answered by a person in the real app: the real `vantle bulk plan` registers a
// two-row plan against the stand-in production tool, the real `vantle bulk submit` files it, the
// running app's bridge poll opens the bulk prompt, real X key presses type the first row's value
// and press the submit button, the device owner approves, and the tool prints the per-row,
// value-free receipt: the typed row delivered, the blank one still pending.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open prompt is also saved there as a PNG.

#include "VantleDocuments/BridgeJSON.h"
#include "support/FileContents.h"
#include "support/RequestAppHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

// "Bulk Secret Handoff — 2 rows"; xdotool compares bytes in the C locale.
const std::string bulkWindowPattern = "^Bulk Secret Handoff .+ 2 rows$";
const std::string firstValue = "bulk_x11_first_4f1d9a";

class BulkHandoffEndToEndTest : public testing::RequestAppTest {};

TEST_F(BulkHandoffEndToEndTest, ASubmittedPlanOpensTheBulkPromptAndAnswersWithTheReceipt) {
    standIn_.write("catalog.json", R"({"version":1,"projects":[{"project":"payments","fields":[)"
                                   R"({"id":"host:payments:KEY_01","key":"KEY_01","optional":true},)"
                                   R"({"id":"host:payments:KEY_02","key":"KEY_02","optional":true}]}]})");
    scriptAnswers("allow\n");
    const fs::path planFile = home_ / "plan.json";
    std::ofstream(planFile) << R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":"Rotate after the leak",)"
                               R"("origin":{"harness":"codex","model":"gpt-5","project":"payments"},"rows":[)"
                               R"({"project":"payments","field":"KEY_01","consumerReadPath":"governed"},)"
                               R"({"project":"payments","field":"KEY_02","consumerReadPath":"governed"}]})";
    startApp();

    ChildProcess planRun = startTool({"bulk", "plan", "--plan", planFile.string()});
    const ToolRun planned = finish(planRun, 60s);
    ASSERT_EQ(planned.status, 0) << planned.out << planned.err << readText(appLog_) << standIn_.logText();
    const std::string digest = nlohmann::json::parse(planned.out).at("digest").get<std::string>();

    ChildProcess submit = startTool({"bulk", "submit", "--expected-digest", digest});
    const std::string prompt = waitForPrompt(bulkWindowPattern);
    ASSERT_FALSE(prompt.empty()) << "no bulk prompt appeared\n" << readText(appLog_) << listing();
    screenshot("bulkpoll-1-open");

    // The prompt opens with the focus in the first row's input. The second row is left blank and
    // stays pending. Alt+H is the submit button's mnemonic ("Hand over 1").
    focus(prompt);
    std::this_thread::sleep_for(300ms);
    x({"type", "--delay", "30", firstValue});
    std::this_thread::sleep_for(500ms);
    screenshot("bulkpoll-2-typed");
    x({"key", "alt+h"});

    const ToolRun run = finish(submit, 90s);
    screenshot("bulkpoll-3-delivered");
    ASSERT_EQ(run.status, 0) << run.out << run.err << "\n" << readText(appLog_) << standIn_.logText();
    const auto receipt = nlohmann::json::parse(run.out);
    EXPECT_EQ(receipt.at("status"), "partial") << run.out;
    ASSERT_EQ(receipt.at("rows").size(), 2u) << run.out;
    const auto held = nlohmann::json::parse(readText(standIn_.folder() / "state.json"));
    EXPECT_EQ(receipt.at("rows")[0].at("state"), "completed");
    EXPECT_EQ(receipt.at("rows")[0].at("keyId"), held.at("payments").at("KEY_01"));
    EXPECT_EQ(receipt.at("rows")[1].at("state"), "pending");
    EXPECT_FALSE(held.at("payments").contains("KEY_02"));
    EXPECT_EQ(run.out.find(firstValue), std::string::npos);
    EXPECT_EQ(readText(authScript()), "") << "one device-owner authentication";

    // The value reached the tool on its standard input, once, and nowhere else.
    int intakes = 0;
    for (const auto& r : standIn_.log()) {
        EXPECT_EQ(r["argv"].dump().find(firstValue), std::string::npos);
        EXPECT_EQ(r["env"].dump().find(firstValue), std::string::npos);
        if (r["argv"].dump().find("intake") != std::string::npos) {
            ++intakes;
            EXPECT_NE(r["stdin"].template get<std::string>().find(firstValue), std::string::npos) << r.dump();
        }
    }
    EXPECT_EQ(intakes, 1);
}

}  // namespace
}  // namespace vantle
